// The connection model: the client's picture of the protected connection and the only place that
// commands the connection service. Every surface acts through its operations and reads it
// through Snapshot.
#pragma once

#include <expected>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/connection/view.hpp"
#include "app/profiles/profile_store.hpp"
#include "base/context.hpp"
#include "base/tasks.hpp"
#include "base/time_source.hpp"
#include "ipc/protocol.hpp"
#include "setup/game_info.hpp"
#include "setup/probe.hpp"
#include "setup/xrayconfig.hpp"

namespace quv {

// Phase words.
inline constexpr const char* kNoSetup = "noSetup";
inline constexpr const char* kOff = "off";
inline constexpr const char* kStarting = "starting";
inline constexpr const char* kOn = "on";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kNoService = "noService";

inline constexpr const char* kDidNotConnect = "Не подключилось";
inline constexpr const char* kSetupNotWorking = "Сейчас настройка не действует. Обнови её чуть позже.";

// What the status view asks of the game booster. Absent (null) until the booster is built; every
// branch that needs it then behaves as "no booster". Called with the model's lock held, so an
// implementation never calls back into the model while holding its own lock.
class BoosterPort {
 public:
  virtual ~BoosterPort() = default;
  // The running game's id, else the last game's; empty when none.
  virtual std::string HeroID() = 0;
  virtual std::string RegionFor(std::string_view id, const std::vector<Info>& catalog,
                                const std::set<std::string>& available) const = 0;
  virtual std::optional<quv::LastGame> LastGame(const std::vector<Info>& catalog,
                                                const std::string& via, bool boosted,
                                                const View& view) = 0;
};

using ProbeHook = std::function<ProbeResult(const Context&, const xray::ProbeTarget&)>;

class Model {
 public:
  // Set at start-up, before the model is shared; not changed afterwards.
  Service Svc;
  quv::Profile* Profile = nullptr;
  std::function<void(bool)> SaveKeep;
  std::function<void(bool)> SaveGames;  // takes "games on"
  std::function<std::vector<std::string>()> MyGames;
  std::function<std::map<std::string, std::vector<std::string>>()> Regions;
  std::function<void()> OnChange;
  // The update hook: no error means an update took over the connect.
  std::function<std::expected<void, std::string>(const Context&, const Request&)> UpdateFirst;
  // Entrance probe; when empty, Probe over Dialer with a 4 s limit (no Dialer: every probe fails).
  ProbeHook Probe;
  quv::Dialer* Dialer = nullptr;
  Clock::duration ProbeGap = std::chrono::milliseconds(450);
  std::function<void()> OnForgotOurs;
  BoosterPort* Booster = nullptr;
  TimeSource* Time = &RealTime();

  Model() = default;
  // Waits for the model's own background tasks: they reach the model through this object.
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Guarded by the model's mutex; set them before sharing or through SetKeepOn and SetGames.
  void InitSettings(bool keepOn, bool noGames);
  bool KeepOn() const;
  bool NoGames() const;

  // Connection (blocking ones are called from background tasks only).
  void Poll(const Context& ctx);
  quv::Phase Phase() const;
  void Toggle();
  void Connect();
  void Disconnect();
  void SetKeepOn(bool on);
  void SetGames(bool on);
  void Choose(std::string_view id);
  void MyGamesChanged();
  void RegionsChanged();
  void Add(std::string_view link, bool remember);
  // The clipboard's add: found marks the setup as just found; done(success) runs at the end.
  void AddFound(std::string_view link, bool found, std::function<void(bool)> done);
  bool NeedsSetup() const;
  void HideFound();

  // Freshness and health.
  void KeepFresh(const Context& ctx, bool hold);
  void RefreshSetup();
  void ForgetSetup();
  void PingAll(const Context& ctx);
  void WatchCore(const Context& ctx);

  // The status view.
  View Snapshot() const;
  std::string serverNote() const;
  struct Paths {
    std::set<std::string> Available;
    std::map<std::string, std::string> Via;  // region id -> entrance id ("" unknown or direct)
    std::optional<ServerProfile> Profile;
  };
  Paths GamePaths() const;

  // Background tasks of the model still running (for an orderly end and for tests).
  int Busy() const;
  // Waits until none runs or the limit passes; true when idle.
  bool WaitIdle(Clock::duration limit) const;

 private:
  struct probe {
    bool measuring = false;
    int ms = 0;
  };

  static quv::Phase phaseFor(const Status& status, bool hasSetup);
  // Whether phaseFor of the status depends on the setup's presence (which costs a secret read
  // and a file read, so it is asked only when it matters).
  static bool restsOnSetup(const Status& status);
  bool hasSetup() const;
  // hasSetup when the stored status needs it; true otherwise.
  bool hasSetupFor(const Status& status) const;
  quv::Phase phaseLocked(bool hasSetup) const;
  void fixPhase();
  void connectTask(const Context& ctx, std::uint64_t stops);
  bool stoppedSince(std::uint64_t stops) const;
  bool updateFirst(const Context& ctx);
  // Sends "start" unless a stop came after the stops count the task began with.
  void start(const Context& ctx, std::uint64_t stops);
  void restartIfOn();
  bool isGamesEntrance(std::string_view id) const;
  bool isGamesEntranceWith(std::string_view id, const std::string& config) const;
  std::string pinned() const;
  std::string pinnedWith(const std::string& config) const;
  Request startRequest(const std::string& config) const;
  std::expected<Response, std::string> call(const Context& ctx, const Request& request) const;
  // A call under a deadline of its own, counted from now.
  std::expected<Response, std::string> callFor(Clock::duration limit,
                                               const Request& request) const;
  ProbeResult probeOne(const Context& ctx, const xray::ProbeTarget& target) const;
  const std::optional<xray::GamesRoute>& gamesRouteLocked(const std::string& config) const;
  std::string gamesNoteLocked(const xray::GamesRoute& route, const View& view) const;
  void changed() const;
  void go(Clock::duration deadline, std::function<void(const Context&)> work) const;

  mutable std::mutex mu_;
  bool keepOn_ = true;
  bool noGames_ = false;
  quv::Phase phase_;
  Status status_;
  std::string trouble_;
  std::map<std::string, Health> health_;
  std::map<std::string, std::string> picks_;
  mutable std::optional<xray::GamesRoute> route_;
  mutable std::string routeFor_;
  mutable std::set<std::string> gamesOnly_;
  mutable std::set<std::string> regAvail_;
  bool adding_ = false;
  std::string addError_;
  bool preparing_ = false;
  std::optional<Clock::time_point> freshTried_;
  bool freshPending_ = false;
  std::string runConfig_;
  bool found_ = false;
  std::map<std::string, probe> probes_;
  std::string probeFor_;
  bool probing_ = false;
  bool updating_ = false;
  // Counts Disconnect and ForgetSetup: a connect or restart task that began before one of them
  // sends no "start" after it.
  std::uint64_t stops_ = 0;
  mutable TaskGroup tasks_;  // the destructor waits for them
};

// Text builders shared with other surfaces.
std::string SetupLine(const std::optional<ServerProfile>& profile, WallClock::time_point now,
                      TimeSource& time = RealTime());
std::string ExitLabel(std::string_view via, const std::vector<Entrance>& entrances);
// The first sentence and the rest.
std::pair<std::string, std::string> splitFirst(std::string_view text);

}  // namespace quv
