// Keeping the setup current and measuring its entrances.
#include <nlohmann/json.hpp>

#include "app/connection/model.hpp"
#include "base/cleanup.hpp"
#include "setup/profile.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr auto kRefreshGap = 600s;
constexpr auto kRefreshLimit = 60s;
constexpr auto kForgetLimit = 20s;
constexpr auto kProbeLimit = 4s;

}  // namespace

void Model::KeepFresh(const Context& ctx, bool hold) {
  if (!Profile || Phase() != kOn || !Profile->HasLink() || Profile->IsKeys()) return;

  bool pending = false;
  bool due = false;
  const Clock::time_point now = Time->Steady();
  {
    std::lock_guard lock(mu_);
    pending = freshPending_;
    due = !freshTried_ || now - *freshTried_ > kRefreshGap;
  }

  if (!pending && due && Profile->IsStale() && !Profile->Refreshing()) {
    {
      std::lock_guard lock(mu_);
      freshTried_ = now;  // counts for failures too: the next try waits the whole gap
    }
    const std::string before = Profile->Config();
    if (Profile->Refresh(ctx).empty()) {
      const std::string after = Profile->Config();
      pending = !after.empty() && after != before;
    }
  }
  if (!pending && !Profile->Refreshing()) {
    // Catches a refresh made elsewhere (RefreshSetup) that the running connection lacks.
    const std::string current = Profile->Config();
    std::lock_guard lock(mu_);
    pending = !runConfig_.empty() && !current.empty() && runConfig_ != current;
  }
  if (!pending) return;

  {
    std::lock_guard lock(mu_);
    freshPending_ = hold;
  }
  if (!hold) restartIfOn();
}

void Model::RefreshSetup() {
  go(kRefreshLimit, [this](const Context& ctx) {
    const std::string error = Profile ? Profile->Refresh(ctx) : std::string();
    {
      std::lock_guard lock(mu_);
      trouble_ = error;
    }
    changed();
  });
}

void Model::ForgetSetup() {
  // A cabinet address marks a setup from the maker's service: forgetting it signs the cinema out.
  const bool ours = Profile && !Profile->CabinetURL().empty();
  {
    std::lock_guard lock(mu_);
    preparing_ = false;
    ++stops_;
  }
  (void)callFor(kForgetLimit, Request{.Op = "forget"});
  if (Profile) Profile->Forget();
  {
    std::lock_guard lock(mu_);
    phase_ = kNoSetup;
    trouble_.clear();
    health_.clear();
    found_ = false;
    status_ = Status{.State = kOff};
  }
  changed();
  if (ours && OnForgotOurs) OnForgotOurs();
}

ProbeResult Model::probeOne(const Context& ctx, const xray::ProbeTarget& target) const {
  if (Probe) return Probe(ctx, target);
  if (Dialer) return quv::Probe(*Dialer, ctx, target.Host, target.Port, target.TLSName, kProbeLimit);
  return {};
}

void Model::PingAll(const Context& ctx) {
  if (!Profile) return;
  const std::string config = Profile->Config();
  const std::optional<ServerProfile> server = Profile->Server();
  {
    std::lock_guard lock(mu_);
    // Only while off or failed: a running proxy core stands between the client and the
    // entrances, and the measurements would say nothing about them.
    const quv::Phase phase = phaseLocked(!config.empty());
    if (probing_ || config.empty() || !server || phase == kStarting || phase == kOn ||
        phase == kNoService)
      return;
    probing_ = true;
    if (probeFor_ != config) {
      probes_.clear();
      probeFor_ = config;
    }
  }
  const Cleanup finish([this] {
    {
      std::lock_guard lock(mu_);
      probing_ = false;
      // A run that stops between marking an entrance and probing it leaves no row "measuring".
      for (auto& entry : probes_) entry.second.measuring = false;
    }
    changed();
  });

  const auto targets = xray::ProbeTargets(config).value_or(std::map<std::string, xray::ProbeTarget>{});
  std::vector<std::pair<std::string, xray::ProbeTarget>> queue;
  for (const Entrance& e : server->Entrances)
    if (const auto t = targets.find(e.ID); t != targets.end()) queue.emplace_back(e.ID, t->second);

  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto& [id, target] = queue[i];
    {
      std::lock_guard lock(mu_);
      const quv::Phase phase = phaseLocked(true);
      if (phase == kStarting || phase == kOn || probeFor_ != config) return;
      probes_[id].measuring = true;  // the previous delay stays on show meanwhile
    }
    if (ctx.Done()) return;
    changed();

    const ProbeResult result = probeOne(ctx, target);
    {
      std::lock_guard lock(mu_);
      if (probeFor_ == config) probes_[id] = probe{.measuring = false, .ms = result.ok ? result.ms : 0};
    }
    changed();

    // The gap lies between two probes; entrances without a target cost no wait.
    if (i + 1 < queue.size() && !Time->Wait(ctx, ProbeGap)) return;
  }
}

void Model::WatchCore(const Context& ctx) {
  if (Phase() != kOn) return;
  const auto reply = call(ctx, Request{.Op = "observatory"});
  if (!reply || !reply->OK) return;  // the last health data stays
  {
    std::lock_guard lock(mu_);
    health_ = reply->Observatory;
    picks_ = reply->Balancers;
  }
  changed();
}

const std::optional<xray::GamesRoute>& Model::gamesRouteLocked(const std::string& config) const {
  // The empty text's route is the empty one the cache starts with.
  if (config == routeFor_) return route_;
  routeFor_ = config;
  route_.reset();
  gamesOnly_.clear();
  regAvail_.clear();
  if (config.empty()) return route_;
  if (const auto decoded = xray::Decode(config)) {
    route_ = xray::FindGamesRoute(*decoded);
    gamesOnly_ = xray::GamesEntrances(*decoded);
    regAvail_ = RegionsAvailable(*decoded);
  }
  return route_;
}

}  // namespace quv
