// Written by hand: no Debian package offers an RFC 3986 reference parser for both builds, and the
// setup rules depend on its exact choices (opaque references, host and port checks, raw forms).
#include "base/url.hpp"

#include <map>

namespace quv {

namespace {

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool oneOf(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decides for one byte whether the default form of a part writes it as %XX. A byte no rule
// accepts, such as a space or a non-ASCII byte, is escaped. UrlEscape, validEncoded and the host
// check in UrlUnescape all rest on this answer, so a change here shifts all three.
bool shouldEscape(unsigned char c, UrlPart part) {
  if (isAlnum(c)) return false;
  // Sub-delimiters, ":" and the characters a host may carry as written.
  if ((part == UrlPart::Host || part == UrlPart::Zone) && oneOf("!$&'()*+,;=:[]<>\"", c))
    return false;
  if (oneOf("-_.~", c)) return false;
  if (oneOf("$&+,/:;=?@", c)) {  // reserved: escaped or not by the part they stand in
    switch (part) {
      // A "/" inside a single segment would split it in two, so it is escaped here, while Path
      // leaves it as a separator.
      case UrlPart::PathSegment: return oneOf("/;,?", c);
      case UrlPart::Path: return c == '?';
      case UrlPart::UserPassword: return oneOf("@/?:", c);
      case UrlPart::QueryComponent: return true;
      case UrlPart::Fragment: return false;
      // Host and Zone get here only with "/", "?" or "@", as the rest of this set was accepted
      // above; they go on to the final return and are escaped.
      default: break;
    }
  }
  if (part == UrlPart::Fragment && oneOf("!()*", c)) return false;
  return true;
}

// True when every byte is either allowed as written or a "%" (escapes are checked elsewhere).
bool validEncoded(std::string_view s, UrlPart part) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The listed characters pass even where the default would escape them, so "/a[1]" can keep its
    // written form although UrlEscape would give "/a%5B1%5D".
    if (!oneOf("!$&'()*+,;=:@[]%", c) && shouldEscape(c, part)) return false;
  }
  return true;
}

// Accepts nothing, or ":" followed by digits; a lone ":" passes too. The range is not checked, so
// "host:99999" parses, and PortNumber is what applies the upper bound.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool validUserinfo(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isAlnum(c) && !oneOf("-._:~!$&'()*+,;=%@", c)) return false;
  }
  return true;
}

// Checks the port and decodes the host, but returns both as one text with the brackets still in
// place; Hostname and Port split it on request.
std::expected<std::string, std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in host");
    if (!validOptionalPort(host.substr(close + 1)))
      return std::unexpected("invalid port after host");
    // An IPv6 zone ("%25eth0") is escaped by its own rule.
    const auto zone = host.substr(0, close).find("%25");
    // The text is cut in three: "[fe80::1%25eth0]:80" gives "[fe80::1", "%25eth0" and "]:80", and
    // the middle piece alone is decoded by the zone rule.
    if (zone != std::string_view::npos) {
      auto a = UrlUnescape(host.substr(0, zone), UrlPart::Host);
      if (!a) return a;
      auto b = UrlUnescape(host.substr(zone, close - zone), UrlPart::Zone);
      if (!b) return b;
      auto c = UrlUnescape(host.substr(close), UrlPart::Host);
      if (!c) return c;
      return *a + *b + *c;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::unexpected("invalid port after host");
  }
  return UrlUnescape(host, UrlPart::Host);
}

// Cuts at the last colon only when nothing but digits follows it. In "[::1]" that colon is
// followed by "1]", so there is no port; "[::1]:80" gives "::1" and "80". Both results are views
// into the argument and must not outlive it.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  const auto colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(hostPort.substr(colon))) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {host, port};
}

// The written form when it decodes to the value and is validly escaped, else the default.
std::string escapedForm(const std::string& value, const std::string& raw, UrlPart part) {
  // The fields of Url are public, so raw may be stale: after a caller changes Path alone, the old
  // RawPath no longer decodes to it and the default escaping is used.
  if (!raw.empty() && validEncoded(raw, part)) {
    const auto decoded = UrlUnescape(raw, part);
    if (decoded && *decoded == value) return raw;
  }
  return UrlEscape(value, part);
}

}  // namespace

std::string UrlEscape(std::string_view s, UrlPart part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // outside hex.
    const auto c = static_cast<unsigned char>(ch);
    if (!shouldEscape(c, part)) {
      out += ch;
    } else if (c == ' ' && part == UrlPart::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::expected<std::string, std::string> UrlUnescape(std::string_view s, UrlPart part) {
  const bool hostLike = part == UrlPart::Host || part == UrlPart::Zone;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside s, so a "%" with fewer than two characters after it is
      // refused.
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0)
        return std::unexpected("invalid URL escape " + std::string(s.substr(i, 3)));
      // "%2F" gives 2 << 4 | 15 = 47, which is "/".
      const int value = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
      // In a host only non-ASCII bytes and "%25" may be escaped; a zone may escape anything.
      if (part == UrlPart::Host && value < 0x80 && s.substr(i, 3) != "%25")
        return std::unexpected("invalid URL escape " + std::string(s.substr(i, 3)));
      out += static_cast<char>(value);
      i += 2;
      continue;
    }
    // Non-ASCII bytes may stand unescaped in a host; String writes them back as %XX.
    if (hostLike && c < 0x80 && shouldEscape(c, part))
      return std::unexpected("invalid character in host name");
    out += (c == '+' && part == UrlPart::QueryComponent) ? ' ' : static_cast<char>(c);
  }
  return out;
}

// Peels the text in a fixed order: fragment, scheme, query, authority, path, with rest holding
// what is still unread. The order matters: a "?" after "#" belongs to the fragment, and a "/"
// after "?" must not end the authority.
std::expected<Url, std::string> ParseUrl(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return std::unexpected("invalid control character in URL");
  }
  Url u;
  std::string_view rest = text;
  std::string_view fragment;
  bool hasFragment = false;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    hasFragment = true;
  }

  // Scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign in front means there is no scheme: "1a:b" goes on as a relative path and
      // is then refused for its colon.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected("missing protocol scheme");
      for (std::size_t k = 0; k < i; ++k) {
        char l = rest[k];
        if (l >= 'A' && l <= 'Z') l = static_cast<char>(l - 'A' + 'a');
        u.Scheme += l;
      }
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      // Kept undecoded, with the query already cut off: "mailto:a@b?x=1" has the Opaque "a@b" and
      // the RawQuery "x=1".
      u.Opaque = std::string(rest);
      if (hasFragment) {
        auto f = UrlUnescape(fragment, UrlPart::Fragment);
        if (!f) return std::unexpected(f.error());
        u.Fragment = *f;
        if (fragment != UrlEscape(u.Fragment, UrlPart::Fragment)) u.RawFragment = fragment;
      }
      return u;
    }
    // A relative path whose first segment holds ":" would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return std::unexpected("first path segment in URL cannot contain colon");
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    // The last "@" ends the user part, since validUserinfo lets earlier ones through. The first
    // ":" then ends the name, so "u:a:b@h" has the password "a:b".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      hostPart = authority.substr(at + 1);
      if (!validUserinfo(userinfo)) return std::unexpected("invalid userinfo");
      UrlUser user;
      const auto colon = userinfo.find(':');
      auto name = UrlUnescape(userinfo.substr(0, colon), UrlPart::UserPassword);
      if (!name) return std::unexpected(name.error());
      user.Username = *name;
      if (colon != std::string_view::npos) {
        auto password = UrlUnescape(userinfo.substr(colon + 1), UrlPart::UserPassword);
        if (!password) return std::unexpected(password.error());
        user.Password = *password;
        // Tells "u:@h", with an empty password, from "u@h", so that String can write the colon
        // back.
        user.PasswordSet = true;
      }
      u.User = std::move(user);
    }
    auto host = parseHost(hostPart);
    if (!host) return std::unexpected(host.error());
    u.Host = *host;
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }

  auto path = UrlUnescape(rest, UrlPart::Path);
  if (!path) return std::unexpected(path.error());
  u.Path = *path;
  // "/a%2Fb" decodes to "/a/b", whose default form is "/a/b" again; without RawPath the escaped
  // slash would be lost.
  if (rest != UrlEscape(u.Path, UrlPart::Path)) u.RawPath = std::string(rest);

  if (hasFragment) {
    auto f = UrlUnescape(fragment, UrlPart::Fragment);
    if (!f) return std::unexpected(f.error());
    u.Fragment = *f;
    if (fragment != UrlEscape(u.Fragment, UrlPart::Fragment)) u.RawFragment = std::string(fragment);
  }
  return u;
}

std::string Url::Hostname() const {
  return std::string(splitHostPort(Host).first);
}
std::string Url::Port() const {
  return std::string(splitHostPort(Host).second);
}

std::string Url::EscapedPath() const {
  // The default escaping would turn the star into "%2A".
  if (Path == "*" && RawPath.empty()) return "*";
  return escapedForm(Path, RawPath, UrlPart::Path);
}

std::string Url::EscapedFragment() const {
  return escapedForm(Fragment, RawFragment, UrlPart::Fragment);
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      // OmitHost counts only while there is neither host nor user; once either is set, the "//" is
      // needed again.
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) out += "//";
        if (User) {
          out += UrlEscape(User->Username, UrlPart::UserPassword);
          if (User->PasswordSet) out += ":" + UrlEscape(User->Password, UrlPart::UserPassword);
          out += "@";
        }
        if (!Host.empty()) out += UrlEscape(Host, UrlPart::Host);
      }
    }
    const std::string path = EscapedPath();
    // Without an authority, a path beginning with "//" would read back as one; a dot segment
    // keeps it a path (RFC 3986, 3.3).
    if (path.starts_with("//") && Host.empty() && !User && (Scheme.empty() || OmitHost))
      out += "/.";
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // At the very start, "a:b" would read back as scheme "a", so it is written "./a:b".
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string UnescapeLoose(std::string_view text) {
  // PathSegment leaves "+" a plus, also for QueryParams. One broken escape keeps the whole text
  // undecoded: "%41%" stays "%41%".
  auto decoded = UrlUnescape(text, UrlPart::PathSegment);
  return decoded ? *decoded : std::string(text);
}

std::map<std::string, std::string> QueryParams(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // For the last piece amp is npos, and amp + 1 would wrap to 0 and hand back the same query
    // without end.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string key = UnescapeLoose(piece.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : UnescapeLoose(piece.substr(eq + 1));
    out.emplace(key, value);  // the first occurrence wins
  }
  return out;
}

std::optional<int> PortNumber(std::string_view text) {
  // Five digits at most keep the sum below 100000, so the int cannot overflow. Leading zeros
  // count: "00080" gives 80, "000080" nothing.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace quv
