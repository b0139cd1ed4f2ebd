/*
 * Turns pasted text into a subscription link, or into a failure that says why it cannot be one.
 * ParseLink trims the text and tries it whole through parseExactly, then tries the links found
 * inside it with the loose flag, and last looks for an invite. ClipboardLink puts stricter checks
 * of its own in front of parseExactly and gives nothing on refusal. Host decisions read
 * OurSites(), so the hosts must be set before parsing starts.
 */
#include "setup/link.hpp"

#include "base/text.hpp"
#include "setup/oursites.hpp"
#include "setup/patterns.hpp"

namespace quv {

namespace {

bool isPunctuation(char c) {
  return std::string_view(".,;:!?)]}").find(c) != std::string_view::npos;
}

Failure notALink() {
  return {kNotALink};
}

}  // namespace

std::string_view trimPunctuation(std::string_view s) {
  while (!s.empty() && isPunctuation(s.front())) s.remove_prefix(1);
  while (!s.empty() && isPunctuation(s.back())) s.remove_suffix(1);
  return s;
}

std::string mervoInner(std::string_view text) {
  const auto q = text.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = text.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (piece.substr(0, eq) == "url")
      return eq == std::string_view::npos ? "" : UnescapeLoose(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    rest = rest.substr(amp + 1);
  }
}

bool IsOurHost(std::string_view host) {
  const std::string lower = AsciiLower(host);
  for (const std::string& domain : OurSites().ServiceDomains) {
    if (lower == domain) return true;
    // The dot keeps look-alikes out: "notquv.example" ends with "quv.example" but has 't' before
    // it, while "sub.quv.example" passes. The strict size test keeps the index from wrapping below
    // zero.
    if (lower.size() > domain.size() && lower.ends_with(domain) &&
        lower[lower.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

bool isSetupPath(std::string_view path) {
  if (!path.starts_with("/sub/")) return false;
  const std::string_view token = path.substr(5);
  // The path arrives still escaped, so a '%' or a further '/' fails the loop below.
  if (token.empty() || token.size() > 128) return false;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isInvite(std::string_view text) {
  const auto u = ParseUrl(TrimSpace(text));
  if (!u || u->Scheme != "https") return false;
  const std::string host = u->Hostname();
  return !host.empty() && IsOurHost(host) && u->Path.starts_with("/i/") && u->Path.size() > 3;
}

std::vector<std::string> embeddedLinks(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view run : LinkLikeRuns(text)) out.emplace_back(trimPunctuation(run));
  return out;
}

std::expected<SubscriptionLink, Failure> parseExactly(std::string_view candidate, bool loose) {
  std::string text(candidate);
  // The wrapper is opened once; a second one inside fails the https test below. Being wrapped is
  // evidence enough, so loose is dropped for the inner link.
  if (const auto outer = ParseUrl(text); outer && outer->Scheme == "mervo") {
    const auto query = QueryParams(outer->RawQuery);
    const auto it = query.find("url");
    if (AsciiLower(outer->Host) != "add" || it == query.end() || it->second.empty())
      return std::unexpected(notALink());
    text = it->second;
    loose = false;
  }
  auto u = ParseUrl(text);
  if (!u || u->Scheme.empty() || u->Hostname().empty() || !u->Opaque.empty())
    return std::unexpected(notALink());
  if (u->Scheme == "http") return std::unexpected(Failure{kNeedHttps});
  if (u->Scheme != "https") return std::unexpected(notALink());
  if (IsOurHost(u->Hostname())) {
    // On our hosts a setup link needs something after "/sub/". Other pages are refused here,
    // before the wider rule for strangers could accept them.
    if (u->Path.starts_with("/sub/") && u->Path.size() > 5) return SubscriptionLink(std::move(*u));
    return std::unexpected(notALink());
  }
  if (u->Path.size() > 1 && (!loose || AsciiLower(u->Path).find("sub") != std::string::npos))
    return SubscriptionLink(std::move(*u));
  return std::unexpected(notALink());
}

std::expected<SubscriptionLink, Failure> ParseLink(std::string_view input) {
  const std::string_view text = TrimSpace(trimPunctuation(TrimSpace(input)));
  if (text.empty()) return std::unexpected(Failure{kEmptyText});
  auto exact = parseExactly(text, false);
  if (exact) return exact;
  const std::vector<std::string> links = embeddedLinks(text);
  for (const std::string& link : links)
    if (auto found = parseExactly(link, true)) return found;
  // Invites come last, so a usable link in the same text wins. Without an invite the caller gets
  // the failure of the whole text, not that of a fragment.
  bool invite = isInvite(text);
  for (const std::string& link : links) invite = invite || isInvite(link);
  if (invite) return std::unexpected(Failure{kInvite});
  return exact;
}

std::optional<SubscriptionLink> ClipboardLink(std::string_view input) {
  const std::string_view text = TrimSpace(input);
  if (text.empty() || text.size() > 1024) return std::nullopt;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t r = DecodeRune(text, pos);
    // Refuses inner white space, a query, a fragment and user information before the URL is
    // parsed.
    if (IsSpace(r) || r == '?' || r == '#' || r == '@') return std::nullopt;
  }
  const auto u = ParseUrl(text);
  if (!u || u->Scheme != "https" || !u->Opaque.empty()) return std::nullopt;
  const std::string host = AsciiLower(u->Hostname());
  bool subscriptionHost = false;
  for (const std::string& s : OurSites().SubscriptionHosts) subscriptionHost |= host == s;
  if (!subscriptionHost) return std::nullopt;
  if (const std::string port = u->Port(); !port.empty() && port != "443") return std::nullopt;
  if (!isSetupPath(u->EscapedPath())) return std::nullopt;
  auto link = parseExactly(text, false);
  if (!link) return std::nullopt;
  return *link;
}

bool SubscriptionLink::IsOurs() const {
  return IsOurHost(Host());
}

std::string SubscriptionLink::Bearer() const {
  if (!IsOurs()) return "";
  // Trailing slashes go first, so "/sub/abc/" gives "abc". A bare "/sub/" leaves "sub", which is
  // no token.
  std::string_view path = u_.Path;
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view token = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (token.empty() || token == "sub") return "";
  return std::string(token);
}

std::string SubscriptionLink::Cabinet() const {
  const std::string token = Bearer();
  if (token.empty()) return "";
  return "https://" + u_.Host + "/lk/" + UrlEscape(token, UrlPart::PathSegment);
}

std::string SubscriptionLink::Redacted() const {
  std::string out = u_.Scheme + "://" + u_.Host;
  // A stranger's link may carry its token in any part: only where it points is shown.
  if (!IsOurs()) return out + "/***";
  const std::string path = u_.EscapedPath();
  const auto second = path.find('/', 1);
  if (path.size() > 1 && second != std::string::npos) out += path.substr(0, second);
  return out + "/***";
}

}  // namespace quv
