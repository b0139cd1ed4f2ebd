#include "app/connection/model.hpp"

#include <utility>

#include "base/cleanup.hpp"
#include "base/tasks.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

// Each limit covers a whole task or call. The 60 seconds of a connect are shared by the setup
// refresh, the update hook and the start request.
constexpr auto kConnectLimit = 60s;
constexpr auto kRestartLimit = 20s;
constexpr auto kStopLimit = 20s;
constexpr auto kKeepOnLimit = 5s;
constexpr auto kAddLimit = 60s;

// What the client stores when it decides itself that a start failed.
Status failureStatus() { return Status{.State = kFailed, .Error = kDidNotConnect}; }

// The phases fixPhase may replace. A running, starting or failed connection, or a silent service,
// keeps its phase when a setup is added.
bool isResting(const Phase& phase) {
  return phase.empty() || phase == kNoSetup || phase == kOff;
}

}  // namespace

Model::~Model() { (void)tasks_.WaitIdle(Clock::duration::max()); }

void Model::InitSettings(bool keepOn, bool noGames) {
  std::lock_guard lock(mu_);
  keepOn_ = keepOn;
  noGames_ = noGames;
}

bool Model::KeepOn() const {
  std::lock_guard lock(mu_);
  return keepOn_;
}

bool Model::NoGames() const {
  std::lock_guard lock(mu_);
  return noGames_;
}

int Model::Busy() const { return tasks_.Busy(); }

bool Model::WaitIdle(Clock::duration limit) const { return tasks_.WaitIdle(limit); }

void Model::go(Clock::duration deadline, std::function<void(const Context&)> work) const {
  tasks_.Go([deadline, work = std::move(work)] {
    const Context ctx = Context::Background().WithTimeout(deadline);
    const Cleanup release([&ctx] { ctx.Cancel(); });
    work(ctx);
  });
}

// Call it without mu_ held. The mutex is not recursive, so a listener that reads Phase() would
// otherwise deadlock.
void Model::changed() const {
  if (OnChange) OnChange();
}

std::expected<Response, std::string> Model::call(const Context& ctx,
                                                 const Request& request) const {
  if (!Svc) return std::unexpected(kServiceSilent);
  return Svc(ctx, request);
}

std::expected<Response, std::string> Model::callFor(Clock::duration limit,
                                                    const Request& request) const {
  const Context ctx = Context::Background().WithTimeout(limit);
  const Cleanup release([&ctx] { ctx.Cancel(); });
  return call(ctx, request);
}

// --- Phase -----------------------------------------------------------------------------------

Phase Model::phaseFor(const Status& status, bool hasSetup) {
  if (status.State == kOn) return kOn;
  if (status.State == kFailed) return kFailed;
  if (status.State == kStarting) return kStarting;
  return hasSetup ? kOff : kNoSetup;
}

bool Model::restsOnSetup(const Status& status) {
  return status.State != kOn && status.State != kFailed && status.State != kStarting;
}

bool Model::hasSetup() const {
  if (!Profile) return false;
  return Profile->HasLink() || !Profile->Config().empty();
}

bool Model::hasSetupFor(const Status& status) const {
  return restsOnSetup(status) ? hasSetup() : true;
}

// phase_ stays empty until a poll or command sets it; until then the phase is derived from the
// stored status.
Phase Model::phaseLocked(bool hasSetup) const {
  return phase_.empty() ? phaseFor(status_, hasSetup) : phase_;
}

Phase Model::Phase() const {
  Status status;
  {
    std::lock_guard lock(mu_);
    if (!phase_.empty()) return phase_;
    status = status_;
  }
  // The setup's presence is read outside the lock (secret store, "config.json").
  const bool has = hasSetupFor(status);
  // Another thread may have set phase_ while the lock was open. phaseLocked prefers that value to
  // the status copied earlier.
  std::lock_guard lock(mu_);
  return phaseLocked(has);
}

void Model::Poll(const Context& ctx) {
  const auto reply = call(ctx, Request{.Op = "status"});
  const bool has = reply && reply->Status ? hasSetupFor(*reply->Status) : true;
  {
    std::lock_guard lock(mu_);
    if (!reply || !reply->Status) {
      phase_ = kNoService;
    } else {
      status_ = *reply->Status;
      // While a connect is still preparing, the service has had no start request and may report
      // "off". Taking that as the phase would end "starting" on screen, so only the status is
      // stored.
      if (!preparing_) {
        phase_ = phaseFor(status_, has);
        if (phase_ != kOn) {
          health_.clear();
          picks_.clear();
        }
      }
    }
  }
  changed();
}

void Model::fixPhase() {
  Status status;
  {
    std::lock_guard lock(mu_);
    status = status_;
  }
  const bool has = hasSetupFor(status);
  {
    std::lock_guard lock(mu_);
    if (isResting(phase_)) phase_ = phaseFor(status_, has);
  }
  changed();
}

// --- Connecting ------------------------------------------------------------------------------

void Model::Toggle() {
  const quv::Phase phase = Phase();
  if (phase == kOn || phase == kStarting) {
    Disconnect();
  } else if (phase != kNoSetup && phase != kNoService) {
    Connect();
  }
}

void Model::Connect() {
  std::uint64_t stops = 0;
  // Passing this check also proves that Profile is set, which connectTask relies on when it uses
  // the pointer unchecked.
  if (!hasSetup()) {
    {
      std::lock_guard lock(mu_);
      phase_ = kNoSetup;
    }
    changed();
    return;
  }
  {
    std::lock_guard lock(mu_);
    phase_ = kStarting;
    trouble_.clear();
    preparing_ = true;
    found_ = false;
    freshPending_ = false;
    // Read under the same lock that sets "starting". If the count is 4 here and Disconnect raises
    // it to 5, stoppedSince(4) turns true and the task ends without a start.
    stops = stops_;
  }
  changed();
  go(kConnectLimit, [this, stops](const Context& ctx) { connectTask(ctx, stops); });
}

bool Model::stoppedSince(std::uint64_t stops) const {
  std::lock_guard lock(mu_);
  return stops_ != stops;
}

void Model::connectTask(const Context& ctx, std::uint64_t stops) {
  std::string config = Profile->Config();
  if (config.empty() || Profile->IsStale()) {
    // A refresh that fails still leaves the old configuration to connect with.
    const std::string error = Profile->Refresh(ctx);
    config = Profile->Config();
    // The user stopped the connect while the setup was fetched: the stop stands.
    if (stoppedSince(stops)) return;
    if (config.empty()) {
      const std::string note = error.empty() ? serverNote() : std::string();
      {
        std::lock_guard lock(mu_);
        preparing_ = false;
        phase_ = kFailed;
        trouble_ = error.empty() ? note : error;
        status_ = failureStatus();
      }
      changed();
      return;
    }
  }
  // The order matters: after a stop the update hook is not even asked. A true result from
  // updateFirst means the update has taken over, so no start follows.
  if (stoppedSince(stops) || updateFirst(ctx)) return;
  start(ctx, stops);
}

bool Model::updateFirst(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // Without a reported update or a hook the connect goes on as usual. It also goes on when the
    // hook fails, after updating_ is cleared.
    if (status_.Update.empty() || !UpdateFirst) return false;
    updating_ = true;
  }
  changed();
  const std::string config = Profile->Config();
  {
    std::lock_guard lock(mu_);
    runConfig_ = config;
  }
  // No error: the installer ends this client; the phase stays "starting" until then.
  if (UpdateFirst(ctx, startRequest(config))) return true;
  std::lock_guard lock(mu_);
  updating_ = false;
  return false;
}

Request Model::startRequest(const std::string& config) const {
  // The pinned entrance is checked against the very configuration being sent, not one read again
  // later.
  Request r{.Op = "start", .Config = config, .Pinned = pinnedWith(config)};
  {
    std::lock_guard lock(mu_);
    r.NoGames = noGames_;
    r.KeepOn = keepOn_;
  }
  // The hooks read other objects; they run without the model's lock.
  if (MyGames) r.MyGames = MyGames();
  if (Regions) r.Regions = Regions();
  return r;
}

void Model::start(const Context& ctx, std::uint64_t stops) {
  const std::string config = Profile ? Profile->Config() : std::string();
  const Request request = startRequest(config);
  {
    // Checked after the hooks, which may take a while, right before the request goes: a stop
    // that came meanwhile stands.
    std::lock_guard lock(mu_);
    // preparing_ needs no clearing here: whatever raised the count cleared it, and a newer connect
    // may have set it again.
    if (stops_ != stops) return;
    runConfig_ = config;
  }
  const auto reply = call(ctx, request);
  const bool has =
      reply && reply->OK && reply->Status ? hasSetupFor(*reply->Status) : true;
  {
    std::lock_guard lock(mu_);
    preparing_ = false;
    if (!reply) {
      phase_ = kNoService;
    } else if (!reply->OK) {
      phase_ = kFailed;
      trouble_ = reply->Error;
      status_ = failureStatus();
    } else if (reply->Status) {
      // An accepted start without a status leaves the phase at "starting". With preparing_ now
      // false, the next poll can settle it.
      status_ = *reply->Status;
      phase_ = phaseFor(status_, has);
    }
  }
  changed();
}

void Model::Disconnect() {
  {
    std::lock_guard lock(mu_);
    preparing_ = false;
    // Raised before the stop request goes out, so a connect still fetching its setup sees the stop
    // while this call waits, up to 20 seconds.
    ++stops_;
  }
  const auto reply = callFor(kStopLimit, Request{.Op = "stop"});
  const bool has = reply && reply->Status ? hasSetupFor(*reply->Status) : true;
  {
    std::lock_guard lock(mu_);
    trouble_.clear();
    health_.clear();
    picks_.clear();
    if (!reply) {
      phase_ = kNoService;
    } else if (reply->Status) {
      status_ = *reply->Status;
      phase_ = phaseFor(status_, has);
    }
  }
  changed();
}

// Sends no stop first: the running service simply gets another start request with the current
// choices.
void Model::restartIfOn() {
  const quv::Phase phase = Phase();
  if (phase != kOn && phase != kStarting) return;  // the choice applies at the next connect
  std::uint64_t stops = 0;
  {
    std::lock_guard lock(mu_);
    phase_ = kStarting;
    health_.clear();
    picks_.clear();
    stops = stops_;
  }
  changed();
  go(kRestartLimit, [this, stops](const Context& ctx) { start(ctx, stops); });
}

// --- Settings and choices --------------------------------------------------------------------

void Model::SetKeepOn(bool on) {
  {
    std::lock_guard lock(mu_);
    keepOn_ = on;
  }
  if (SaveKeep) SaveKeep(on);
  // The reply says nothing the model needs; a lost request leaves the service's old value.
  (void)callFor(kKeepOnLimit, Request{.Op = "keepOn", .KeepOn = on});
  changed();
}

void Model::SetGames(bool on) {
  {
    std::lock_guard lock(mu_);
    noGames_ = !on;
  }
  if (SaveGames) SaveGames(on);
  changed();
  restartIfOn();
}

void Model::Choose(std::string_view id) {
  // An entrance that serves only games cannot be pinned; choosing one clears the pin.
  if (Profile) Profile->SetPinned(isGamesEntrance(id) ? std::string_view() : id);
  changed();
  restartIfOn();
}

void Model::MyGamesChanged() {
  changed();
  // With games off the connection is left alone; the new lists go out with the next start request.
  if (!NoGames()) restartIfOn();
}

void Model::RegionsChanged() { MyGamesChanged(); }

bool Model::isGamesEntranceWith(std::string_view id, const std::string& config) const {
  if (id.empty()) return false;
  std::lock_guard lock(mu_);
  // Called for its side effect: it refills gamesOnly_ when the configuration differs from the
  // cached one, so the lookup below matches this configuration.
  gamesRouteLocked(config);
  return gamesOnly_.contains(std::string(id));
}

bool Model::isGamesEntrance(std::string_view id) const {
  if (id.empty() || !Profile) return false;
  return isGamesEntranceWith(id, Profile->Config());
}

std::string Model::pinnedWith(const std::string& config) const {
  if (!Profile) return {};
  std::string id = Profile->Pinned();
  return isGamesEntranceWith(id, config) ? std::string() : id;
}

std::string Model::pinned() const {
  return Profile ? pinnedWith(Profile->Config()) : std::string();
}

// --- Adding a setup --------------------------------------------------------------------------

void Model::Add(std::string_view link, bool remember) {
  // Only remembered while there is nothing to lose: a setup in place is replaced only once the
  // new link has been fetched and applied, so that a dead link changes nothing.
  if (remember && !hasSetup()) {
    if (Profile) Profile->Remember(link);
    fixPhase();
    return;
  }
  AddFound(link, false, nullptr);
}

void Model::AddFound(std::string_view link, bool found, std::function<void(bool)> done) {
  {
    std::unique_lock lock(mu_);
    if (adding_) {
      // One add at a time; a second one is refused, not queued.
      lock.unlock();
      // The lock is released first, so the callback may call the model again.
      if (done) done(false);
      return;
    }
    adding_ = true;
    addError_.clear();
  }
  changed();
  go(kAddLimit, [this, text = std::string(link), found, done = std::move(done)](const Context& ctx) {
    // This error stands when there is no profile store to add to.
    std::expected<void, Failure> added = std::unexpected(kNotSaved);
    if (Profile) added = Profile->Add(ctx, text);
    {
      std::lock_guard lock(mu_);
      adding_ = false;
      found_ = added.has_value() && found;
      if (!added) addError_ = added.error().Text;
    }
    // The phase is brought up to date before the callback runs, so a callback that connects or
    // reads the phase sees the new setup.
    fixPhase();
    if (done) done(added.has_value());
  });
}

bool Model::NeedsSetup() const {
  {
    std::lock_guard lock(mu_);
    // An add in progress may be about to supply the setup, so none is asked for meanwhile.
    if (adding_) return false;
  }
  return !hasSetup();
}

void Model::HideFound() {
  bool was = false;
  {
    std::lock_guard lock(mu_);
    // Reads and clears in one step under the lock, so of two calls only the first reports a
    // change.
    was = std::exchange(found_, false);
  }
  if (was) changed();
}

}  // namespace quv
