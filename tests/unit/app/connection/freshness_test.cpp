/*
 * Drives one connection model on manual time against a scripted service and a scripted web, and
 * judges it by what it sent and what its snapshot shows. The tests cover keeping the setup fresh,
 * forgetting it, measuring the entrances' delays and reading the core's health. The usual order is
 * to script the answer, call the model, wait in Idle for its background tasks and then compare
 * counts with a baseline. An answer scripted after the call could come too late for a task already
 * begun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_dialer.hpp"
#include "model_rig.hpp"

namespace quv::test {
namespace {

// --- KeepFresh -------------------------------------------------------------------------------

class KeepFresh : public ModelRig {
 public:
  // Connected with configuration v1, which the service now runs.
  void ConnectWith(int version) {
    // AddOurs fetches once itself, so tests take their Fetches() baseline after this helper. The
    // connect accounts for one start, which is why Starts() is 1 from here on.
    AddOurs(gamesConfig(version));
    PollAs("off");
    service.Reply(withStatus("on"));
    model.Connect();
    Idle();
    ASSERT_EQ(model.Phase(), kOn);
  }
  // Counts what reached the transport, the client's repeated attempts included: a failed refresh
  // can add more than one, a successful one adds exactly one.
  std::size_t Fetches() const { return transport->Seen().size(); }
  std::size_t Starts() const {
    std::size_t n = 0;
    // The comparison adds 1 or 0, so polls and other requests in the same log do not disturb the
    // count.
    for (const Request& r : service.Requests()) n += r.Op == "start";
    return n;
  }
  void Run(bool hold) {
    service.Reply(withStatus("on"));  // for a restart, should one come
    model.KeepFresh(Context(), hold);
    Idle();
  }
};

// Refreshing and restarting are separate decisions: age decides the fetch, a difference from the
// running configuration decides the start. The steps below go through fresh, stale but equal,
// stale and changed, then fresh again.
TEST_F(KeepFresh, RefreshesWhenDueAndRestartsOnlyOntoAChange) {
  ConnectWith(1);
  const std::size_t fetches = Fetches();

  Run(false);  // not stale yet
  EXPECT_EQ(Fetches(), fetches);
  EXPECT_EQ(Starts(), 1u);

  // The scripted answer carries refresh_h 6, so this is one second past due. The web still serves
  // v1, as it repeats its last scripted body.
  time.Advance(6h + 1s);
  Run(false);  // stale, unchanged configuration: refreshed, not restarted
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Starts(), 1u);

  time.Advance(6h + 1s);
  Serve(serviceAnswer(gamesConfig(2)));
  Run(false);  // changed: restarted with the new configuration
  EXPECT_EQ(Fetches(), fetches + 2);
  EXPECT_EQ(Starts(), 2u);
  // The count alone would also pass if the service had been started again with v1.
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));
  EXPECT_EQ(model.Phase(), kOn);

  Run(false);  // nothing new
  EXPECT_EQ(Fetches(), fetches + 2);
  EXPECT_EQ(Starts(), 2u);
}

// The 600 s gap runs from the last try, whatever became of it. The setup stays stale after the
// failure, so the gap is all that holds back the next fetch: 599 s is too early, 599 + 2 = 601 s
// is enough.
TEST_F(KeepFresh, AFailedRefreshWaitsTheWholeGap) {
  ConnectWith(1);
  const std::size_t fetches = Fetches();
  time.Advance(7h);
  ServeFailure();
  Run(false);
  // A new baseline, since the number of attempts the client makes on a failure is not fixed here.
  const std::size_t afterFirst = Fetches();
  EXPECT_GT(afterFirst, fetches);  // tried (with the client's own attempts)

  time.Advance(599s);
  Run(false);
  EXPECT_EQ(Fetches(), afterFirst);  // within 600 s of the last try

  time.Advance(2s);
  Serve(serviceAnswer(gamesConfig(2)));
  Run(false);
  EXPECT_EQ(Fetches(), afterFirst + 1);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));
  EXPECT_EQ(model.Phase(), kOn);
}

TEST_F(KeepFresh, ASuccessfulRefreshAlsoWaitsTheGap) {
  ConnectWith(1);
  time.Advance(7h);
  Run(false);
  // Taken after the refresh, so the two runs below are measured against it: nothing at 599 s, one
  // more fetch at 601 s.
  const std::size_t fetches = Fetches();
  profile->MarkStale();  // stale again at once, as after an update
  time.Advance(599s);
  Run(false);
  EXPECT_EQ(Fetches(), fetches);
  time.Advance(2s);
  Run(false);
  EXPECT_EQ(Fetches(), fetches + 1);
}

// Hold delays only the restart, not the fetch that leads to it. While a restart is pending no
// further refresh is made, so the configuration waiting to run is not replaced under it.
TEST_F(KeepFresh, HoldKeepsTheRestartUntilTheFirstRunWithoutHold) {
  ConnectWith(1);
  const std::size_t fetches = Fetches();
  time.Advance(7h);
  Serve(serviceAnswer(gamesConfig(2)));
  Run(true);  // a game runs
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Starts(), 1u);

  time.Advance(7h);  // due again, but a restart is pending: no new refresh
  Serve(serviceAnswer(gamesConfig(3)));
  Run(true);
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Starts(), 1u);

  Run(false);  // the game ended
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Starts(), 2u);
  // The web has served v3 since before the last held run, so v2 here shows that the pending
  // restart went first and without a fetch.
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));

  Run(false);  // the refresh skipped while held is due now: it brings v3
  EXPECT_EQ(Fetches(), fetches + 2);
  EXPECT_EQ(Starts(), 3u);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(3));

  Run(false);  // nothing pending, nothing due
  EXPECT_EQ(Fetches(), fetches + 2);
  EXPECT_EQ(Starts(), 3u);
}

// A connect by the user already starts the stored configuration, so the restart held back before
// it has nothing left to do. Were it kept, the run at the end would interrupt the new connection
// with a third start.
TEST_F(KeepFresh, ConnectClearsAPendingRestart) {
  ConnectWith(1);
  time.Advance(7h);
  Serve(serviceAnswer(gamesConfig(2)));
  Run(true);
  ASSERT_EQ(Starts(), 1u);
  service.Reply(withStatus("on"));
  model.Connect();  // runs v2 now
  Idle();
  ASSERT_EQ(Starts(), 2u);
  Run(false);
  EXPECT_EQ(Starts(), 2u);
}

// No time passes here, so KeepFresh has no refresh of its own to make. It restarts because the
// stored configuration is v2 while the service runs v1, whoever fetched it.
TEST_F(KeepFresh, PicksUpARefreshMadeElsewhere) {
  ConnectWith(1);
  Serve(serviceAnswer(gamesConfig(2)));
  model.RefreshSetup();
  Idle();
  EXPECT_EQ(Starts(), 1u);  // the manual refresh restarts nothing itself
  EXPECT_EQ(model.Snapshot().Trouble, "");
  Run(false);
  EXPECT_EQ(Starts(), 2u);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));
}

// A configuration that could not be written (the file held open by another program) is neither
// run nor taken as fresh: the refresh comes again after the gap, and the restart with it.
TEST_F(KeepFresh, AConfigurationNotWrittenIsFetchedAgainAfterTheGap) {
  ConnectWith(1);
  const std::size_t fetches = Fetches();
  time.Advance(7h);
  Serve(serviceAnswer(gamesConfig(2)));
  {
    // Lives for this scope only: the fetch succeeds but its result cannot be stored. The profile
    // must go on answering v1, in step with what the service runs.
    WriteBlock block(dir.File("config.json"));
    Run(false);
  }
  EXPECT_EQ(Fetches(), fetches + 1);
  EXPECT_EQ(Starts(), 1u);
  EXPECT_EQ(profile->Config(), gamesConfig(1));

  // 601 s is past the gap but far short of the 6 h refresh period, so a second fetch can only mean
  // that the unwritten answer did not count as a refresh.
  time.Advance(601s);
  Run(false);
  EXPECT_EQ(Fetches(), fetches + 2);
  EXPECT_EQ(Starts(), 2u);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));
  EXPECT_EQ(Slurp(dir.File("config.json")), gamesConfig(2));
}

TEST_F(KeepFresh, DoesNothingWhenOffOrForKeys) {
  ConnectWith(1);
  service.Reply(withStatus("off"));
  model.Poll(Context());
  const std::size_t fetches = Fetches();
  // Far beyond the 6 h period and the 600 s gap, so only the phase can be what keeps the model
  // from fetching.
  time.Advance(100h);
  Run(false);
  EXPECT_EQ(Fetches(), fetches);

  // On again, but with pasted keys, which have no link to fetch from. The baseline from above
  // still holds because adding keys makes no fetch.
  AddKeys();
  PollAs("on");
  Run(false);
  EXPECT_EQ(Fetches(), fetches);
  EXPECT_EQ(Starts(), 1u);
}

TEST_F(KeepFresh, AFailedManualRefreshShowsItsError) {
  ConnectWith(1);
  ServeFailure();
  model.RefreshSetup();
  Idle();
  EXPECT_EQ(model.Snapshot().Trouble, kNoConnection.Text);
  // The same v1 again: a refresh that succeeds clears the error even when it brings no change.
  Serve(serviceAnswer(gamesConfig(1)));
  model.RefreshSetup();
  Idle();
  EXPECT_EQ(model.Snapshot().Trouble, "");
}

// --- ForgetSetup -----------------------------------------------------------------------------

using Forget = ModelRig;

// The cases run one after another on the same model and profile, so each also relies on
// ForgetSetup having cleared everything the case before it added. The service gets its "forget" in
// each of them, even with nothing set up.
TEST_F(Forget, OnlyOurSetupsSignTheCinemaOut) {
  struct Case {
    const char* name;
    std::function<void(ModelRig&)> add;
    bool ours;
  } cases[] = {
      {"our link", [](ModelRig& r) { r.AddOurs(); }, true},
      {"our link, remembered only", [](ModelRig& r) { r.model.Add(kOurLink, true); }, true},
      {"pasted keys", [](ModelRig& r) { r.AddKeys(); }, false},
      {"nothing", [](ModelRig&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int signedOut = 0;
    model.OnForgotOurs = [&] { ++signedOut; };
    c.add(*this);
    PollAs("on");
    service.Fail();  // best-effort: the local setup goes all the same
    model.ForgetSetup();
    EXPECT_EQ(signedOut, c.ours ? 1 : 0);
    EXPECT_EQ(service.Requests().back().Op, "forget");
    EXPECT_FALSE(profile->HasLink());
    EXPECT_EQ(profile->Config(), "");
    EXPECT_FALSE(profile->Server().has_value());
    const View v = model.Snapshot();
    EXPECT_EQ(v.Phase, kNoSetup);
    EXPECT_EQ(v.Orb, "off");
    EXPECT_TRUE(model.NeedsSetup());
  }
}

// A ForgetSetup that lands after a refresh found its link still current, before the refresh
// applies its answer: the forget stands.
TEST_F(Forget, ARefreshPastItsCheckBringsNothingBack) {
  // The race is laid out by hand in three steps: the refresh is stopped at its fetch, then at its
  // link check, and ForgetSetup runs to its end while it waits there. Only then may the refresh go
  // on with an answer that is out of date.
  AddOurs(gamesConfig(1));
  PollAs("on");
  Serve(serviceAnswer(gamesConfig(2)));
  const Gate gate = HoldFetches();
  model.RefreshSetup();
  ASSERT_TRUE(gate.arrived.WaitFor(20s)) << "the refresh did not fetch";
  // Only later fetches pass freely now. The one already waiting holds its own copy of the gate and
  // stays until open fires.
  StopHolding();
  // After the fetch, the refresh reads the link once more to see that it is still current; it
  // is held right after that read.
  const Signal checked, forgotten;
  // Set only once the fetch has arrived, so the reads before it do not count. The flag lets just
  // the first read block; ForgetSetup's own reads must pass or it would wait for itself. It is
  // shared because copies of the function must see the same flag.
  secrets.OnRead([=, once = std::make_shared<std::atomic<bool>>(true)](std::string_view) {
    if (once->exchange(false)) {
      checked.Fire();
      forgotten.WaitFor(20s);
    }
  });
  gate.open.Fire();
  // Kept for later instead of asserted here: leaving the test now would skip firing forgotten and
  // removing the hook.
  const bool landed = checked.WaitFor(20s);
  service.Reply(Response{.OK = true});
  model.ForgetSetup();
  forgotten.Fire();
  Idle();
  secrets.OnRead(nullptr);
  ASSERT_TRUE(landed) << "the refresh did not check its link";
  EXPECT_FALSE(profile->HasLink());
  EXPECT_EQ(profile->Config(), "");
  EXPECT_FALSE(profile->Server().has_value());
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(dir.File("config.json"))));
  // The title that the served answer carries; finding it would mean the refresh wrote its profile
  // back after the forget.
  EXPECT_FALSE(Slurp(dir.File("profile.json")).contains("Семья"));
  EXPECT_TRUE(model.NeedsSetup());
  EXPECT_EQ(model.Phase(), kNoSetup);
}

// --- PingAll ---------------------------------------------------------------------------------

class PingAll : public ModelRig {
 public:
  // Replaces the network probe by one that notes its target and takes its result from next, front
  // first. With next empty an entrance answers in 42 ms.
  void SetUp() override {
    ModelRig::SetUp();
    model.Probe = [this](const Context&, const xray::ProbeTarget& t) {
      std::function<void()> during;
      ProbeResult result;
      {
        std::lock_guard lock(probeMu);
        probed.push_back(t);
        result = next.empty() ? ProbeResult{42, true} : next.front();
        if (!next.empty()) next.erase(next.begin());
        // Copied under the lock but run outside it: the hook calls back into the model, and should
        // that lead to another probe, it would block on probeMu.
        during = duringProbe;
      }
      if (during) during();
      return result;
    };
  }
  // The waits asked of the manual clock, so pauses are checked exactly without real time passing.
  std::vector<Clock::duration> Gaps() const { return time.Waits(); }

  std::mutex probeMu;
  std::vector<xray::ProbeTarget> probed;
  std::vector<ProbeResult> next;
  std::function<void()> duringProbe;
};

TEST_F(PingAll, MeasuresEveryEntranceInOrderWithTheGapBetween) {
  AddOurs();
  PollAs("off");
  next = {{120, true}, {0, false}, {35, true}};
  model.PingAll(Context());
  // Address, port and TLS server name come from the outbound each entrance belongs to; only the
  // second has a server name. Three probes make two waits, as none follows the last.
  EXPECT_EQ(probed, (std::vector<xray::ProbeTarget>{{"10.0.0.1", 443, ""},
                                                    {"10.0.0.2", 8443, "nl.example"},
                                                    {"10.0.0.3", 443, ""}}));
  EXPECT_EQ(Gaps(), (std::vector<Clock::duration>{450ms, 450ms}));
  const View v = model.Snapshot();
  ASSERT_EQ(v.Entrances.size(), 3u);
  EXPECT_EQ(v.Entrances[0].Ms, 120);
  EXPECT_FALSE(v.Entrances[0].Silent);
  EXPECT_TRUE(v.Entrances[1].Silent);
  EXPECT_EQ(v.Entrances[1].Ms, 0);
  EXPECT_EQ(v.Entrances[2].Ms, 35);
}

TEST_F(PingAll, AnEntranceWithoutTargetCostsNoWait) {
  // The middle entrance's outbound has no endpoint.
  std::string config = gamesConfig();
  const std::string nl = R"({"vnext":[{"address":"10.0.0.2","port":8443}]})";
  // Takes the address out of the nl-1 outbound and leaves the rest valid. Its row must then show
  // no result at all, which differs from Silent, the mark of a probe that failed.
  config.replace(config.find(nl), nl.size(), R"({"vnext":[{"port":8443}]})");
  AddOurs(config);
  PollAs("failed");
  model.PingAll(Context());
  EXPECT_EQ(probed.size(), 2u);
  EXPECT_EQ(Gaps(), std::vector<Clock::duration>{450ms});
  const View v = model.Snapshot();
  EXPECT_EQ(v.Entrances[0].Ms, 42);
  EXPECT_FALSE(v.Entrances[1].Silent || v.Entrances[1].Measuring || v.Entrances[1].Ms);
  EXPECT_EQ(v.Entrances[2].Ms, 42);
}

TEST_F(PingAll, AGapOfItsOwnIsUsed) {
  AddOurs();
  PollAs("off");
  model.ProbeGap = 2s;
  model.PingAll(Context());
  EXPECT_EQ(Gaps(), (std::vector<Clock::duration>{2s, 2s}));
}

TEST_F(PingAll, StopsAtOnceWhenTheUserConnects) {
  AddOurs();
  PollAs("off");
  // Connects from within the first probe, so the phase changes while a measurement is under way.
  duringProbe = [this] {
    service.Reply(withStatus("starting"));
    model.Connect();
  };
  model.PingAll(Context());
  Idle();
  EXPECT_EQ(probed.size(), 1u);
  EXPECT_EQ(Gaps().size(), 1u);  // the wait after the first, then the phase check stops it
  // The measurement ended: a later one may run (once off again).
  PollAs("off");
  duringProbe = nullptr;
  model.PingAll(Context());
  // One probe from the stopped measurement and three from a whole one.
  EXPECT_EQ(probed.size(), 4u);
}

TEST_F(PingAll, StopsWhenItsContextEnds) {
  AddOurs();
  PollAs("off");
  const Context ctx = Context().WithCancel();
  duringProbe = [ctx] { ctx.Cancel(); };
  model.PingAll(ctx);
  EXPECT_EQ(probed.size(), 1u);
  // Unlike a connect, a cancelled context ends the measurement without even the one wait.
  EXPECT_TRUE(Gaps().empty());
  EXPECT_FALSE(model.Snapshot().Entrances[1].Measuring);

  // A context that has ended already: nothing is probed and no row is left measuring.
  const Context ended = Context().WithCancel();
  ended.Cancel();
  model.PingAll(ended);
  EXPECT_EQ(probed.size(), 1u);
  for (const EntryView& row : model.Snapshot().Entrances) EXPECT_FALSE(row.Measuring) << row.ID;
}

TEST_F(PingAll, MeasuresOnlyWhileOffOrFailed) {
  AddOurs();
  for (const char* state : {"on", "starting"}) {
    PollAs(state);
    model.PingAll(Context());
  }
  // A poll the service does not answer leads to a phase that is not measured either.
  service.Fail();
  model.Poll(Context());
  model.PingAll(Context());
  EXPECT_TRUE(probed.empty());
}

TEST_F(PingAll, ARunningMeasurementShowsThePreviousDelay) {
  AddOurs();
  PollAs("off");
  model.PingAll(Context());  // 42 ms each
  std::vector<EntryView> seen;
  duringProbe = [&] {
    // Keeps the first probe's view only, when the first row is being measured and the others still
    // wait their turn.
    if (seen.empty()) seen = model.Snapshot().Entrances;
  };
  next = {{0, false}};
  model.PingAll(Context());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].Measuring);
  EXPECT_EQ(seen[0].Ms, 42);
  EXPECT_FALSE(seen[1].Measuring);
  const View v = model.Snapshot();
  EXPECT_TRUE(v.Entrances[0].Silent);
  EXPECT_FALSE(v.Entrances[0].Measuring);
}

TEST_F(PingAll, ResultsBelongToTheirConfiguration) {
  AddOurs(gamesConfig(1));
  PollAs("off");
  model.PingAll(Context());
  EXPECT_EQ(model.Snapshot().Entrances[0].Ms, 42);
  Serve(serviceAnswer(gamesConfig(2)));
  // Same entrances under a new version: delays measured with v1 must not be shown for v2.
  ASSERT_TRUE(profile->Add(Context(), kOurLink).has_value());
  const View v = model.Snapshot();
  EXPECT_EQ(v.Entrances[0].Ms, 0);
  EXPECT_FALSE(v.Entrances[0].Silent);
}

// The default probe: the Dialer with a 4 s limit per entrance.
TEST_F(PingAll, TheDefaultProbeDialsEachTargetWithinFourSeconds) {
  model.Probe = nullptr;
  test::FakeDialer dialer;  // nothing resolves: the targets are addresses
  dialer.Script("10.0.0.3:443", {.refuses = true});
  model.Dialer = &dialer;
  AddOurs();
  PollAs("off");
  model.PingAll(Context());
  EXPECT_EQ(dialer.Dialled(), (std::vector<std::string>{"10.0.0.1:443", "10.0.0.2:8443", "10.0.0.3:443"}));
  std::vector<std::string> names;
  for (const auto& h : dialer.Handshakes()) names.push_back(h.serverName);
  // Only nl-1 uses TLS, so the other two targets are dialled without a handshake.
  EXPECT_EQ(names, std::vector<std::string>{"nl.example"});
  const auto limits = dialer.DialLimits();
  EXPECT_EQ(limits.size(), 3u);
  for (const auto left : limits) {
    // The limit is read at the dial, a little after it was set, hence a range below 4 s.
    EXPECT_LE(left, 4s);
    EXPECT_GT(left, 3s);
  }
  const View v = model.Snapshot();
  // A fake dial may take less than a millisecond but must not read 0, which the rows show when
  // there is no delay.
  EXPECT_GE(v.Entrances[0].Ms, 1);
  EXPECT_GE(v.Entrances[1].Ms, 1);
  EXPECT_TRUE(v.Entrances[2].Silent);

  model.Dialer = nullptr;  // nothing to probe with: every probe fails
  model.PingAll(Context());
  EXPECT_TRUE(model.Snapshot().Entrances[0].Silent);
}

// --- WatchCore -------------------------------------------------------------------------------

using WatchCore = ModelRig;

TEST_F(WatchCore, KeepsTheLastDataWhenTheCoreDoesNotAnswer) {
  AddOurs();
  model.WatchCore(Context());  // not on: not asked
  EXPECT_TRUE(service.Requests().empty());
  PollAs("on");
  // de-1 has both Ms 90 and Rtt 80, and its row shows 80: Rtt is preferred. nl-1 is not alive and
  // turns Silent.
  service.Reply(Response{.OK = true,
                         .Observatory = {{"de-1", Health{.Alive = true, .Ms = 90, .Tried = 3, .Rtt = 80, .Loss = 0.25}},
                                         {"nl-1", Health{.Alive = false, .Tried = 2}}},
                         .Balancers = {{"games", "g-eu"}}});
  model.WatchCore(Context());
  const auto rows = [&] { return model.Snapshot().Entrances; };
  EXPECT_EQ(rows()[0].Ms, 80);
  EXPECT_EQ(rows()[0].Loss, 0.25);
  EXPECT_TRUE(rows()[1].Silent);

  service.Fail();
  model.WatchCore(Context());
  EXPECT_EQ(rows()[0].Ms, 80);
  // Differs from the failure above in that an answer does come, but one that is not OK; the old
  // data stays in both cases.
  service.Reply(Response{.OK = false, .Error = "core is restarting"});
  model.WatchCore(Context());
  EXPECT_EQ(rows()[0].Ms, 80);

  PollAs("off");  // health goes when the connection does
  PollAs("on");
  EXPECT_EQ(rows()[0].Ms, 0);
}

}  // namespace
}  // namespace quv::test
