/*
 * Drives the connection model through scripted service replies, scripted fetches and manual time,
 * then compares its phase, its view and the requests it sent. Tests mostly follow one path: set up
 * a profile, poll to reach a phase, queue the reply, trigger the event, wait with Idle, then
 * assert. Queued replies are used up in order, so one must be queued before the call that takes
 * it. Connects, restarts and adds go on in the background. Where the interleaving matters, a
 * signal holds a start, a fetch or a settings hook until the test has made its competing call.
 */
#include "app/connection/model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>

#include "base/files.hpp"
#include "model_rig.hpp"

namespace quv::test {
namespace {

// --- The phase table ---------------------------------------------------------------------------

struct PhaseRow {
  // Also becomes the test's name through rowName, which drops punctuation and spaces, so two rows
  // must still differ in their letters and digits.
  const char* name;
  std::function<void(ModelRig&)> given;  // state before the event
  std::function<void(ModelRig&)> when;   // the event (replies scripted here)
  const char* phase;                     // the phase afterwards
  std::string trouble;                   // the view's trouble afterwards
  // Compared exactly and in order. An empty list therefore asserts that the event sent nothing at
  // all, and requests made by given don't count.
  std::vector<std::string> ops;          // requests the event sent
};

// The reply is deliberately marked not OK and carries an error text. Rows using it still expect
// kOff with no trouble, which shows that a stop is judged by the status it brings back, not by OK
// or Error.
Response stopReply(const std::string& state) {
  return Response{.OK = false, .Error = "ignored", .Status = Status{.State = state}};
}

// A row that reaches its phase through PollAs in given uses up that reply there, so when starts
// with an empty queue and scripts its own. Rows whose event runs in the background call Idle
// themselves; PhaseTable idles once more after each event.
const PhaseRow kPhaseRows[] = {
    {"PollFailed", [](ModelRig& r) { r.AddOurs(); r.PollAs("on"); },
     [](ModelRig& r) { r.service.Fail(); r.model.Poll(Context()); }, kNoService,
     "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
     {"status"}},
    {"PollWithoutStatus", [](ModelRig& r) { r.AddOurs(); },
     [](ModelRig& r) { r.service.Reply(Response{.OK = true}); r.model.Poll(Context()); },
     kNoService,
     "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
     {"status"}},
    {"PollOn", [](ModelRig& r) { r.AddOurs(); }, [](ModelRig& r) { r.PollAs("on"); }, kOn, "",
     {"status"}},
    {"PollStarting", [](ModelRig& r) { r.AddOurs(); }, [](ModelRig& r) { r.PollAs("starting"); },
     kStarting, "", {"status"}},
    {"PollFailedState", [](ModelRig& r) { r.AddOurs(); }, [](ModelRig& r) { r.PollAs("failed"); },
     kFailed, "", {"status"}},
    {"PollOtherWordWithSetup", [](ModelRig& r) { r.AddOurs(); },
     [](ModelRig& r) { r.PollAs("paused"); }, kOff, "", {"status"}},
    {"PollOffWithoutSetup", [](ModelRig&) {}, [](ModelRig& r) { r.PollAs("off"); }, kNoSetup, "",
     {"status"}},
    {"ConnectWithoutSetup", [](ModelRig& r) { r.PollAs("off"); },
     [](ModelRig& r) { r.model.Connect(); }, kNoSetup, "", {}},
    {"ToggleConnects", [](ModelRig& r) { r.AddOurs(); r.PollAs("off"); },
     [](ModelRig& r) { r.service.Reply(ModelRig::withStatus("on")); r.model.Toggle(); r.Idle(); },
     kOn, "", {"start"}},
    {"ToggleConnectsFromFailed", [](ModelRig& r) { r.AddOurs(); r.PollAs("failed"); },
     [](ModelRig& r) { r.service.Reply(ModelRig::withStatus("starting")); r.model.Toggle(); r.Idle(); },
     kStarting, "", {"start"}},
    {"ToggleInNoSetupDoesNothing", [](ModelRig& r) { r.PollAs("off"); },
     [](ModelRig& r) { r.model.Toggle(); r.Idle(); }, kNoSetup, "", {}},
    {"ToggleInNoServiceDoesNothing", [](ModelRig& r) { r.AddOurs(); r.service.Fail(); r.model.Poll(Context()); },
     [](ModelRig& r) { r.model.Toggle(); r.Idle(); }, kNoService,
     "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
     {}},
    {"RefreshFailsWithoutConfig",
     [](ModelRig& r) { r.model.Add(kOurLink, true); r.PollAs("off"); },
     [](ModelRig& r) { r.ServeFailure(); r.model.Connect(); r.Idle(); }, kFailed,
     kNoConnection.Text, {}},
    {"RefreshGivesNoConfig: the profile's message",
     [](ModelRig& r) { r.model.Add(kOurLink, true); r.PollAs("off"); },
     [](ModelRig& r) {
       // The extra text is spliced into the answer's JSON object, so it has to begin with a comma.
       // The empty configuration leaves out the "xray" member, which gives a fetch that succeeds
       // but has nothing to start with.
       r.Serve(serviceAnswer("", R"(,"msg":"Подписка закончилась. Продли её в кабинете.")"));
       r.model.Connect();
       r.Idle();
     },
     kFailed, "Подписка закончилась. Продли её в кабинете.", {}},
    {"RefreshGivesNoConfig: the standing note",
     [](ModelRig& r) { r.model.Add(kOurLink, true); r.PollAs("off"); },
     [](ModelRig& r) { r.Serve(serviceAnswer("")); r.model.Connect(); r.Idle(); }, kFailed,
     kSetupNotWorking, {}},
    {"StartCallFails", [](ModelRig& r) { r.AddOurs(); r.PollAs("off"); },
     [](ModelRig& r) { r.service.Fail(); r.model.Connect(); r.Idle(); }, kNoService,
     "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
     {"start"}},
    {"StartOkWithoutStatusKeepsStarting", [](ModelRig& r) { r.AddOurs(); r.PollAs("off"); },
     [](ModelRig& r) { r.service.Reply(Response{.OK = true}); r.model.Connect(); r.Idle(); },
     kStarting, "", {"start"}},
    {"StartRefused", [](ModelRig& r) { r.AddOurs(); r.PollAs("off"); },
     [](ModelRig& r) {
       // A refusal differs from silence: the service did answer, so the phase is kFailed with its
       // own sentence as the trouble, where StartCallFails ends in kNoService.
       r.service.Reply(Response{.OK = false, .Error = "Порт занят другой программой"});
       r.model.Connect();
       r.Idle();
     },
     kFailed, "Порт занят другой программой", {"start"}},
    {"DisconnectFromOn", [](ModelRig& r) { r.AddOurs(); r.PollAs("on"); },
     [](ModelRig& r) { r.service.Reply(stopReply("off")); r.model.Toggle(); }, kOff, "",
     {"stop"}},
    {"DisconnectFromStarting", [](ModelRig& r) { r.AddOurs(); r.PollAs("starting"); },
     [](ModelRig& r) { r.service.Reply(stopReply("stopped")); r.model.Toggle(); }, kOff, "",
     {"stop"}},
    {"DisconnectUnanswered", [](ModelRig& r) { r.AddOurs(); r.PollAs("on"); },
     [](ModelRig& r) { r.service.Fail(); r.model.Toggle(); }, kNoService,
     "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
     {"stop"}},
    {"ChooseRestartsWhenOn", [](ModelRig& r) { r.AddOurs(); r.PollAs("on"); },
     [](ModelRig& r) { r.service.Reply(ModelRig::withStatus("on")); r.model.Choose("nl-1"); r.Idle(); },
     kOn, "", {"start"}},
    {"ChooseWhileOffWaitsForTheNextConnect", [](ModelRig& r) { r.AddOurs(); r.PollAs("off"); },
     [](ModelRig& r) { r.model.Choose("nl-1"); r.Idle(); }, kOff, "", {}},
    {"AddFixesNoSetup", [](ModelRig& r) { r.PollAs("off"); },
     [](ModelRig& r) {
       // No status poll follows the add, so the move from kNoSetup to kOff has to come from the
       // add itself.
       r.Serve(serviceAnswer(gamesConfig()));
       r.model.Add(kOurLink, false);
       r.Idle();
     },
     kOff, "", {}},
    {"RememberFixesNoSetup", [](ModelRig& r) { r.PollAs("off"); },
     [](ModelRig& r) { r.model.Add(kOurLink, true); }, kOff, "", {}},
    {"ForgetFromOn", [](ModelRig& r) { r.AddOurs(); r.PollAs("on"); },
     [](ModelRig& r) { r.service.Reply(Response{.OK = true}); r.model.ForgetSetup(); }, kNoSetup,
     "", {"forget"}},
};

// Inheriting the rig gives each row a fresh model, profile folder and reply queue, so rows can't
// influence one another and may run in any order.
class PhaseTable : public ModelRig, public ::testing::WithParamInterface<PhaseRow> {};

// Runs one row: prepare, settle, note how many requests exist, fire the event, settle again, then
// compare the outcome.
TEST_P(PhaseTable, Row) {
  const PhaseRow& row = GetParam();
  row.given(*this);
  Idle();
  // Taken after the first Idle, so a background task begun by given can't slip its request into
  // the event's list. If given sent one "status" and the event one "start", before is 1 and only
  // "start" is compared.
  const std::size_t before = service.Requests().size();
  row.when(*this);
  Idle();
  EXPECT_EQ(model.Phase(), row.phase);
  const View v = model.Snapshot();
  EXPECT_EQ(v.Phase, row.phase);
  EXPECT_EQ(v.Trouble, row.trouble);
  const auto ops = Ops();
  EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()),
            row.ops);
}

// GoogleTest accepts only letters, digits and underscores in parameter names.
// "RefreshGivesNoConfig: the standing note" becomes "RefreshGivesNoConfigthestandingnote". The
// cast to unsigned char is needed because isalnum is undefined for negative char values.
std::string rowName(const ::testing::TestParamInfo<PhaseRow>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Model, PhaseTable, ::testing::ValuesIn(kPhaseRows), rowName);

// --- Connecting ------------------------------------------------------------------------------

using ModelConnect = ModelRig;

// Compares the request as a whole, so a field that is dropped or filled from the wrong source
// fails here. Settings, both hooks and the pin are given values that differ from the defaults or
// from empty.
TEST_F(ModelConnect, SendsTheWholeStartRequest) {
  AddOurs();
  // The first argument is the keep-on setting, the second turns games off; they come back as
  // KeepOn and NoGames in the request.
  model.InitSettings(true, true);
  model.MyGames = [] { return std::vector<std::string>{"mygame.exe"}; };
  model.Regions = [] {
    return std::map<std::string, std::vector<std::string>>{{"eu", {"cs2.exe"}}};
  };
  profile->SetPinned("nl-1");
  PollAs("off");
  service.Reply(withStatus("starting"));
  model.Toggle();
  // Checked before Idle. The scripted reply also says "starting", so the check holds whether or
  // not the background start has been answered by now.
  EXPECT_EQ(model.Phase(), kStarting);
  Idle();
  const auto sent = service.Requests().back();
  EXPECT_EQ(sent, (Request{.Op = "start",
                           .Config = gamesConfig(),
                           .Pinned = "nl-1",
                           .NoGames = true,
                           .MyGames = {"mygame.exe"},
                           .Regions = {{"eu", {"cs2.exe"}}},
                           .KeepOn = true}));
}

TEST_F(ModelConnect, RefreshesAStaleProfileFirst) {
  AddOurs(gamesConfig(1));
  // The scripted service asks for a refresh every 6 hours, so one second more makes the profile
  // stale. Time is manual: nothing expires unless a test advances it.
  time.Advance(6h + 1s);
  Serve(serviceAnswer(gamesConfig(2)));
  PollAs("off");
  service.Reply(withStatus("on"));
  model.Connect();
  Idle();
  // One fetch by AddOurs and one by the connect. The version number in the configuration then
  // proves that the start used the second answer.
  EXPECT_EQ(transport->Seen().size(), 2u);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(2));
  EXPECT_EQ(model.Phase(), kOn);
}

TEST_F(ModelConnect, AFreshProfileIsNotFetchedAgain) {
  AddOurs(gamesConfig(1));
  // Five hours is inside the 6-hour refresh period, so the single fetch counted below is the one
  // AddOurs made.
  time.Advance(5h);
  PollAs("off");
  service.Reply(withStatus("on"));
  model.Connect();
  Idle();
  EXPECT_EQ(transport->Seen().size(), 1u);
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(1));
}

TEST_F(ModelConnect, KeepsTheOldConfigurationWhenTheRefreshFails) {
  AddOurs(gamesConfig(1));
  time.Advance(7h);
  ServeFailure();
  PollAs("off");
  service.Reply(withStatus("on"));
  model.Connect();
  Idle();
  // Asks only that a refresh was attempted, and leaves open how many tries a failing fetch makes.
  // Without this check the test would also pass if the connect had skipped the refresh.
  EXPECT_GT(transport->Seen().size(), 1u);
  EXPECT_EQ(service.Requests().back().Op, "start");
  EXPECT_EQ(service.Requests().back().Config, gamesConfig(1));
  EXPECT_EQ(model.Phase(), kOn);
  EXPECT_EQ(model.Snapshot().Trouble, "");
}

// A service whose "start" waits until the test lets it answer.
struct HeldStart {
  // arrived tells the test that a start reached the service; release lets it go on. The wrapper
  // captures copies, so this relies on copies of a Signal sharing one state.
  Signal arrived, release;
  Service Wrap(Service inner) {
    return [inner, arrived = arrived, release = release](const Context& ctx, const Request& r) {
      if (r.Op == "start") {
        arrived.Fire();
        release.Wait(ctx);
      }
      // The inner service is called only after the wait, so a held start takes its scripted reply
      // when it is released, not when it arrives. Requests sent meanwhile take the earlier
      // replies.
      return inner(ctx, r);
    };
  }
};

// While a connect is under way the service may still report "off". That poll must not throw the
// phase back, or the button would flicker to off in the middle of connecting.
TEST_F(ModelConnect, PreparingHoldsStartingAgainstAnOffPoll) {
  AddOurs();
  HeldStart held;
  // Wrapped before the connect, so that its start goes through the hold. Other requests, such as
  // the polls, pass straight through.
  model.Svc = held.Wrap(service.AsService());
  PollAs("off");
  service.Reply(withStatus("off"));  // the poll below
  service.Reply(withStatus("on"));   // the start's answer
  model.Connect();
  model.Poll(Context());
  EXPECT_EQ(model.Phase(), kStarting);
  EXPECT_EQ(model.Snapshot().Orb, "busy");
  held.release.Fire();
  Idle();
  EXPECT_EQ(model.Phase(), kOn);
}

// Here the start had already reached the service before the user's stop, so its late answer is
// real news: the service says it is on, and the phase follows. Compare the tests below, where the
// start has not been sent yet when the stop comes.
TEST_F(ModelConnect, AStartAnsweringAfterADisconnectStillSetsThePhase) {
  AddOurs();
  HeldStart held;
  model.Svc = held.Wrap(service.AsService());
  PollAs("off");
  model.Connect();
  // The stop is answered first (the start still waits); the start's answer comes last.
  ASSERT_TRUE(held.arrived.WaitFor(20s));
  // Scripted only once the start is known to be waiting; the "on" for the start is added after the
  // stop has used this one. Queuing both in the other order would swap the answers.
  service.Reply(stopReply("off"));
  model.Disconnect();
  // Checked without Idle, which would wait for the start that is still held.
  EXPECT_EQ(model.Phase(), kOff);
  service.Reply(withStatus("on"));
  held.release.Fire();
  Idle();
  EXPECT_EQ(model.Phase(), kOn);
  service.Reply(withStatus("off"));
  model.Poll(Context());  // not preparing any more: the poll moves the phase
  EXPECT_EQ(model.Phase(), kOff);
}

// The user stops a connect while its stale setup is still being fetched: no "start" follows.
TEST_F(ModelConnect, AStopDuringTheRefreshIsNotUndoneByTheConnect) {
  for (const bool forget : {false, true}) {
    SCOPED_TRACE(forget ? "forget" : "disconnect");
    // Clears the setup left by the previous pass, so AddOurs begins from an empty profile both
    // times.
    profile->Forget();
    AddOurs(gamesConfig(1));
    time.Advance(7h);
    Serve(serviceAnswer(gamesConfig(2)));
    PollAs("off");
    // Closed only after AddOurs, which fetches on this thread and would otherwise sit at the gate
    // until its 30-second limit.
    const Gate gate = HoldFetches();
    model.Connect();
    ASSERT_TRUE(gate.arrived.WaitFor(20s)) << "the connect did not refresh";
    if (forget) {
      // No reply is scripted for the forget, so the kNoSetup expected below does not depend on the
      // service answering it.
      model.ForgetSetup();
    } else {
      service.Reply(stopReply("off"));
      model.Disconnect();
    }
    gate.open.Fire();
    Idle();
    StopHolding();
    // The request list covers both passes, so a start sent late in the first pass would be caught
    // in the second as well.
    for (const Request& r : service.Requests()) EXPECT_NE(r.Op, "start");
    EXPECT_EQ(model.Phase(), forget ? kNoSetup : kOff);
    if (forget) {  // the fetch that ended after the forget brought nothing back
      EXPECT_FALSE(profile->Server().has_value());
      EXPECT_EQ(profile->Config(), "");
    }
    // Nothing is left "preparing": the next poll moves the phase again.
    PollAs("on");
    EXPECT_EQ(model.Phase(), kOn);
    PollAs("off");
  }
}

// A connect or restart begun before the user's stop sends no "start" after it, also when the stop
// lands while the task asks the my-games or the regions hook for the request.
struct TaskRow {
  const char* name;
  // A state word for PollAs, not a phase constant. Restarts need "on", because a choice made while
  // off sends nothing; Connect begins from "off".
  const char* phase;                     // the phase the task begins in
  std::function<void(ModelRig&)> begin;  // begins the task; it runs on in the background
  // Across the rows both hooks get held, so the stop is tested at either point where the request
  // is being put together.
  bool regions;                          // the regions hook is held, else the my-games hook
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// in place of the struct's raw bytes.
void PrintTo(const TaskRow& row, std::ostream* os) { *os << row.name; }

const TaskRow kTaskRows[] = {
    {"Connect", "off", [](ModelRig& r) { r.model.Connect(); }, false},
    {"Choose", "on", [](ModelRig& r) { r.model.Choose("nl-1"); }, true},
    {"SetGames", "on", [](ModelRig& r) { r.model.SetGames(false); }, false},
    {"KeepFresh", "on",
     [](ModelRig& r) {
       // Seven hours is past the 6-hour refresh period, and the served configuration has a new
       // version. Both are needed: the fetch happens because of the first, the restart because of
       // the second.
       r.time.Advance(7h);
       r.Serve(serviceAnswer(gamesConfig(2)));
       r.model.KeepFresh(Context(), false);  // refreshed: a restart onto the new configuration
     },
     true},
};

// Pairs each task row with both ways of stopping: false disconnects, true forgets the setup. Four
// rows give eight tests.
class StopAfterTask : public ModelRig,
                      public ::testing::WithParamInterface<std::tuple<TaskRow, bool>> {};

// The task is stopped in its narrowest window: it has decided to start and is collecting the
// request, but has not sent it. The model has to look again after the hooks return, or a start
// would follow the stop.
TEST_P(StopAfterTask, NoStartFollowsTheStop) {
  const auto& [row, forget] = GetParam();
  AddOurs();
  PollAs(row.phase);
  const Signal asked, release;
  // Shared by the copies of holdOnce inside the two hooks. exchange(false) returns true for the
  // first caller only, so a later call to the hook passes through without waiting.
  const auto hold = std::make_shared<std::atomic<bool>>(true);
  const auto holdOnce = [=] {
    if (hold->exchange(false)) {
      asked.Fire();
      // Bounded, so a test that goes wrong still lets the task end rather than hanging the run.
      release.WaitFor(20s);
    }
  };
  model.MyGames = [=, held = !row.regions] {
    if (held) holdOnce();
    return std::vector<std::string>{"mygame.exe"};
  };
  model.Regions = [=, held = row.regions] {
    if (held) holdOnce();
    return std::map<std::string, std::vector<std::string>>{};
  };
  const std::size_t before = service.Requests().size();
  row.begin(*this);
  // Kept in a variable and asserted after the release. An assertion here would return at once and
  // leave the task waiting in the hook while the test is torn down.
  const bool held = asked.WaitFor(20s);
  if (forget) {
    service.Reply(Response{.OK = true});
    model.ForgetSetup();
  } else {
    service.Reply(stopReply("off"));
    model.Disconnect();
  }
  release.Fire();
  Idle();
  ASSERT_TRUE(held) << "the task never asked the hook";
  const auto ops = Ops();
  // Exactly one request is allowed after the task began, the stop or the forget. This also rules
  // out a start sent before the stop.
  EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()),
            std::vector<std::string>{forget ? "forget" : "stop"});
  EXPECT_EQ(model.Phase(), forget ? kNoSetup : kOff);
}

INSTANTIATE_TEST_SUITE_P(Model, StopAfterTask,
                         ::testing::Combine(::testing::ValuesIn(kTaskRows), ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as "ConnectThenForget" and
                           // "KeepFreshThenDisconnect".
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "ThenForget" : "ThenDisconnect");
                         });

// When the last status names a waiting update, the connect offers its complete start request to
// UpdateFirst. If the hook accepts, the model sends no start and stays in kStarting with the
// updating word.
TEST_F(ModelConnect, UpdateFirstTakesOverTheConnect) {
  AddOurs();
  model.InitSettings(true, false);
  service.Reply(Response{.OK = true, .Status = Status{.State = "off", .Update = "1.0.17"}});
  model.Poll(Context());
  std::vector<Request> handed;
  model.UpdateFirst = [&](const Context&, const Request& r) -> std::expected<void, std::string> {
    // The hook runs in the connect's background task, so handed is read only after Idle.
    handed.push_back(r);
    return {};
  };
  model.Connect();
  Idle();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].Op, "start");
  EXPECT_EQ(handed[0].Config, gamesConfig());
  EXPECT_TRUE(handed[0].KeepOn);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"status"}));  // no "start" of our own
  const View v = model.Snapshot();
  EXPECT_EQ(v.Phase, kStarting);
  EXPECT_EQ(v.Word, "Обновляю Quv");
  EXPECT_EQ(v.Update, "1.0.17");
}

// An error from UpdateFirst means the update won't happen now. The connect must then send its own
// start, and the word goes back to the ordinary connecting one.
TEST_F(ModelConnect, ARefusedUpdateLetsTheConnectGoOn) {
  AddOurs();
  service.Reply(Response{.OK = true, .Status = Status{.State = "off", .Update = "1.0.17"}});
  model.Poll(Context());
  int asked = 0;
  model.UpdateFirst = [&](const Context&, const Request&) -> std::expected<void, std::string> {
    ++asked;
    return std::unexpected("a game runs");
  };
  service.Reply(withStatus("starting"));
  model.Connect();
  Idle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"status", "start"}));
  const View v = model.Snapshot();
  EXPECT_EQ(v.Word, "Подключаю");
}

// The hook is set and would accept, yet is not asked, because the polled status carries no Update.
TEST_F(ModelConnect, NoUpdateHookOrNoUpdateMeansAPlainStart) {
  AddOurs();
  int asked = 0;
  model.UpdateFirst = [&](const Context&, const Request&) -> std::expected<void, std::string> {
    ++asked;
    return {};
  };
  PollAs("off");  // no update waiting
  service.Reply(withStatus("on"));
  model.Connect();
  Idle();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(model.Phase(), kOn);
}

// --- Settings and choices --------------------------------------------------------------------

using ModelChoices = ModelRig;

// In the rig's configuration g-eu is only in the games balancers, while the main balancer selects
// de-1 and nl-1. Ordinary traffic can't be pinned to g-eu, so choosing it drops the earlier de-1
// pin and leaves the automatic choice.
TEST_F(ModelChoices, ChoosingAGamesOnlyEntrancePinsNothing) {
  AddOurs();
  profile->SetPinned("de-1");
  model.Choose("g-eu");
  EXPECT_EQ(profile->Pinned(), "");
  model.Choose("nl-1");
  EXPECT_EQ(profile->Pinned(), "nl-1");
  EXPECT_EQ(model.Snapshot().Pinned, "nl-1");
  model.Choose("");
  EXPECT_EQ(profile->Pinned(), "");
  EXPECT_TRUE(service.Requests().empty());  // off: nothing restarts
}

// SetPinned goes straight to the profile and bypasses the check in Choose, so the model has to
// filter the stored pin again for both the request and the view.
TEST_F(ModelChoices, APinOnAGamesEntranceIsNotSent) {
  AddOurs();
  profile->SetPinned("g-eu");  // e.g. from an older configuration
  PollAs("off");
  service.Reply(withStatus("on"));
  model.Connect();
  Idle();
  EXPECT_EQ(service.Requests().back().Pinned, "");
  EXPECT_EQ(model.Snapshot().Pinned, "");
}

// Turning games off must be saved, kept in the model and applied at once by a restart, because the
// running connection still routes games.
TEST_F(ModelChoices, GamesOffWhileOnRestartsWithNoGames) {
  AddOurs();
  std::vector<bool> saved;
  model.SaveGames = [&](bool on) { saved.push_back(on); };
  PollAs("on");
  HeldStart held;  // the restart's answer waits, so "starting" can be seen
  model.Svc = held.Wrap(service.AsService());
  service.Reply(withStatus("on"));
  model.SetGames(false);
  EXPECT_EQ(model.Phase(), kStarting);
  held.release.Fire();
  Idle();
  EXPECT_EQ(saved, std::vector<bool>{false});
  EXPECT_TRUE(model.NoGames());
  EXPECT_EQ(service.Requests().back().Op, "start");
  EXPECT_TRUE(service.Requests().back().NoGames);
  EXPECT_EQ(model.Phase(), kOn);
}

// With games routed, a changed list restarts the connection; with games off it would change
// nothing in the route, so the connection is left alone and only the view is redrawn.
TEST_F(ModelChoices, GameListsRestartOnlyWhileGamesAreRouted) {
  AddOurs();
  PollAs("on");
  service.Reply(withStatus("on"));
  model.MyGamesChanged();
  Idle();
  EXPECT_EQ(service.Requests().back().Op, "start");
  // Changes the setting without a restart, unlike SetGames, so the count taken next is not
  // disturbed.
  model.InitSettings(true, true);
  const std::size_t before = service.Requests().size();
  const int changesBefore = changes;
  model.RegionsChanged();
  Idle();
  EXPECT_EQ(service.Requests().size(), before);
  EXPECT_GT(changes, changesBefore);  // still redrawn
}

// The setting is the user's own, so it is stored and saved even when the service stays silent or
// refuses. The two calls cover one case each.
TEST_F(ModelChoices, KeepOnIsStoredSavedAndSent) {
  std::vector<bool> saved;
  model.SaveKeep = [&](bool on) { saved.push_back(on); };
  service.Fail();  // a lost request changes nothing here
  model.SetKeepOn(false);
  EXPECT_FALSE(model.KeepOn());
  service.Reply(Response{.OK = false, .Error = "whatever"});
  model.SetKeepOn(true);
  EXPECT_TRUE(model.KeepOn());
  EXPECT_EQ(saved, (std::vector<bool>{false, true}));
  const auto sent = service.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Request{.Op = "keepOn", .KeepOn = false}));
  EXPECT_EQ(sent[1], (Request{.Op = "keepOn", .KeepOn = true}));
  EXPECT_EQ(model.Phase(), kNoSetup);  // the reply never moves the phase
}

// --- Adding ----------------------------------------------------------------------------------

using ModelAdd = ModelRig;

// The first add is held in its fetch, so the second is certain to come while it runs.
TEST_F(ModelAdd, ASecondAddWhileOneRunsIsRefused) {
  PollAs("off");
  const Gate gate = HoldFetches();
  Serve(serviceAnswer(gamesConfig()));
  std::vector<bool> results;
  std::mutex resultsMu;
  // The lock is needed because record runs on this thread for the refused add and on the
  // background task for the accepted one.
  auto record = [&](bool ok) {
    std::lock_guard lock(resultsMu);
    results.push_back(ok);
  };
  model.AddFound(kOurLink, true, record);
  // No link is stored yet, but a running add already counts, so the user isn't asked for a setup
  // in the meantime.
  EXPECT_FALSE(model.NeedsSetup());  // an add runs
  EXPECT_TRUE(model.Snapshot().Adding);
  model.AddFound(kOtherOurLink, false, record);
  {
    std::lock_guard lock(resultsMu);
    EXPECT_EQ(results, std::vector<bool>{false});  // refused at once, nothing queued
  }
  gate.open.Fire();
  Idle();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  // The refused link never reached the transport, and the profile holds the first link, not the
  // second.
  EXPECT_EQ(transport->Seen().size(), 1u);
  EXPECT_TRUE(profile->IsCurrent(kOurLink));
  const View v = model.Snapshot();
  EXPECT_FALSE(v.Adding);
  EXPECT_EQ(v.Phase, kOff);
  EXPECT_TRUE(v.Found);
  EXPECT_FALSE(model.NeedsSetup());
}

// An add can fail at the fetch, at storing the link or at writing the configuration. Each time
// nothing may remain: no link, no Found, still kNoSetup. Otherwise the next start would find half
// a setup.
TEST_F(ModelAdd, AFailedAddShowsItsErrorAndNoFound) {
  PollAs("off");
  const struct {
    const char* name;
    bool fetched, secretStored, configWritten;
    std::string error;
  } cases[] = {
      {"the fetch fails", false, true, true, kNoConnection.Text},
      {"the link cannot be stored", true, false, true, "Не получилось сохранить настройку."},
      {"the configuration cannot be written", true, true, false,
       "Не получилось сохранить настройку."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fetched) {
      Serve(serviceAnswer(gamesConfig()));
    } else {
      ServeFailure();
    }
    secrets.failWrites = !c.secretStored;
    std::optional<WriteBlock> block;
    // Lives in an optional so that it can be lifted before the next pass; while it exists the
    // configuration can't be written.
    if (!c.configWritten) block.emplace(dir.File("config.json"));
    // Starts as true, so the check below fails both when the callback reports success and when it
    // is never called.
    bool result = true;
    model.AddFound(kOurLink, true, [&](bool ok) { result = ok; });
    Idle();
    block.reset();
    secrets.failWrites = false;
    EXPECT_FALSE(result);
    const View v = model.Snapshot();
    EXPECT_EQ(v.AddError, c.error);
    EXPECT_FALSE(v.Found);
    EXPECT_EQ(v.Phase, kNoSetup);
    EXPECT_TRUE(model.NeedsSetup());
    EXPECT_FALSE(profile->HasLink());
  }
  // The next add clears the old error.
  Serve(serviceAnswer(gamesConfig()));
  // The same link succeeds after three failures, which also shows that they left nothing in its
  // way.
  model.Add(kOurLink, false);
  Idle();
  EXPECT_EQ(model.Snapshot().AddError, "");
}

// Found ends in two ways: the user hides it, or connects. The null callback shows that AddFound
// needs none.
TEST_F(ModelAdd, FoundIsHiddenAndClearedByConnect) {
  PollAs("off");
  Serve(serviceAnswer(gamesConfig()));
  model.AddFound(kOurLink, true, nullptr);
  Idle();
  EXPECT_TRUE(model.Snapshot().Found);
  int before = changes;
  model.HideFound();
  EXPECT_FALSE(model.Snapshot().Found);
  // Exactly one redraw for a real change and none for the repeated call.
  EXPECT_EQ(changes, before + 1);
  model.HideFound();  // nothing to hide: no redraw
  EXPECT_EQ(changes, before + 1);

  model.AddFound(kOurLink, true, nullptr);
  Idle();
  ASSERT_TRUE(model.Snapshot().Found);
  // The start is answered "off", so the phase ends where it began and Found can only have been
  // cleared by the connect itself.
  service.Reply(withStatus("off"));
  model.Connect();
  Idle();
  const View v = model.Snapshot();
  EXPECT_EQ(v.Phase, kOff);
  EXPECT_FALSE(v.Found);
}

// Remembering keeps our link for later without touching the network. A foreign link is ignored,
// and the remembered one counts as stale, so the next connect fetches it.
TEST_F(ModelAdd, RememberStoresOnlyOurLinkWithoutFetching) {
  PollAs("off");
  model.Add("https://other.example.org/sub/x", true);
  EXPECT_EQ(model.Phase(), kNoSetup);
  model.Add(kOurLink, true);
  EXPECT_EQ(model.Phase(), kOff);
  EXPECT_TRUE(transport->Seen().empty());
  EXPECT_TRUE(profile->IsStale());
}

// --- Bad input -------------------------------------------------------------------------------

using ModelBadService = ModelRig;

TEST_F(ModelBadService, GarbageOrSilenceIsNoServiceNeverACrash) {
  AddOurs();
  const std::vector<std::function<void()>> answers = {
      [&] { service.Reply(Response{}); },
      [&] { service.Reply(Response{.OK = true, .Error = std::string(1 << 16, 'x')}); },
      [&] { service.Fail(); },
      [&] {},  // nothing scripted: the call fails after its silence
  };
  // Shortens the wait for the case with nothing scripted, which otherwise has to sit through the
  // fake's full silence.
  service.silence = 1ms;
  for (const auto& answer : answers) {
    // Goes back to kOn before each answer, so that kNoService has to come from this answer and not
    // from the one before.
    PollAs("on");
    answer();
    model.Poll(Context());
    const View v = model.Snapshot();
    EXPECT_EQ(v.Phase, kNoService);
    EXPECT_EQ(v.Orb, "off");
    EXPECT_TRUE(v.Failed);
    EXPECT_EQ(v.Word, "Служба не отвечает");
  }
  // Garbage inside a status: a strange word, huge and negative numbers.
  service.Reply(Response{
      .OK = true,
      .Status = Status{.State = "\xff\xfe", .Since = -1, .Via = "\x01", .Ms = -5, .Error = "."}});
  // The reply does carry a status, so it counts as an answer. Its unknown state word falls back to
  // kOff, since a setup exists.
  model.Poll(Context());
  EXPECT_EQ(model.Phase(), kOff);
  // Nothing of the garbage reaches the view: an off phase's record.
  EXPECT_EQ(WireEncode(ViewJson(model.Snapshot())),
            R"({"phase":"off","orb":"off","failed":false,"word":"Включить",)"
            R"("server":"Авто, самый быстрый","pinned":"","entrances":[)"
            R"({"id":"de-1","tag":"🇩🇪 Германия","up":true},)"
            R"({"id":"nl-1","tag":"🇳🇱 Нидерланды ②","up":false},)"
            R"({"id":"g-eu","tag":"🇩🇪 Германия · игры","up":true,"games":true}],)"
            R"("keepOn":true,"setupLine":"Семья · до 8 марта","isKeys":false,"foreign":false,)"
            R"("refreshing":false,"adding":false,)"
            R"("games":{"on":true,"note":"по самому быстрому из игровых серверов"},"cabinet":true})");
  // A start answered with nothing useful leaves the model consistent.
  service.Reply(Response{.OK = false});
  // A refusal without an error text or a status still ends in kFailed with the general word, so
  // the model isn't left in kStarting.
  model.Connect();
  Idle();
  const View v = model.Snapshot();
  EXPECT_EQ(v.Phase, kFailed);
  EXPECT_EQ(v.Word, kDidNotConnect);
}

// With no service function set, polling and disconnecting both end in kNoService, the same phase
// as for a service that doesn't answer.
TEST_F(ModelBadService, NoServiceAtAll) {
  model.Svc = nullptr;
  AddOurs();
  model.Poll(Context());
  EXPECT_EQ(model.Phase(), kNoService);
  model.Disconnect();
  EXPECT_EQ(model.Phase(), kNoService);
}

// A "config.json" damaged on the disk (not JSON, cut, empty object): the view has no games and no
// measurements, nothing is probed, and a connect hands the text to the service, which judges it.
TEST_F(ModelBadService, ADamagedConfigurationFileIsShownAndSentNeverACrash) {
  // The last text begins with a zero byte, so its length is given; built from the bare literal it
  // would be an empty string.
  for (const std::string& damaged : {std::string("это не json"), gamesConfig().substr(0, 200),
                                    std::string("{}"), std::string("\0\xff", 2)}) {
    SCOPED_TRACE(damaged);
    // Needed in each pass because the Forget at its end removes the setup. It also restores the
    // rows that the view keeps showing beside the damaged configuration.
    AddOurs();
    writeFile(dir.File("config.json"), damaged);
    // A second store over the same folder, created after the damage, so that it takes the
    // configuration from the disk.
    auto reopened = std::make_unique<quv::Profile>(dir.Path(), secrets, &client, time);
    model.Profile = reopened.get();
    PollAs("off");
    View v = model.Snapshot();
    EXPECT_EQ(v.Phase, kOff);
    EXPECT_FALSE(v.Games.has_value());
    ASSERT_EQ(v.Entrances.size(), 3u);
    for (const EntryView& row : v.Entrances) EXPECT_FALSE(row.Games || row.Ms || row.Silent);
    model.PingAll(Context());
    // With an intact configuration this choice would pin nothing. Here no balancers can be read,
    // so nothing marks g-eu as serving games only.
    model.Choose("g-eu");  // no games route: an ordinary pin
    EXPECT_EQ(reopened->Pinned(), "g-eu");
    service.Reply(withStatus("failed"));
    model.Connect();
    Idle();
    EXPECT_EQ(service.Requests().back().Op, "start");
    EXPECT_EQ(service.Requests().back().Config, damaged);
    // The profile's rows without games or measurements; the pin is an ordinary one.
    EXPECT_EQ(WireEncode(ViewJson(model.Snapshot())),
              R"({"phase":"failed","orb":"off","failed":true,"word":"Не подключилось",)"
              R"("server":"🇩🇪 Германия · игры","pinned":"g-eu","entrances":[)"
              R"({"id":"de-1","tag":"🇩🇪 Германия","up":true},)"
              R"({"id":"nl-1","tag":"🇳🇱 Нидерланды ②","up":false},)"
              R"({"id":"g-eu","tag":"🇩🇪 Германия · игры","up":true}],)"
              R"("keepOn":true,"setupLine":"Семья · до 8 марта","isKeys":false,)"
              R"("foreign":false,"refreshing":false,"adding":false,"cabinet":true})");
    // Must come before the end of the pass, where reopened is destroyed; the model would otherwise
    // keep a pointer to a dead profile.
    model.Profile = profile.get();
    reopened->Forget();
  }
}

}  // namespace
}  // namespace quv::test
