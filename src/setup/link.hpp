// Subscription links: which text is a setup link, and its canonical form.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "setup/failure.hpp"

namespace quv {

class SubscriptionLink {
 public:
  SubscriptionLink() = default;
  explicit SubscriptionLink(Url u) : URL(u.String()), u_(std::move(u)) {}

  std::string URL;  // the canonical link

  const Url& Parsed() const { return u_; }
  // The host name without port (IPv6 without brackets).
  std::string Host() const { return u_.Hostname(); }
  bool IsOurs() const;
  // The subscription token of our links; empty otherwise.
  std::string Bearer() const;
  // The account page of our links: https://host[:port]/lk/<token>; empty without a token.
  std::string Cabinet() const;
  // For output that people see: scheme, host and port, and for our links the first path
  // segment (the kind of link); the rest, where a token may live, is hidden.
  std::string Redacted() const;

  bool operator==(const SubscriptionLink& o) const { return URL == o.URL; }

 private:
  Url u_;
};

bool IsOurHost(std::string_view host);
std::expected<SubscriptionLink, Failure> ParseLink(std::string_view text);
// Only a bare, strictly formed link of a subscription host; nothing otherwise.
std::optional<SubscriptionLink> ClipboardLink(std::string_view text);

// The steps of the above, open for tests and for the share-key reader.
std::expected<SubscriptionLink, Failure> parseExactly(std::string_view candidate, bool loose);
std::vector<std::string> embeddedLinks(std::string_view text);
bool isInvite(std::string_view text);
bool isSetupPath(std::string_view escapedPath);
std::string mervoInner(std::string_view text);
std::string_view trimPunctuation(std::string_view text);

}  // namespace quv
