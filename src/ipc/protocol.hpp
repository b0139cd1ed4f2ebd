// The records the program and the connection service exchange over the pipe, one JSON line each
// way, and the type of the call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace quv {

struct Request {
  std::string Op{};
  std::string Config{};
  std::string Pinned{};
  bool NoGames = false;
  std::vector<std::string> MyGames{};
  std::map<std::string, std::vector<std::string>> Regions{};
  bool KeepOn = false;
  std::uint32_t Session = 0;  // never sent
  bool operator==(const Request&) const = default;
};

struct Status {
  std::string State{};     // "on", "starting", "failed"; anything else is off
  std::int64_t Since = 0;  // Unix milliseconds
  std::string Via{};
  int Ms = 0;
  std::string Error{};
  bool KeepOn = false;
  bool Auto = false;
  std::string Pinned{};
  std::string Version{};
  std::string Update{};
  bool operator==(const Status&) const = default;
};

struct Health {
  bool Alive = false;
  int Ms = 0;
  int Tried = 0;
  int Failed = 0;
  int Rtt = 0;
  std::optional<double> Loss{};
  bool operator==(const Health&) const = default;
};

struct Response {
  bool OK = false;
  std::string Error{};
  std::optional<quv::Status> Status{};
  std::map<std::string, Health> Observatory{};
  std::map<std::string, std::string> Balancers{};
  bool operator==(const Response&) const = default;
};

// checkUpdate's error while the new version is still being downloaded: the service's word for a
// wait, not a failure.
inline constexpr const char* kUpdateDownloading = "скачиваю";

// Every transport failure of a call is this one error.
inline constexpr const char* kServiceSilent = "служба подключения Quv не отвечает";

// The call as the connection model holds it: a reply with ok false is a Response, not an error.
using Service = std::function<std::expected<Response, std::string>(const Context&, const Request&)>;

// Compact JSON and one line feed, with the omission rules, sorted map keys and <, >, & escaped.
std::string Encode(const Request& request);
std::string Encode(const Response& response);
// Reads one reply (a final line feed optional). Unknown keys are ignored and null counts as
// absent; text that is not a JSON object, or a known member of the wrong type, is refused.
std::expected<Response, std::string> DecodeResponse(std::string_view line);
std::expected<Request, std::string> DecodeRequest(std::string_view line);

}  // namespace quv
