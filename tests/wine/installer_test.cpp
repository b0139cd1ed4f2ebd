// The stand-in's installer: an accepted "update" ends the calling program and starts it again with
// "--updated". The caller is quv-tool.exe copied under the program's name, asking on a pipe of
// the test's own; the copy's own "--updated" start only prints its usage.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "test_files.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::StandIn;

// quv-tool.exe under the name the installer looks for.
class ProgramCopy {
 public:
  ProgramCopy() : path_(win::Wide(dir_.File("quv.exe"))) {
    if (!CopyFileW(test::SiblingProgram(L"quv-tool.exe").c_str(), path_.c_str(), FALSE))
      throw std::runtime_error("quv-tool.exe could not be copied");
  }
  const std::wstring& Path() const { return path_; }

 private:
  test::TempDir dir_;
  std::wstring path_;
};

bool until(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

std::wstring callUpdate(const StandIn& s) { return L"call update --pipe " + s.Pipe(); }

// The program quits by itself once its update is accepted, or lingers (its answer never ends
// with a line feed, so it waits) and is ended: either way it is gone, then started again.
TEST(StandInInstaller, EndsTheProgramAndStartsItAgainWithUpdated) {
  struct Case {
    const char* name;
    std::string scenario;
    const char* how;
  } cases[] = {
      {"quits by itself", R"({"update": "1.0.16", "restartDelayMs": 1000})", "itself"},
      {"lingers",
       R"({"update": "1.0.16", "quitWaitMs": 500, "restartDelayMs": 1000,
           "ops": {"update": {"noLineFeed": true, "holdMs": 20000}}})",
       "terminated"},
  };
  const ProgramCopy program;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn service(c.scenario);
    test::Child caller(program.Path(), callUpdate(service));
    ASSERT_TRUE(until(30s, [&] { return service.InstallerLines().size() >= 3; }));
    EXPECT_FALSE(caller.Running());
    const auto lines = service.InstallerLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string image = lines[0].value("image", "");
    EXPECT_EQ(_stricmp(image.c_str(), win::Narrow(program.Path()).c_str()), 0) << image;
    EXPECT_EQ(lines[0].value("installer", ""), "accepted");
    EXPECT_EQ(lines[0].value("pid", 0u), caller.Pid());
    EXPECT_EQ(lines[1].value("installer", ""), "ended");
    EXPECT_EQ(lines[1].value("pid", 0u), caller.Pid());
    EXPECT_EQ(lines[1].value("how", ""), c.how);
    EXPECT_EQ(lines[2].value("installer", ""), "started");
    EXPECT_EQ(lines[2].value("commandLine", ""), "\"" + image + "\" --updated");
    EXPECT_NE(lines[2].value("pid", 0u), 0u);
    EXPECT_NE(lines[2].value("pid", 0u), caller.Pid());
    // The new start waits for the scenario's pause after the end.
    EXPECT_GE(lines[2].value("at", std::int64_t{0}) - lines[1].value("at", std::int64_t{0}), 1000);
    // The request comes first in the log.
    EXPECT_EQ(service.Requests().front(), R"({"op":"update"})");
  }
}

// Another program that asks is answered and left running; a refused update or a scenario without
// the installer ends nothing. Each is decided before the answer is written.
TEST(StandInInstaller, LeavesEverythingElseAlone) {
  const std::string lingering = R"("ops": {"update": {"noLineFeed": true, "holdMs": 20000}})";
  {
    StandIn service(R"({"update": "1.0.16", "quitWaitMs": 0, )" + lingering + "}");
    test::Child tool(test::SiblingProgram(L"quv-tool.exe"), callUpdate(service));
    ASSERT_TRUE(until(30s, [&] { return !service.InstallerLines().empty(); }));
    const Json line = service.InstallerLines().front();
    EXPECT_EQ(line.value("installer", ""), "left alone");
    EXPECT_EQ(line.value("pid", 0u), tool.Pid());
    EXPECT_EQ(line.value("error", ""), "not quv.exe");
    EXPECT_TRUE(line.value("image", "").ends_with("\\quv-tool.exe")) << line.dump();
    Sleep(1500);
    EXPECT_TRUE(tool.Running());
    EXPECT_EQ(service.InstallerLines().size(), 1u);
  }
  const ProgramCopy program;
  for (const char* scenario : {R"({"update": "1.0.16", "installError": "подпись не сошлась"})",
                               R"({"update": "1.0.16", "installRestart": false})",
                               R"({"checkError": "нет связи"})"}) {
    SCOPED_TRACE(scenario);
    StandIn service(scenario);
    const auto [code, out] = test::RunCaptured(program.Path(), callUpdate(service));
    EXPECT_EQ(code, 0u) << out;
    EXPECT_EQ(service.Requests(), std::vector<std::string>{R"({"op":"update"})"});
  }
}

}  // namespace
}  // namespace quv
