// Share keys: the proxy URI forms people pass around (vless, vmess, trojan, ss, socks).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/failure.hpp"

namespace quv {

enum class KeyKind { Vless, Vmess, Trojan, Shadowsocks, Socks };

std::string_view KindText(KeyKind kind);    // "vless" … "shadowsocks", "socks"
std::string_view KindLabel(KeyKind kind);   // "VLESS", "VMess", "Trojan", "Shadowsocks", "SOCKS"
std::string_view KindScheme(KeyKind kind);  // "vless", "vmess", "trojan", "ss", "socks"

struct ShareKey {
  std::string ID;  // "k-" + 12 hex digits
  KeyKind Kind = KeyKind::Vless;
  std::string Name;
  std::string Host;  // IPv6 without brackets
  int Port = 0;
  std::string Detail;  // "VLESS · WS · TLS"
  std::string Link;    // normalised, without fragment
  bool operator==(const ShareKey&) const = default;

  // The key's line of ShareKeys::Text.
  std::string ShareText() const;
  // For output that people see: the link without its secrets ("vless://***@host:port").
  std::string RedactedLink() const;
};

struct ShareKeys {
  std::vector<ShareKey> Keys;  // at most 200, ids unique, in text order
  int Skipped = 0;             // key links that could not be used
  bool operator==(const ShareKeys&) const = default;

  // One line per key: link + "#" + escaped name; no line feed at the end.
  std::string Text() const;
};

inline constexpr std::size_t kMaxKeys = 200;
inline const Failure kNotAKey{FailureKind::NotAKey, "Это не похоже на ключ."};
inline const Failure kKeyIncomplete{FailureKind::KeyIncomplete,
                                    "В ключе не хватает сервера, порта или пароля."};
inline const Failure kPluginRefused{FailureKind::PluginRefused,
                                    "Ключи Shadowsocks с плагином приложение не понимает."};
inline const Failure kNoKeys{FailureKind::NoKeys, "Здесь нет ключей, которые понимает приложение."};
// "Ключи вида " + what + " приложение пока не понимает."
Failure UnsupportedKey(std::string_view what);

std::expected<ShareKeys, Failure> ParseKeys(std::string_view text);
std::expected<ShareKey, Failure> ParseKey(std::string_view link);

// The steps, open for tests and for the setup-link reader.
std::vector<std::string> keyLinks(std::string_view text);
// The length of the key scheme that starts at position (ASCII letters in either case), or 0.
std::size_t keyStartAt(std::string_view text, std::size_t position);
std::string trimSentence(std::string_view link);
std::optional<std::string> decodeBase64Text(std::string_view text);
std::optional<nlohmann::json> vmessJSON(std::string_view text);
struct VmessBuilt {
  std::string Link;
  std::string Name;
};
std::expected<VmessBuilt, Failure> vmessLink(const nlohmann::json& record);
std::expected<std::string, Failure> shadowsocksLink(std::string_view link);
std::string socksLink(std::string_view link);
std::optional<Failure> checkCipher(std::string_view methodAndPassword);
std::string keyDetail(KeyKind kind, std::string_view type, std::string_view security);
std::string rawUser(std::string_view link);
std::string escapeFragment(std::string_view text);

}  // namespace quv
