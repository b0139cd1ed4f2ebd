// Fetching a setup from its link: identity headers, attempts with a pause, the status table.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/identity.hpp"
#include "net/http.hpp"
#include "setup/failure.hpp"
#include "setup/profile.hpp"
#include "setup/roads.hpp"
#include "base/url.hpp"

namespace quv {

inline const Failure kNoConnection{
    FailureKind::NoConnection,
    "Не получилось связаться с сервером. Проверь интернет и попробуй ещё раз."};
inline const Failure kTooManyTries{FailureKind::TooManyTries,
                                   "Слишком много попыток подряд. Подожди минуту."};

std::string UserAgent(const Identity& identity);
// Sets the identity headers, each replacing any earlier value.
void Apply(const Identity& identity, http::Request& request);

// A failed attempt. server: an unexpected status, worth another attempt.
struct FetchError {
  quv::Failure Failure;
  bool server = false;
};
FetchError errServer(int status);

struct Client {
  quv::Identity Identity{};
  Clock::duration Pause{0};
  std::shared_ptr<http::Transport> Transport{};  // null: a fresh one per attempt
  quv::Roads* Roads = nullptr;                   // present: fetches travel both roads

  // Up to 3 attempts; only the network failure and unexpected statuses are retried.
  std::expected<ServerProfile, Failure> Fetch(const Context& ctx, std::string_view link,
                                              const Url& url) const;
  std::expected<ServerProfile, FetchError> fetchOnce(const Context& ctx, std::string_view link,
                                                     const Url& url) const;
};

}  // namespace quv
