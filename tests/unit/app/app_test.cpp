/*
 * Checks the exact text of the start line, then runs the application twice over a fake system and
 * a temporary local data directory. The second run starts from the registry, settings and install
 * id that the first one left, so the order of the steps is part of the check.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.hpp"
#include "base/log.hpp"
#include "fake_system.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

TEST(StartLine, NamesVersionWindowsAndQuotedWebView2) {
  EXPECT_EQ(
      StartLine("1.0.16", "202610210403", "10.0.22631", "120.0.2210.91", 2),
      "Quv 1.0.16 (202610210403), Windows 10.0.22631, WebView2 \"120.0.2210.91\", ключи запуска 2");
  EXPECT_EQ(StartLine("1.0.16", "202610210403", "10.0.19045", "", 0),
            "Quv 1.0.16 (202610210403), Windows 10.0.19045, WebView2 \"\", ключи запуска 0");
}

TEST(Run, FirstStartBuildsLocalStateAndAsksForAutostartOnce) {
  test::TempDir local;
  test::FakeSystem sys;
  sys.env["LOCALAPPDATA"] = local.Path();
  const std::string dir = local.File("Quv");

  // The single argument is what makes the log line end in "ключи запуска 1"; the fake gets no
  // WebView2 version here, hence the empty quotes.
  EXPECT_EQ(quv::Run(sys, "1.0.16", "202610210403", {"--tray"}), 0);
  const std::string log = test::Slurp(JoinPath(dir, "app.log"));
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Quv 1\.0\.16 \(202610210403\), Windows 10\.0\.22631, WebView2 "", ключи запуска 1\n$)")))
      << log;
  EXPECT_EQ(test::Slurp(JoinPath(dir, "settings.json")), "{\n  \"autostartAsked\": true\n}");
  EXPECT_EQ(sys.RegGetString(platform::RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"C:\\Program Files\\Quv\\quv.exe\" --tray");
  const std::string id = test::Slurp(JoinPath(dir, "install-id"));
  EXPECT_EQ(id.size(), 32u);

  // The user switched autostart off: a later start leaves it off, keeps the id, adds a log line.
  SetAutostart(sys, false);
  EXPECT_EQ(quv::Run(sys, "1.0.16", "202610210403", {}), 0);
  EXPECT_FALSE(Autostart(sys));
  EXPECT_EQ(test::Slurp(JoinPath(dir, "install-id")), id);
  // log still holds the text read after the first run, so this requires exactly one more newline
  // in the file.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') + 1,
            std::ranges::count(test::Slurp(JoinPath(dir, "app.log")), '\n'));
}

}  // namespace
}  // namespace quv
