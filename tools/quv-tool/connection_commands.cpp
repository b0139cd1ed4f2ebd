// status, add, connect, disconnect, refresh, forget, pin, ping, booster: the program's connection model run
// once over its data folder, as the program wires it at start-up, answering with the status view
// exactly as the panel receives it. Support reproduces what a user sees; tests drive the whole
// chain (roads, secret store, profile files, the service pipe) without the window.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/booster/booster_view.hpp"
#include "app/connection/view.hpp"
#include "app/core/core.hpp"
#include "base/files.hpp"
#include "quv_version.hpp"
#include "tool.hpp"
#include "win/booster_host_win.hpp"
#include "win/http_win.hpp"
#include "win/pipe_win.hpp"
#include "win/probe_win.hpp"
#include "win/secrets_win.hpp"
#include "win/system_win.hpp"

namespace quv::tool {

namespace {

using namespace std::chrono_literals;

// The deadlines the program gives the same calls.
constexpr auto kPollDeadline = 8s;
constexpr auto kPingDeadline = 25s;
// Every model task carries a deadline of 60 s at most; the tool waits a little longer for them
// before it ends, so that none is cut off halfway through writing the data folder.
constexpr auto kSettleLimit = 90s;

// The program's core without its windows, built as the program builds it, so that the service
// hears the same requests and game lists from the tool as from the program.
class Program {
 public:
  Program(platform::System& sys, const std::string& dir)
      : core_(CoreParts{.System = &sys,
                        .Dir = dir,
                        .Version = std::string(kVersion),
                        .Build = std::string(kBuild),
                        .MissingInstallID = "quv-tool",
                        .Secrets = [](const std::string& d) { return win::NewDpapiSecrets(d); },
                        .Call = [](const Context& ctx, const Request& request) { return win::Call(ctx, request); },
                        .Dialer = &dialer_,
                        .Games = std::make_shared<win::SysHost>()}),
        model(core_.model),
        games(core_.games) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { settle(); }

  // Waits until the model's background tasks have ended.
  void settle() { (void)model.WaitIdle(kSettleLimit); }

  void poll() { model.Poll(Context().WithTimeout(kPollDeadline)); }
  // What the booster's tick does: detection, the running game, the last played one.
  void tick() { games.Tick(true); }

  // Prints the view as the panel receives it; exit code 0 when ok, else 1.
  int answer(bool ok) {
    settle();
    const std::string line = WireEncode(ViewJson(model.Snapshot())) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return ok ? 0 : 1;
  }

 private:
  win::WinDialer dialer_;  // before the core, which probes through it
  Core core_;

 public:
  Model& model;
  Booster& games;
};

// connect [--wait SECONDS]: after the connect has been handed over, the status every second
// until the service reports on or failed, the connect gave up (no setup, no service) or the
// wait ends.
int connect(Program& p, Clock::duration wait) {
  const auto until = Clock::now() + wait;
  p.model.Connect();
  for (;;) {
    const Phase phase = p.model.Phase();
    if (phase == kOn || phase == kFailed) break;
    if (phase != kStarting && p.model.Busy() == 0) break;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, 1s));
    p.poll();
  }
  return p.answer(p.model.Phase() == kOn);
}

// pin [ID]: the entrance to pin, empty for the automatic choice; a games-only entrance is never
// pinned, which is a refusal.
int pin(Program& p, const std::string& id) {
  p.model.Choose(id);
  p.settle();
  const Phase phase = p.model.Phase();
  return p.answer(p.model.Profile->Pinned() == id && phase != kFailed && phase != kNoService);
}

// ping: entrances measured one by one, only while the connection is off (or failed), when the
// proxy core does not stand between this computer and the entrances.
int ping(Program& p) {
  const Phase phase = p.model.Phase();
  const bool measurable = (phase == kOff || phase == kFailed) && !p.model.Profile->Config().empty();
  if (measurable) p.model.PingAll(Context().WithTimeout(kPingDeadline));
  return p.answer(measurable);
}

// Takes "NAME VALUE" out of the arguments: false when the value is missing or empty.
bool takeOption(Args& args, std::string_view name, std::optional<std::string>& value) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size() || args[i + 1].empty()) return false;
    value = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

std::optional<Clock::duration> seconds(const std::string& text) {
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (!end || *end != '\0' || !(s >= 0 && s <= 600)) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

bool isConnectionCommand(const std::string& name) {
  for (const char* c :
       {"status", "add", "connect", "disconnect", "refresh", "forget", "pin", "ping", "booster"})
    if (name == c) return true;
  return false;
}

}  // namespace

std::optional<int> connectionCommand(const Args& given) {
  if (!isConnectionCommand(given[0])) return std::nullopt;
  Args args = given;
  const std::string command = args[0];
  std::optional<std::string> dirOption, waitOption;
  if (!takeOption(args, "--dir", dirOption)) return usage();
  Clock::duration wait = 30s;
  if (command == "connect") {
    if (!takeOption(args, "--wait", waitOption)) return usage();
    if (waitOption) {
      const auto parsed = seconds(*waitOption);
      if (!parsed) return usage();
      wait = *parsed;
    }
  }
  const std::size_t most = command == "pin" || command == "add" ? 2 : 1;
  if (args.size() > most) return usage();
  std::optional<std::string> text;
  // The link or keys: from a file or standard input only, never from the command line.
  if (command == "add" && !(text = input(args, 1))) return usage();

  win::WinSystem sys;
  std::string dir;
  if (dirOption) {
    if (!CreatePrivateDir(*dirOption)) {
      std::fprintf(stderr, "--dir: cannot make the folder\n");
      return 2;
    }
    dir = *dirOption;
  } else {
    dir = DataDir(sys);
  }

  win::UseWinHttp();
  Program p(sys, dir);
  // What the program does first at start-up: learn the service's state and the running game, so
  // that every action below starts from the true phase and sends the game lists.
  p.poll();
  p.tick();
  if (command == "status") return p.answer(p.model.Phase() != kNoService);
  if (command == "booster") {
    // The state message exactly as the booster window would send it after this tick.
    p.settle();
    OrderedJson message;
    message["type"] = "state";
    message["state"] = BoosterViewJson(p.games.View());
    const std::string line = WireEncode(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  if (command == "add") {
    auto added = std::make_shared<std::atomic<bool>>(false);
    const Signal done;
    p.model.AddFound(*text, false, [added, done](bool ok) {
      *added = ok;
      done.Fire();
    });
    done.WaitFor(kSettleLimit);
    return p.answer(*added);
  }
  if (command == "connect") return connect(p, wait);
  if (command == "disconnect") {
    p.model.Disconnect();
    return p.answer(p.model.Phase() != kNoService);
  }
  if (command == "refresh") {
    // The refresh's error becomes the model's trouble: a failure shows as a changed trouble line.
    const std::string before = p.model.Snapshot().Trouble;
    p.model.RefreshSetup();
    p.settle();
    return p.answer(p.model.Snapshot().Trouble == before);
  }
  if (command == "forget") {
    p.model.ForgetSetup();
    return p.answer(true);
  }
  if (command == "pin") return pin(p, args.size() == 2 ? args[1] : "");
  return ping(p);
}

}  // namespace quv::tool
