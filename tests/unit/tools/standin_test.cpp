#include "standin.hpp"

#include <gtest/gtest.h>

#include "base/crypto.hpp"

namespace quv::standin {
namespace {

using namespace std::chrono_literals;
using Clock = Service::Clock;

// Selectors are tag prefixes: "de-" picks "de-1". "direct" and "block" are no entrances and stay
// out of the observatory, and "xx-" matches nothing, which gives the balancer with neither match
// nor fallback.
constexpr const char* kConfig = R"({
  "outbounds": [
    {"tag": "de-1", "protocol": "vless"},
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "nl-1", "protocol": "vless"},
    {"tag": "games-fi", "protocol": "mervo-link"},
    {"tag": "block", "protocol": "blackhole"}
  ],
  "routing": {"balancers": [
    {"tag": "main", "selector": ["de-", "nl-"], "fallbackTag": "direct"},
    {"tag": "games", "selector": ["games-"]},
    {"tag": "none", "selector": ["xx-"]}
  ]}
})";

// By default nothing is pinned and KeepOn is off, so a test names just what it varies.
Request start(std::string pinned = "", bool keepOn = false) {
  return Request{.Op = "start", .Config = kConfig, .Pinned = std::move(pinned), .KeepOn = keepOn};
}

TEST(StandInService, StartGoesThroughStartingToOnAndStops) {
  Service service;
  Scenario scenario{.startDelay = 500ms, .via = "fi-node", .ms = 37};
  // A fixed instant instead of Clock::now() lets the test check Since to the millisecond.
  const Clock::time_point t0{std::chrono::milliseconds(1'765'790'000'000)};

  EXPECT_EQ(service.Answer({.Op = "status"}, scenario, t0).Status->State, "off");
  auto r = service.Answer(start("", true), scenario, t0);
  ASSERT_TRUE(r.OK);
  // Since, Via and Ms are left at their defaults here, so the comparison also shows that the
  // scenario's via and ms are not reported before the start completes.
  EXPECT_EQ(r.Status,
            (Status{.State = "starting", .KeepOn = true, .Auto = true, .Version = "stand-in"}));
  // One millisecond short of the 500 ms delay.
  EXPECT_EQ(service.Answer({.Op = "status"}, scenario, t0 + 499ms).Status->State, "starting");

  r = service.Answer({.Op = "status"}, scenario, t0 + 2s);
  // Since is the moment the start completed, not the moment of asking: t0 + 500 ms, although the
  // question comes at t0 + 2 s.
  EXPECT_EQ(r.Status, (Status{.State = "on",
                              .Since = 1'765'790'000'500,
                              .Via = "fi-node",
                              .Ms = 37,
                              .KeepOn = true,
                              .Auto = true,
                              .Version = "stand-in"}));

  r = service.Answer({.Op = "stop"}, scenario, t0 + 3s);
  EXPECT_EQ(r.Status->State, "off");
  EXPECT_TRUE(r.Status->KeepOn);  // the promise stays until it is withdrawn
  service.Answer({.Op = "keepOn", .KeepOn = false}, scenario, t0 + 3s);
  EXPECT_FALSE(service.Answer({.Op = "status"}, scenario, t0 + 3s).Status->KeepOn);

  service.Answer(start("de-1", true), scenario, t0 + 4s);
  // The start of this same instant is still waiting out its delay. "forget" ends it and also
  // clears KeepOn, which "stop" leaves alone.
  r = service.Answer({.Op = "forget"}, scenario, t0 + 4s);
  EXPECT_EQ(r.Status, (Status{.State = "off", .Version = "stand-in"}));
}

TEST(StandInService, FailedStarts) {
  // An empty want means that the scenario's own startError is expected. Broken and empty
  // configurations share one message.
  struct Case {
    const char* name;
    std::string config, startError, want;
  } cases[] = {
      {"config not JSON", "{", "", "Подключение не поднялось: настройка не читается"},
      {"no config", "", "", "Подключение не поднялось: настройка не читается"},
      {"scenario says no", kConfig, "Подключение не поднялось: нет сети", ""},
  };
  for (const Case& c : cases) {
    Service service;
    Scenario scenario{.startError = c.startError};
    const std::string want = c.want.empty() ? c.startError : c.want;
    const auto r = service.Answer({.Op = "start", .Config = c.config}, scenario, Clock::now());
    // The failure shows in the answer to "start" itself, and its text appears both in the response
    // and in the status.
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Error, want) << c.name;
    EXPECT_EQ(r.Status->State, "failed") << c.name;
    EXPECT_EQ(r.Status->Error, want) << c.name;
  }
}

TEST(StandInService, ObservatoryFollowsTheStartedConfigAndBalancers) {
  Service service;
  // With no delay the service is on at t0 itself, so one instant serves for the whole test.
  Scenario scenario{.startDelay = 0ms};
  const auto t0 = Clock::now();
  EXPECT_TRUE(service.Answer({.Op = "observatory"}, scenario, t0).Observatory.empty());

  service.Answer(start(), scenario, t0);
  auto r = service.Answer({.Op = "observatory"}, scenario, t0);
  ASSERT_TRUE(r.OK);
  // Entrances get 40, 50 and 60 in the order of the configuration, counting past "direct" and
  // "block" without a gap.
  EXPECT_EQ(r.Observatory, (std::map<std::string, Health>{
                               {"de-1", {true, 40, 3, 0, 40, std::nullopt}},
                               {"nl-1", {true, 50, 3, 0, 50, std::nullopt}},
                               {"games-fi", {true, 60, 3, 0, 60, std::nullopt}},
                           }));
  // "main" could use de-1 (40) or nl-1 (50) and takes de-1. "none" has no candidate and no
  // fallback, so its choice is an empty string, but the balancer is still listed.
  EXPECT_EQ(r.Balancers, (std::map<std::string, std::string>{
                             {"main", "de-1"}, {"games", "games-fi"}, {"none", ""}}));

  // A dead entrance is passed over; a pinned one is used while it lives.
  scenario.health = {{"de-1", Health{.Alive = false, .Tried = 5, .Failed = 5, .Loss = 1.0}}};
  r = service.Answer({.Op = "observatory"}, scenario, t0);
  // A health record in the scenario replaces the generated one whole, and needs no new start to
  // take effect.
  EXPECT_EQ(r.Observatory.at("de-1"), scenario.health.at("de-1"));
  // With de-1 dead, "main" moves to its other live entrance and not to its fallback "direct".
  EXPECT_EQ(r.Balancers.at("main"), "nl-1");
  scenario.health.clear();
  // The health override was cleared first, so de-1 is alive again and would win with 40 against
  // 50. Getting nl-1 can therefore come from the pin alone.
  service.Answer(start("nl-1"), scenario, t0);
  EXPECT_EQ(service.Answer({.Op = "observatory"}, scenario, t0).Balancers.at("main"), "nl-1");

  service.Answer({.Op = "stop"}, scenario, t0);
  // Stopping empties the observatory again, although the service has seen a configuration.
  EXPECT_TRUE(service.Answer({.Op = "observatory"}, scenario, t0).Observatory.empty());
}

TEST(StandInService, UpdatesAndUnknownOps) {
  struct Case {
    const char* name;
    Scenario scenario;
    std::string op;
    bool ok;
    std::string error, update;
  } cases[] = {
      {"current", {}, "checkUpdate", true, "", ""},
      {"ready", {.update = "1.0.17"}, "checkUpdate", true, "", "1.0.17"},
      {"downloading", {.downloading = true}, "checkUpdate", false, "скачиваю", ""},
      {"check failed", {.checkError = "нет связи"}, "checkUpdate", false, "нет связи", ""},
      {"install", {.update = "1.0.17"}, "update", true, "", "1.0.17"},
      {"nothing to install", {}, "update", false, "нет обновления для установки", ""},
      {"install failed",
       {.update = "1.0.17", .installError = "подпись не сошлась"},
       "update",
       false,
       "подпись не сошлась",
       "1.0.17"},
      {"unknown", {}, "reboot", false, "неизвестная операция: reboot", ""},
  };
  for (const Case& c : cases) {
    // A new Service for each row keeps an earlier update or refusal from leaking into the next.
    Service service;
    const auto r = service.Answer({.Op = c.op}, c.scenario, Clock::now());
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    // Status is dereferenced for each row, so refused and unknown operations must carry one too.
    // After a failed install it still names 1.0.17: the update stays on offer.
    EXPECT_EQ(r.Status->Update, c.update) << c.name;
  }
}

// The installer runs on an accepted "update" only, for the program's own image only.
TEST(StandInInstaller, RunsForAnAcceptedUpdateOfTheProgram) {
  // The installer needs three things at once: the op "update", an accepted response and
  // installRestart. Each refusing row changes exactly one of them from the first row.
  struct Case {
    const char* name;
    std::string op;
    bool ok, restart, runs;
  } cases[] = {
      {"accepted", "update", true, true, true},
      {"refused", "update", false, true, false},
      {"not asked to", "update", true, false, false},
      {"another op", "checkUpdate", true, true, false},
  };
  for (const Case& c : cases) {
    const Scenario scenario{.installRestart = c.restart};
    EXPECT_EQ(RunsInstaller({.Op = c.op}, {.OK = c.ok}, scenario), c.runs) << c.name;
  }
  // The stand-in answers from its state: the scenario's update makes "update" accepted.
  Service service;
  // installRestart is not set here, so the expected run also fixes its default as true.
  const Scenario ready{.update = "1.0.17"};
  const Request update{.Op = "update"};
  EXPECT_TRUE(RunsInstaller(update, service.Answer(update, ready, Clock::now()), ready));
  const Scenario refused{.update = "1.0.17", .installError = "подпись не сошлась"};
  EXPECT_FALSE(RunsInstaller(update, service.Answer(update, refused, Clock::now()), refused));

  // The last path component decides, after either kind of slash and whatever its case. It must
  // match whole: a directory called quv.exe, a .bak suffix or a "my" prefix does not count.
  const std::pair<const char*, bool> images[] = {
      {"C:\\Users\\u\\AppData\\Local\\Programs\\Quv\\quv.exe", true},
      {"C:\\Program Files\\Quv\\QUV.EXE", true},
      {"Z:/work/build/quv.exe", true},
      {"quv.exe", true},
      {"C:\\tools\\quv-tool.exe", false},
      {"C:\\quv.exe\\game.exe", false},
      {"C:\\x\\quv.exe.bak", false},
      {"C:\\x\\myquv.exe", false},
      {"", false},
  };
  for (const auto& [image, is] : images) EXPECT_EQ(IsProgramImage(image), is) << image;
  // The path is quoted because it may hold spaces; the switch stays outside the quotes so that it
  // arrives as an argument of its own.
  EXPECT_EQ(RestartCommandLine("C:\\Program Files\\Quv\\quv.exe"),
            "\"C:\\Program Files\\Quv\\quv.exe\" --updated");
}

TEST(StandInInstaller, RestartEnvironmentSetsTheScenariosVariables) {
  // Windows keeps the current directory of each drive in entries whose names begin with "=", such
  // as "=C:". They have to pass through unchanged.
  const std::vector<std::string> env{"=C:=C:\\x", "Path=C:\\windows", "LocalAppData=C:\\u\\local",
                                     "TEMP=C:\\t"};
  EXPECT_EQ(RestartEnvironment(env, {}), env);
  // Names match whatever their case, as on Windows. LOCALAPPDATA replaces LocalAppData in its old
  // place but with the new spelling, and an unknown name is appended. An empty value sets the
  // variable to empty and does not remove it.
  EXPECT_EQ(RestartEnvironment(env, {{"LOCALAPPDATA", "C:\\test\\local"}, {"QUV_X", ""}}),
            (std::vector<std::string>{"=C:=C:\\x", "Path=C:\\windows",
                                      "LOCALAPPDATA=C:\\test\\local", "TEMP=C:\\t", "QUV_X="}));
  // A hidden drive entry is not the variable "C:".
  EXPECT_EQ(RestartEnvironment(env, {{"C:", "D:\\"}}).back(), "C:=D:\\");
}

TEST(StandInInstaller, LogLinesNameWhatWasDone) {
  // Keys come out sorted, with the event under "installer". Members left unset are omitted, which
  // is why this line has no "error" and the "failed" one below has no "pid".
  EXPECT_EQ(InstallerLogLine({.event = "ended",
                              .at = 1'765'790'000'123,
                              .pid = 42,
                              .image = "C:\\q\\quv.exe",
                              .how = "terminated"}),
            R"({"at":1765790000123,"how":"terminated","image":"C:\\q\\quv.exe",)"
            R"("installer":"ended","pid":42})");
  EXPECT_EQ(InstallerLogLine({.event = "started", .at = 5, .pid = 7,
                              .commandLine = "\"C:\\q\\quv.exe\" --updated"}),
            R"({"at":5,"commandLine":"\"C:\\q\\quv.exe\" --updated",)"
            R"("installer":"started","pid":7})");
  EXPECT_EQ(InstallerLogLine({.event = "failed", .at = 5, .error = "still running"}),
            R"({"at":5,"error":"still running","installer":"failed"})");
}

TEST(StandInScenario, ReadsEveryMemberAndRefusesMistakes) {
  const auto s = ParseScenario(R"({
    "startDelayMs": 20, "via": "ch", "ms": 9, "version": "2.0", "update": "1.0.17",
    "refuse": false, "health": {"de-1": {"alive": true, "ms": 5, "tried": 1, "failed": 0}},
    "installRestart": false, "quitWaitMs": 0, "restartDelayMs": 1500,
    "restartDesktop": "WinSta0\\Quv",
    "restartEnvironment": {"LOCALAPPDATA": "C:\\t\\local"},
    "ops": {
      "status": {"reply": {"ok": true}, "delayMs": 10, "holdMs": 30, "noLineFeed": true,
                 "extra": "more", "size": 100},
      "stop": {"reply": "garbage", "close": true},
      "start": {"endless": true}
    }
  })");
  // The streamed s.error() is evaluated only when the assertion fails, so it is not called on a
  // parsed scenario.
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->startDelay, 20ms);
  EXPECT_EQ(s->via, "ch");
  EXPECT_EQ(s->health.at("de-1").Ms, 5);
  EXPECT_FALSE(s->installRestart);
  EXPECT_EQ(s->quitWait, 0ms);
  EXPECT_EQ(s->restartDelay, 1500ms);
  EXPECT_EQ(s->restartDesktop, "WinSta0\\Quv");
  EXPECT_EQ(s->restartEnvironment,
            (std::map<std::string, std::string>{{"LOCALAPPDATA", "C:\\t\\local"}}));
  const Behaviour& status = s->ops.at("status");
  // A reply given as JSON is re-encoded without spaces, while one given as a string is taken as it
  // stands. That lets a scenario send "garbage" that is not JSON.
  EXPECT_EQ(status.reply, "{\"ok\":true}");
  EXPECT_EQ(status.delay, 10ms);
  EXPECT_EQ(status.hold, 30ms);
  EXPECT_TRUE(status.noLineFeed);
  EXPECT_EQ(status.extra, "more");
  EXPECT_EQ(status.size, 100u);
  EXPECT_EQ(s->ops.at("stop").reply, "garbage");
  EXPECT_TRUE(s->ops.at("stop").close);
  EXPECT_TRUE(s->ops.at("start").endless);

  // Each message gives the path to the mistake. Unknown members are refused and not ignored, so a
  // typing slip such as "dealy" cannot silently leave a scenario without its delay. A variable
  // name may not contain "=", since that sign separates name from value in an environment entry.
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "scenario: not an object"},
      {"{", "scenario: not JSON"},
      {R"({"startDelay": 1})", "scenario: unknown member \"startDelay\""},
      {R"({"startDelayMs": -1})", "scenario.startDelayMs: not a count of milliseconds"},
      {R"({"via": 1})", "scenario.via: not a string"},
      {R"({"health": {"x": {"alive": 1}}})", "scenario.health: not a map of health records"},
      {R"({"ops": {"status": {"dealy": 1}}})", "scenario.ops.status: unknown member \"dealy\""},
      {R"({"ops": {"status": {"close": "yes"}}})", "scenario.ops.status.close: not a boolean"},
      {R"({"ops": {"status": 1}})", "scenario.ops.status: not an object"},
      {R"({"installRestart": "yes"})", "scenario.installRestart: not a boolean"},
      {R"({"restartDelayMs": 0.5})", "scenario.restartDelayMs: not a count of milliseconds"},
      {R"({"restartEnvironment": []})", "scenario.restartEnvironment: not an object"},
      {R"({"restartEnvironment": {"A=B": "c"}})",
       "scenario.restartEnvironment: not a variable name: \"A=B\""},
      {R"({"restartEnvironment": {"TEMP": 1}})", "scenario.restartEnvironment: TEMP: not a string"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(ParseScenario(text).error(), error) << text;
}

TEST(StandInReply, BytesFollowTheBehaviour) {
  const Response ok{.OK = true};
  EXPECT_EQ(ReplyBytes({}, ok), "{\"ok\":true}\n");
  EXPECT_EQ(ReplyBytes({.noLineFeed = true}, ok), "{\"ok\":true}");
  // The extra text follows the line feed of the answer and gets none of its own, so it brings one
  // here.
  EXPECT_EQ(ReplyBytes({.extra = "{\"ok\":false}\n"}, ok), "{\"ok\":true}\n{\"ok\":false}\n");
  EXPECT_EQ(ReplyBytes({.reply = "garbage"}, ok), "garbage\n");

  // Padded answers have the exact size, still decode whole, and never decode when cut.
  for (const std::size_t size : {30u, 4096u, 100'000u}) {
    // The bare answer is 11 bytes, so size 30 takes 19 bytes of padding. Because a cut of one byte
    // must break decoding, the padding cannot be mere blanks after the closing brace.
    const std::string bytes = ReplyBytes({.noLineFeed = true, .size = size}, ok);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(DecodeResponse(bytes).has_value()) << size;
    EXPECT_FALSE(DecodeResponse(bytes.substr(0, size - 1)).has_value()) << size;
  }
  // A scripted reply need not be JSON, so it is simply filled up with "x": 2 bytes plus 3 make 5.
  EXPECT_EQ(ReplyBytes({.reply = "ab", .noLineFeed = true, .size = 5}, ok), "abxxx");
}

TEST(StandInReply, RequestLogHidesTheConfiguration) {
  const std::string config = R"({"outbounds":[{"settings":{"link":"vless://secret@h:1"}}]})";
  const std::string line = LogLine(Encode(Request{.Op = "start", .Config = config, .KeepOn = true}));
  // The hash hides the links inside the configuration but still shows whether two requests carried
  // the same one.
  EXPECT_EQ(line, "{\"config\":\"sha256:" + Sha256Hex(config) + "\",\"keepOn\":true,\"op\":\"start\"}");
  EXPECT_EQ(line.find("secret"), std::string::npos);
  EXPECT_EQ(LogLine("{\"op\":\"status\"}\n"), "{\"op\":\"status\"}");
  // A line that cannot be decoded might itself be a link, so just its length is logged: 18 bytes,
  // not counting the line feed.
  EXPECT_EQ(LogLine("vless://secret@h:1\n"), "{\"unreadableBytes\":18}");
}

}  // namespace
}  // namespace quv::standin
