/*
 * Sorts a text into a subscription link or share keys by trying the parsers in turn; a successful
 * result has exactly one of its two members set.
 */
#include "setup/source.hpp"

#include "base/text.hpp"

namespace quv {

std::expected<Source, Failure> ParseSource(std::string_view input) {
  const std::string_view text = TrimSpace(input);
  if (text.empty()) return std::unexpected(Failure{kEmptyText});
  if (AsciiLower(text.substr(0, 12)) == "mervo://add?") {
    const std::string inner = mervoInner(text);
    if (!inner.empty() && !keyLinks(inner).empty()) {
      auto keys = ParseKeys(inner);
      if (!keys) return std::unexpected(keys.error());
      return Source{std::nullopt, std::move(*keys)};
    }
  }
  auto link = ParseLink(text);
  if (link) return Source{std::move(*link), std::nullopt};
  // An invite is reported as such, with no attempt to read the text as keys.
  if (link.error().Kind == FailureKind::Invite) return std::unexpected(link.error());
  auto keys = ParseKeys(text);
  if (keys) return Source{std::nullopt, std::move(*keys)};
  // The link's error is kept when the text holds no key link at all.
  if (keys.error().Kind == FailureKind::NoKeys && keyLinks(text).empty())
    return std::unexpected(link.error());
  return std::unexpected(keys.error());
}

}  // namespace quv
