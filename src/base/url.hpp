// RFC 3986 references: parsing, escaping and writing back.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quv {

struct UrlUser {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;
};

// A parsed absolute or relative reference. Path and Fragment are decoded; RawPath and
// RawFragment keep the written form when it differs from the default escaping.
struct Url {
  std::string Scheme;  // lower case
  std::string Opaque;  // what follows "scheme:" when it does not begin with "/"
  std::optional<UrlUser> User;
  std::string Host;  // host or host:port, IPv6 literals in brackets
  std::string Path;
  std::string RawPath;
  bool OmitHost = false;    // "scheme:/path" without "//"
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery;
  std::string Fragment;
  std::string RawFragment;

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The reference written back in canonical form.
  std::string String() const;
};

// Fails on control characters, bad percent-escapes, a port that is not all digits, a host with
// characters a host cannot hold, a colon in the first segment of a relative path, and a user
// part with characters outside its set. The error text names the fault.
std::expected<Url, std::string> ParseUrl(std::string_view text);

enum class UrlPart { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

std::string UrlEscape(std::string_view text, UrlPart part);
std::expected<std::string, std::string> UrlUnescape(std::string_view text, UrlPart part);

// A port as written in a URL or an address: decimal digits only, 1 to 65535; nothing otherwise
// (a long run of digits never wraps around into another port).
std::optional<int> PortNumber(std::string_view text);

// Percent-decoding that keeps the text as written where an escape is broken ("50%" stays).
std::string UnescapeLoose(std::string_view text);
// The members of a query, each name and value decoded loosely; the first occurrence of a name
// wins and empty pieces are skipped.
std::map<std::string, std::string> QueryParams(std::string_view query);

}  // namespace quv
