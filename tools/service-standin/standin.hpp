// The stand-in connection service: the state a real service keeps, answered per request, and a
// scenario that can make any operation misbehave. Portable; the pipe server is in server_win.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol.hpp"

namespace quv::standin {

using Millis = std::chrono::milliseconds;

// How one operation is answered; by default from the service's state.
struct Behaviour {
  std::optional<std::string> reply{};  // these exact bytes instead of the state's answer
  Millis delay{0};                   // before answering
  Millis hold{0};                    // the connection (so its pipe instance) kept after answering
  bool noLineFeed = false;
  std::string extra{};      // more bytes after the line
  std::size_t size = 0;   // the answer padded to this many bytes before its line feed
  bool endless = false;   // the answer never ends: bytes without a line feed until the peer goes
  bool close = false;     // the request is read, then the connection closed without a byte
};

struct Scenario {
  Millis startDelay{300};  // "starting" → "on"
  std::string via{};
  int ms = 0;
  std::string version = "stand-in";
  std::string startError{};    // start fails with this text
  std::string update{};        // a version ready to install
  bool downloading = false;  // checkUpdate answers "скачиваю"
  std::string checkError{};    // checkUpdate fails with this text
  std::string installError{};  // update fails with this text
  bool refuse = false;       // every connection is closed before its request is read
  // The installer run by an accepted "update": the calling program ends and is started again.
  bool installRestart = true;
  Millis quitWait{5000};     // the caller's time to quit by itself before it is ended
  Millis restartDelay{200};  // between the caller's end and the new start
  std::map<std::string, std::string> restartEnvironment{};  // over the service's own
  std::string restartDesktop = "WinSta0\\Default";  // where the new start's windows go
  std::map<std::string, Health> health{};  // per outbound tag, over the defaults
  std::map<std::string, Behaviour> ops{};
};

// The scenario file's JSON form (every member optional; see docs/service-standin.md).
std::expected<Scenario, std::string> ParseScenario(std::string_view text);

// The service's state. Thread-safe: connections are served concurrently.
class Service {
 public:
  using Clock = std::chrono::system_clock;
  Response Answer(const Request& request, const Scenario& scenario, Clock::time_point now);

 private:
  quv::Status statusAt(const Scenario& scenario, Clock::time_point now);
  Response observatory(const Scenario& scenario, Clock::time_point now);

  std::mutex mu_;
  std::string state_ = "off";
  Clock::time_point startedAt_{};
  std::string config_{};
  std::string pinned_{};
  std::string error_{};
  bool keepOn_ = false;
};

// The program the installer replaces: only a caller of this image name is ended and restarted.
inline constexpr std::string_view kProgramImage = "quv.exe";
// The argument the new version is started with.
inline constexpr std::string_view kUpdatedArg = "--updated";

// Whether an answered request runs the installer: an accepted "update" while the scenario lets it.
bool RunsInstaller(const Request& request, const Response& answer, const Scenario& scenario);
// Whether a process image path (as QueryFullProcessImageName gives it) is the program's.
bool IsProgramImage(std::string_view imagePath);
// The command line the new version is started with.
std::string RestartCommandLine(std::string_view imagePath);
// The environment ("NAME=value" entries) with the scenario's variables set over it; names
// compare without case, as Windows compares them.
std::vector<std::string> RestartEnvironment(std::vector<std::string> environment,
                                            const std::map<std::string, std::string>& over);

// What the installer did, one line of the request log each.
struct InstallerEvent {
  std::string event;  // "accepted", "left alone", "ended", "started", "failed"
  std::int64_t at = 0;  // Unix ms
  std::optional<unsigned long> pid{};
  std::string image{}, how{}, commandLine{}, error{};
};
std::string InstallerLogLine(const InstallerEvent& e);

// The bytes written for an answer under a behaviour (not for endless, close or refuse).
std::string ReplyBytes(const Behaviour& behaviour, const Response& answer);

// One line of the request log: the request as received, with the configuration (which carries
// key credentials) replaced by its digest "sha256:<hex>". Unreadable text is logged by its size
// only ({"unreadableBytes":N}): it may be a request cut anywhere, secrets included.
std::string LogLine(std::string_view requestLine);

}  // namespace quv::standin
