// What a pasted or handed-over text holds: a subscription link or share keys.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "setup/failure.hpp"
#include "setup/keys.hpp"
#include "setup/link.hpp"

namespace quv {

struct Source {
  std::optional<SubscriptionLink> Link;
  std::optional<ShareKeys> Keys;
};

std::expected<Source, Failure> ParseSource(std::string_view text);

}  // namespace quv
