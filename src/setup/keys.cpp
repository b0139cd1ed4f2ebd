/*
 * Finds share links in free text, checks them and turns them into ShareKey records, and writes
 * those records back as text. ParseKeys walks the links with forEachKeyLink, trying the whole text
 * as Base64 when it holds none, and hands each link to ParseKey. ParseKey first rewrites the
 * special forms of VMess, Shadowsocks and SOCKS links into plain URLs, so that host, port, user
 * and query are then checked in one place. Problems come back as Failure values, and one bad link
 * does not stop the rest from being read.
 */
#include "setup/keys.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace quv {

namespace {

// Usable schemes first, then the ones recognised only to be refused by name.
constexpr std::size_t kUsableSchemes = 6;
// The link search uses the whole table, while ParseKey refuses by name the entries from index
// kUsableSchemes on. A newly supported scheme therefore goes before that boundary, with the count
// raised, and also needs a branch in ParseKey.
constexpr std::array<std::string_view, 17> kKeySchemes = {
    "vless",     "vmess",       "trojan",   "ss",      "socks",     "socks5",
    "hysteria2", "hy2",         "hysteria", "tuic",    "wireguard", "wg",
    "anytls",    "naive+https", "ssr",      "juicity", "mieru"};

// Compared with a method already put in lower case, so the entries must be in lower case too.
constexpr std::array<std::string_view, 11> kCiphers = {"aes-128-gcm",
                                                       "aes-256-gcm",
                                                       "chacha20-poly1305",
                                                       "chacha20-ietf-poly1305",
                                                       "xchacha20-poly1305",
                                                       "xchacha20-ietf-poly1305",
                                                       "2022-blake3-aes-128-gcm",
                                                       "2022-blake3-aes-256-gcm",
                                                       "2022-blake3-chacha20-poly1305",
                                                       "none",
                                                       "plain"};

Failure incomplete() {
  return kKeyIncomplete;
}

// The bracket kinds of names: 0 ( ), 1 [ ], 2 { }, 3 « »; -1 for other characters.
int openingKind(char32_t r) {
  // The result indexes the four-element depth array in trimSentence, so closingKind must give the
  // same number for the matching bracket.
  switch (r) {
    case '(': return 0;
    case '[': return 1;
    case '{': return 2;
    case U'«': return 3;
    default: return -1;
  }
}
int closingKind(char32_t r) {
  switch (r) {
    case ')': return 0;
    case ']': return 1;
    case '}': return 2;
    case U'»': return 3;
    default: return -1;
  }
}

// Ends a key body: white space, quotes, angle brackets, guillemets and "#".
bool endsBody(char32_t r) {
  return IsSpace(r) || r == '"' || r == '\'' || r == '<' || r == '>' || r == U'«' || r == U'»' ||
         r == '#';
}

// Reads a field that may be written as text or as a number: "443", 443 and 443.0 all give "443". A
// missing field, null, a boolean, an array or an object gives the empty string, which callers
// treat as absent.
std::string jsonText(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return "";
  if (it->is_string()) return std::string(TrimSpace(it->get<std::string>()));
  if (it->is_number_integer()) return it->dump();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The bound stays below 2^63 (about 9.22e18), beyond which the cast to long long would be
    // undefined. Fractions and larger values are written by dump instead.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18)
      return std::to_string(static_cast<long long>(v));
    return it->dump();
  }
  return "";
}

std::string queryEscape(std::string_view s) {
  std::string out = UrlEscape(s, UrlPart::QueryComponent);
  std::string spaced;
  // A space written as "%20" reads the same whether or not the reader of the query takes "+" for a
  // space.
  for (const char c : out) spaced += c == '+' ? std::string("%20") : std::string(1, c);
  return spaced;
}

// Judges the syntax alone: an empty text, "443x" and a number too large for int give nothing,
// while "0" and "70000" pass. ParseKey applies the range 1 to 65535.
std::optional<int> readPort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// The link as a URL, retried with its spaces escaped; a parse without a host is kept as the last
// resort, so that a key whose server is missing is reported as incomplete rather than unreadable.
std::optional<Url> parseLoose(std::string_view link) {
  auto u = ParseUrl(link);
  if (u && !u->Hostname().empty()) return *u;
  std::string spaced;
  for (const char c : link) spaced += c == ' ' ? std::string("%20") : std::string(1, c);
  auto retried = ParseUrl(spaced);
  if (retried && !retried->Hostname().empty()) return *retried;
  if (u) return *u;
  if (retried) return *retried;
  return std::nullopt;
}

}  // namespace

// These words are part of the text hashed into ShareKey::ID, so changing one would give the keys
// of that kind new IDs.
std::string_view KindText(KeyKind k) {
  switch (k) {
    case KeyKind::Vless: return "vless";
    case KeyKind::Vmess: return "vmess";
    case KeyKind::Trojan: return "trojan";
    case KeyKind::Shadowsocks: return "shadowsocks";
    case KeyKind::Socks: return "socks";
  }
  return "";
}

std::string_view KindLabel(KeyKind k) {
  switch (k) {
    case KeyKind::Vless: return "VLESS";
    case KeyKind::Vmess: return "VMess";
    case KeyKind::Trojan: return "Trojan";
    case KeyKind::Shadowsocks: return "Shadowsocks";
    case KeyKind::Socks: return "SOCKS";
  }
  return "";
}

std::string_view KindScheme(KeyKind k) {
  return k == KeyKind::Shadowsocks ? "ss" : KindText(k);
}

Failure UnsupportedKey(std::string_view what) {
  return {FailureKind::UnsupportedKey,
          "Ключи вида " + std::string(what) + " приложение пока не понимает."};
}

// Accepts both the standard and the URL-safe alphabet, with white space and "=" ignored wherever
// they stand. Any other character, an empty result or decoded bytes that are not UTF-8 give
// nothing, so callers can try it on arbitrary text to see whether it is Base64.
std::optional<std::string> decodeBase64Text(std::string_view text) {
  std::string kept(text.size(), '\0');  // the Base64 letters, written in place
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {  // only white space may be beyond ASCII
      if (!IsSpace(DecodeRune(text, pos))) return std::nullopt;
      continue;
    }
    ++pos;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/') {
      kept[n++] = c;
    } else if (c == '-' || c == '_') {
      kept[n++] = c == '-' ? '+' : '/';
    } else if (c != '=' && !IsSpace(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  kept.resize(n);
  // Each letter carries 6 bits, so a single letter left over after groups of four cannot make up a
  // byte.
  if (kept.empty() || kept.size() % 4 == 1) return std::nullopt;
  // Padding is rebuilt from the letter count: 6 letters get (4 - 2) % 4 = 2 signs, and 8 letters
  // get (4 - 0) % 4 = 0, the outer remainder turning 4 into none.
  kept.append((4 - kept.size() % 4) % 4, '=');
  auto decoded = Base64Decode(kept, Base64Kind::Std);
  if (!decoded || !ValidUtf8(*decoded)) return std::nullopt;
  return decoded;
}

namespace {

bool schemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// text begins with word, ASCII letters compared without case (word is in lower case).
bool startsFolded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != word[i]) return false;
  }
  return true;
}

}  // namespace

// Gives the length of the scheme when a key link starts at position, else 0. The position must not
// lie beyond the end of the text, since substr would throw.
std::size_t keyStartAt(std::string_view text, std::size_t position) {
  if (position > 0 && schemeByte(text[position - 1])) return 0;
  const std::string_view rest = text.substr(position);
  for (const std::string_view scheme : kKeySchemes) {
    if (startsFolded(rest, scheme) && rest.substr(scheme.size()).starts_with("://"))
      return scheme.size();
  }
  return 0;
}

// Removes what the surrounding sentence added to a link. Without a fragment, closing punctuation
// is stripped from the end one character at a time, so a link followed by ")." loses both. With a
// fragment, marks such as "!" may belong to the name and stay, and the cut comes at the first
// unmatched closing bracket.
std::string trimSentence(std::string_view link) {
  const auto hash = link.find('#');
  if (hash == std::string_view::npos) {
    while (!link.empty()) {
      // The last character, which may be the two-byte "»".
      if (link.ends_with("»")) {
        link.remove_suffix(std::string_view("»").size());
        continue;
      }
      const char c = link.back();
      if (c == '.' || c == '!' || c == '?' || c == ':' || c == ',' || c == ';' || c == ')' ||
          c == ']' || c == '}') {
        link.remove_suffix(1);
        continue;
      }
      break;
    }
    return std::string(link);
  }
  const std::string_view fragment = link.substr(hash + 1);
  std::size_t end = fragment.size();
  // Each closing bracket needs an opening one of its own kind before it.
  std::array<int, 4> depth{};
  for (std::size_t pos = 0; pos < fragment.size();) {
    const std::size_t start = pos;
    const char32_t r = DecodeRune(fragment, pos);
    if (const int open = openingKind(r); open >= 0) {
      ++depth[open];
    } else if (const int close = closingKind(r); close >= 0) {
      // In the name "Home (fast))" the first ")" brings the depth from 1 back to 0, and the second
      // finds 0 and is cut off with everything after it.
      if (depth[close] == 0) {
        end = start;
        break;
      }
      --depth[close];
    }
  }
  return std::string(link.substr(0, hash + 1)) + std::string(TrimSpace(fragment.substr(0, end)));
}

namespace {

// The first position from `from` on where a key link starts, and the length of its scheme. Only a
// "://" can end a scheme, so the text is searched for those rather than tried at every byte: a
// long text without links (a Base64 list) costs one quick search.
std::pair<std::size_t, std::size_t> nextKeyStart(std::string_view text, std::size_t from) {
  for (std::size_t sep = text.find("://", from); sep != std::string_view::npos;
       sep = text.find("://", sep + 1)) {
    // Scheme letters hold no ":", so at most one scheme ending here can start a link.
    for (const std::string_view scheme : kKeySchemes) {
      // Keeps the start at or after from, and keeps the unsigned subtraction on the next line from
      // wrapping when the separator stands near the beginning.
      if (sep < from + scheme.size()) continue;
      const std::size_t start = sep - scheme.size();
      if (keyStartAt(text, start) == scheme.size()) return {start, scheme.size()};
    }
  }
  return {std::string_view::npos, 0};
}

// Calls take(link) for each key link in text order until it returns false; false when stopped.
template <typename Take>
bool forEachKeyLink(std::string_view text, Take&& take) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [start, schemeLength] = nextKeyStart(text, pos);
    if (start == std::string_view::npos) break;
    const std::size_t bodyStart = start + schemeLength + 3;
    std::size_t end = bodyStart;
    // DecodeRune moves next past a whole character, and end follows it only if the character
    // belongs to the body, so end stops in front of the one that ends it.
    while (end < text.size()) {
      std::size_t next = end;
      if (endsBody(DecodeRune(text, next))) break;
      end = next;
    }
    // A scheme with nothing after it is not a link; the search goes on behind its "://", which
    // also guarantees progress.
    if (end == bodyStart) {
      pos = bodyStart;
      continue;
    }
    // The "#" ends the body but opens the name, which may contain spaces and runs to the end of
    // the line or to the next key link on it.
    if (end < text.size() && text[end] == '#') {
      std::size_t fragmentEnd = end + 1;
      while (fragmentEnd < text.size() && text[fragmentEnd] != '\n') {
        std::size_t next = fragmentEnd;
        if (!IsSpace(DecodeRune(text, next))) {
          fragmentEnd = next;
          continue;
        }
        // A run of white space directly followed by another key link ends the fragment;
        // otherwise the whole run belongs to it (stepping over it at once keeps this linear).
        std::size_t after = next;
        while (after < text.size() && text[after] != '\n') {
          std::size_t n = after;
          if (!IsSpace(DecodeRune(text, n))) break;
          after = n;
        }
        // fragmentEnd still points at the white space here, so the next link stays outside this
        // name and is found by the next round.
        if (after < text.size() && keyStartAt(text, after) > 0) break;
        fragmentEnd = after;
      }
      end = fragmentEnd;
    }
    // The link is handed over trimmed, but the search resumes after the untrimmed stretch.
    if (!take(trimSentence(text.substr(start, end - start)))) return false;
    pos = end;
  }
  return true;
}

}  // namespace

// The links are returned as found: repeats and schemes that ParseKey would refuse are among them,
// and the key limit of ParseKeys does not apply.
std::vector<std::string> keyLinks(std::string_view text) {
  std::vector<std::string> out;
  forEachKeyLink(text, [&](std::string link) {
    out.push_back(std::move(link));
    return true;
  });
  return out;
}

// An empty result is not an error for ParseKey, which then goes on to read the body as an ordinary
// URL.
std::optional<Json> vmessJSON(std::string_view text) {
  const auto decoded = decodeBase64Text(text);
  if (!decoded) return std::nullopt;
  auto record = ParseJson(*decoded);
  if (!record || !record->is_object()) return std::nullopt;
  return record;
}

// Rewrites a VMess JSON record as a URL with the query names ParseKey looks up. A record with net
// "ws", tls "tls" and no scy gives a query starting type=ws&encryption=auto&security=tls. The
// record's address, port and id are required; its name is returned separately, because the link
// itself carries no fragment.
std::expected<VmessBuilt, Failure> vmessLink(const Json& record) {
  const std::string add = jsonText(record, "add");
  const std::string port = jsonText(record, "port");
  const std::string id = jsonText(record, "id");
  if (add.empty() || port.empty() || id.empty() || !readPort(port).has_value())
    return std::unexpected(incomplete());
  std::string net = jsonText(record, "net");
  if (net.empty()) net = "tcp";
  if (net == "h2" || net == "http" || net == "quic")
    return std::unexpected(UnsupportedKey("VMess · " + net));

  std::vector<std::pair<std::string, std::string>> params;
  const auto add_if = [&](const char* key, const std::string& value) {
    if (!value.empty()) params.emplace_back(key, value);
  };
  const std::string type = jsonText(record, "type");
  const std::string path = jsonText(record, "path");
  const std::string host = jsonText(record, "host");
  const std::string tls = jsonText(record, "tls");
  const std::string scy = jsonText(record, "scy");
  // The record's net becomes the URL's type, while the record's own type ends up as headerType or
  // mode. Mixing them up would turn a tcp record with an http header into type=http, which
  // ParseKey refuses.
  params.emplace_back("type", net);
  params.emplace_back("encryption", scy.empty() ? "auto" : scy);
  params.emplace_back("security", tls == "tls" || tls == "reality" ? tls : "none");
  if (net == "raw" || net == "tcp") {
    if (type == "http") {
      params.emplace_back("headerType", "http");
      add_if("path", path);
      add_if("host", host);
    }
  } else if (net == "gun" || net == "grpc") {
    // Written even when the path is empty, unlike the optional parameters that go through add_if.
    params.emplace_back("serviceName", path);
    if (type == "multi") params.emplace_back("mode", "multi");
    add_if("authority", host);
  } else if (net == "kcp" || net == "mkcp") {
    add_if("headerType", type);
  } else {
    add_if("path", path);
    add_if("host", host);
  }
  for (const char* key : {"sni", "alpn", "fp", "pbk", "sid"}) add_if(key, jsonText(record, key));

  std::string query;
  for (const auto& [k, v] : params) {
    if (!query.empty()) query += '&';
    query += queryEscape(k) + "=" + queryEscape(v);
  }
  std::string server = add;
  // Brackets are taken off and put back when the address holds a colon, so "::1" and "[::1]" both
  // come out as "[::1]" and the port stays separable.
  if (server.size() >= 2 && server.front() == '[' && server.back() == ']')
    server = server.substr(1, server.size() - 2);
  if (server.find(':') != std::string::npos) server = "[" + server + "]";
  return VmessBuilt{
      "vmess://" + UrlEscape(id, UrlPart::PathSegment) + "@" + server + ":" + port + "?" + query,
      jsonText(record, "ps")};
}

// Checks credentials of the form method:password; an empty result means they pass. The first colon
// splits them, so the password may contain colons itself.
std::optional<Failure> checkCipher(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return incomplete();
  const std::string method = AsciiLower(text.substr(0, colon));
  bool known = false;
  for (const std::string_view c : kCiphers) known |= method == c;
  if (!known) return UnsupportedKey("Shadowsocks · " + method);
  // Tested after the method, so an unknown cipher is named even when the password is missing. For
  // "aes-256-gcm:" the colon is at 11 and the size is 12, hence incomplete.
  if (colon + 1 >= text.size()) return incomplete();
  return std::nullopt;
}

std::expected<std::string, Failure> shadowsocksLink(std::string_view link) {
  const std::string_view afterScheme = link.substr(std::string_view("ss://").size());
  const auto q = afterScheme.find('?');
  const std::string_view main = afterScheme.substr(0, q);
  const std::string_view tail =
      q == std::string_view::npos ? std::string_view{} : afterScheme.substr(q);
  const auto at = main.rfind('@');
  if (at == std::string_view::npos) {
    std::string_view whole = main;
    while (whole.starts_with('/')) whole.remove_prefix(1);
    while (whole.ends_with('/')) whole.remove_suffix(1);
    const auto decoded = decodeBase64Text(UnescapeLoose(whole));
    if (!decoded) return std::unexpected(incomplete());
    // The last "@" is the divider because a password may contain one: "aes-256-gcm:p@ss@host:8388"
    // splits into "aes-256-gcm:p@ss" and "host:8388".
    const auto split = decoded->rfind('@');
    if (split == std::string::npos) return std::unexpected(incomplete());
    const std::string credentials = decoded->substr(0, split);
    if (auto bad = checkCipher(credentials)) return std::unexpected(*bad);
    // The URL-safe alphabet without padding keeps any "@", "/" or ":" of the password out of the
    // rebuilt address part.
    return "ss://" + Base64Encode(credentials, Base64Kind::RawUrl) + "@" +
           decoded->substr(split + 1) + std::string(tail);
  }
  const std::string user = UnescapeLoose(main.substr(0, at));
  if (user.find(':') != std::string::npos) {
    if (auto bad = checkCipher(user)) return std::unexpected(*bad);
  } else {
    const auto decoded = decodeBase64Text(user);
    if (!decoded) return std::unexpected(incomplete());
    if (auto bad = checkCipher(*decoded)) return std::unexpected(*bad);
  }
  return std::string(link);
}

// Packs a plain user:password into Base64. A link without user information, or whose user part has
// no colon, is returned as it came.
std::string socksLink(std::string_view link) {
  const auto sep = link.find("://");
  if (sep == std::string_view::npos) return std::string(link);
  const std::string_view rest = link.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find('?'));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(link);
  const std::string user = UnescapeLoose(authority.substr(0, at));
  if (user.find(':') == std::string::npos) return std::string(link);
  // The position was found in authority but is valid in rest too, since authority is its
  // beginning; this keeps "@", the server and the query.
  return "socks://" + Base64Encode(user, Base64Kind::RawUrl) + std::string(rest.substr(at));
}

// Returns the user part exactly as written, without unescaping, for the check that it is present
// and for the key's ID.
std::string rawUser(std::string_view link) {
  const auto sep = link.find("://");
  if (sep == std::string_view::npos) return "";
  std::string_view rest = link.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = rest.rfind('@');
  return at == std::string_view::npos ? "" : std::string(rest.substr(0, at));
}

// Builds a label such as "VLESS · WS · TLS". Both type and security must come in lower case, as
// ParseKey passes them; a transport not listed here, such as tcp, adds nothing.
std::string keyDetail(KeyKind kind, std::string_view type, std::string_view security) {
  std::string out(KindLabel(kind));
  const auto add = [&](std::string_view part) { out += " · " + std::string(part); };
  if (type == "ws" || type == "websocket")
    add("WS");
  else if (type == "gun" || type == "grpc")
    add("gRPC");
  else if (type == "kcp" || type == "mkcp")
    add("mKCP");
  else if (type == "xhttp" || type == "splithttp")
    add("XHTTP");
  else if (type == "httpupgrade")
    add("HTTPUpgrade");
  if (security == "tls")
    add("TLS");
  else if (security == "reality")
    add("REALITY");
  else if (kind == KeyKind::Trojan)
    add("TLS");
  return out;
}

std::string escapeFragment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // "%" and "#" are absent from this list and so get escaped; a bare "%" in a name could otherwise
  // be read back as the start of an escape.
  static constexpr std::string_view keep = "!$&'()*+,-./:;=?@_~";
  std::string out;
  for (const char ch : text) {
    // As unsigned, the byte gives shifts and masks from 0 to 15, valid indexes into hex. Escaping
    // goes byte by byte, so the two-byte letter "я" becomes "%D1%8F".
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::expected<ShareKey, Failure> ParseKey(std::string_view input) {
  std::string link(TrimSpace(input));
  const auto sep = link.find("://");
  if (sep == std::string::npos) return std::unexpected(Failure{kNotAKey});
  const std::string scheme = AsciiLower(std::string_view(link).substr(0, sep));
  KeyKind kind;
  if (scheme == "vless")
    kind = KeyKind::Vless;
  else if (scheme == "vmess")
    kind = KeyKind::Vmess;
  else if (scheme == "trojan")
    kind = KeyKind::Trojan;
  else if (scheme == "ss")
    kind = KeyKind::Shadowsocks;
  else if (scheme == "socks" || scheme == "socks5")
    kind = KeyKind::Socks;
  else {
    for (std::size_t i = kUsableSchemes; i < kKeySchemes.size(); ++i)
      if (scheme == kKeySchemes[i]) return std::unexpected(UnsupportedKey(scheme));
    return std::unexpected(Failure{kNotAKey});
  }
  link = std::string(KindScheme(kind)) + link.substr(sep);

  std::string name;
  // The name is cut off before the rewriting below, which works on links without a fragment.
  if (const auto hash = link.find('#'); hash != std::string::npos) {
    name = std::string(TrimSpace(UnescapeLoose(std::string_view(link).substr(hash + 1))));
    link.resize(hash);
  }

  if (kind == KeyKind::Socks) {
    link = socksLink(link);
  } else if (kind == KeyKind::Vmess) {
    const std::string_view body =
        std::string_view(link).substr(std::string_view("vmess://").size());
    // A body with "@" is already in URL form; anything else is tried as a Base64 JSON record.
    if (body.find('@') == std::string_view::npos) {
      if (const auto record = vmessJSON(body)) {
        auto built = vmessLink(*record);
        if (!built) return std::unexpected(built.error());
        link = built->Link;
        // A name in the link's fragment takes precedence over the one inside the record.
        if (name.empty()) name = built->Name;
      }
    }
  } else if (kind == KeyKind::Shadowsocks) {
    auto rewritten = shadowsocksLink(link);
    if (!rewritten) return std::unexpected(rewritten.error());
    link = *rewritten;
  }

  const auto u = parseLoose(link);
  if (!u) return std::unexpected(Failure{kNotAKey});
  const std::string host = u->Hostname();
  // A host can come out of Base64 with characters that end a key link; such a key could never
  // be read back from its stored text.
  for (std::size_t pos = 0; pos < host.size();)
    if (endsBody(DecodeRune(host, pos))) return std::unexpected(Failure{kNotAKey});
  const auto port = readPort(u->Port());
  if (host.empty() || !port || *port < 1 || *port > 65535) return std::unexpected(incomplete());
  const std::string user = rawUser(link);
  // Shadowsocks credentials were checked by shadowsocksLink, and a SOCKS server may be used
  // without a user, so neither is tested here.
  if (user.empty() && (kind == KeyKind::Vless || kind == KeyKind::Vmess || kind == KeyKind::Trojan))
    return std::unexpected(incomplete());
  const auto query = QueryParams(u->RawQuery);
  const auto param = [&](const char* key) {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  if (kind == KeyKind::Shadowsocks && !param("plugin").empty())
    return std::unexpected(Failure{kPluginRefused});
  const std::string type = AsciiLower(param("type"));
  if (type == "h2" || type == "http" || type == "quic")
    return std::unexpected(UnsupportedKey(std::string(KindLabel(kind)) + " · " + type));
  const std::string security = AsciiLower(param("security"));
  if (security == "reality" && param("pbk").empty()) return std::unexpected(incomplete());

  // Must come before the hash, which includes the name: a key without one gets the same ID as a
  // key explicitly named "host:port".
  if (name.empty()) name = host + ":" + std::to_string(*port);
  const Sha256Digest digest = Sha256(std::string(KindText(kind)) + "|" + host + "|" +
                                     std::to_string(*port) + "|" + user + "|" + name);
  ShareKey key;
  // Six bytes of the digest make 12 hex digits, so an ID has 14 characters. Since the name is
  // hashed too, one server under two names gives two keys.
  key.ID = "k-" + HexLower(digest.data(), 6);
  key.Kind = kind;
  key.Name = name;
  key.Host = host;
  key.Port = *port;
  key.Detail = keyDetail(kind, type, security);
  key.Link = link;
  return key;
}

std::expected<ShareKeys, Failure> ParseKeys(std::string_view input) {
  std::string_view text = input;
  std::string unixLines;  // the text with CR LF as LF, made only when it has any
  if (input.find("\r\n") != std::string_view::npos) {
    unixLines.reserve(input.size());
    for (std::size_t from = 0;;) {
      const std::size_t crlf = input.find("\r\n", from);
      unixLines.append(input.substr(from, crlf - from));
      if (crlf == std::string_view::npos) break;
      // Stepping past the CR alone leaves the LF to be copied with the next piece.
      from = crlf + 1;
    }
    text = unixLines;
  }
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::unexpected(Failure{kEmptyText});
  // Links are read one at a time and reading stops at the key limit: a long subscription costs
  // no more than its first 200 keys.
  ShareKeys out;
  // The first failure is reported if no link yields a key; otherwise the bad links just add to
  // Skipped.
  std::optional<Failure> first;
  std::set<std::string> ids;
  bool anyLink = false;
  const auto take = [&](const std::string& link) {
    anyLink = true;
    auto key = ParseKey(link);
    if (!key) {
      ++out.Skipped;
      if (!first) first = key.error();
    } else if (ids.insert(key->ID).second) {  // the same key again is dropped silently
      out.Keys.push_back(std::move(*key));
    }
    return out.Keys.size() < kMaxKeys;
  };
  forEachKeyLink(trimmed, take);
  // The Base64 reading depends on no link having been found, not on links having failed, so a text
  // with one broken link reports that link's own error.
  if (!anyLink) {
    if (const auto decoded = decodeBase64Text(trimmed)) forEachKeyLink(*decoded, take);
  }
  if (!anyLink) return std::unexpected(Failure{kNoKeys});
  // first is set here: a link was seen and no key was kept, so the very first link must have
  // failed.
  if (out.Keys.empty()) return std::unexpected(*first);
  return out;
}

// Shows the scheme, host and port with the user part masked, and leaves out the query and name.
// Host is stored without brackets, so an IPv6 address gets them back.
std::string ShareKey::RedactedLink() const {
  const std::string host = Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
  return std::string(KindScheme(Kind)) + "://***@" + host + ":" + std::to_string(Port);
}

std::string ShareKey::ShareText() const {
  // Link holds no fragment, as ParseKey cut it off, so the name is appended exactly once.
  return Link + "#" + escapeFragment(Name);
}

// One link per line without a trailing line break. Line breaks inside names are escaped by
// escapeFragment, so ParseKeys can split the text again.
std::string ShareKeys::Text() const {
  std::string out;
  for (const ShareKey& k : Keys) {
    if (!out.empty()) out += '\n';
    out += k.ShareText();
  }
  return out;
}

}  // namespace quv
