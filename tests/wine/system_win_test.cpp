// The Windows backend against the real Win32 of the test prefix.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/identity.hpp"
#include "base/cleanup.hpp"
#include "base/files.hpp"
#include "test_files.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

using platform::RegRoot;

// Lies under the subtree that TearDown deletes. Moving it elsewhere would leave its values behind
// for the next test.
constexpr std::string_view kTestKey = "Software\\QuvTest\\BIOS";

class Backend : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too. The Run value lies outside this subtree, so the autostart test
  // has to remove that itself.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuvTest"); }
  win::WinSystem sys;
};

TEST_F(Backend, AutostartWritesReadsAndDeletesTheRunValue) {
  // Starts from a known state, whatever an earlier run left in the prefix.
  SetAutostart(sys, false);
  EXPECT_FALSE(Autostart(sys));
  SetAutostart(sys, true);
  EXPECT_TRUE(Autostart(sys));
  const auto value = sys.RegGetString(RegRoot::CurrentUser, kRunKey, "Quv");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "\"" + sys.ProgramPath() + "\" --tray");
  // The line above takes its expectation from ProgramPath itself, so a wrong path would pass
  // there. This pins the executable's name independently.
  EXPECT_TRUE(value->ends_with("quv_wine_tests.exe\" --tray")) << *value;
  SetAutostart(sys, false);
  EXPECT_FALSE(Autostart(sys));
  // False because the value is already gone, which shows that switching off deleted it.
  EXPECT_FALSE(sys.RegRemoveValue(RegRoot::CurrentUser, kRunKey, "Quv"));
}

TEST_F(Backend, DeviceModelFromRegistryValues) {
  EXPECT_EQ(deviceModel(sys, RegRoot::CurrentUser, kTestKey), "PC");  // no key
  ASSERT_TRUE(sys.RegSetString(RegRoot::CurrentUser, kTestKey, "SystemManufacturer", " LENOVO "));
  ASSERT_TRUE(
      sys.RegSetString(RegRoot::CurrentUser, kTestKey, "SystemProductName", "20XW (ThinkPad)"));
  // Outer spaces and the parentheses are dropped, and the two values are joined by one space.
  EXPECT_EQ(deviceModel(sys, RegRoot::CurrentUser, kTestKey), "LENOVO 20XW ThinkPad");

  // A DWORD where a string belongs counts as missing.
  HKEY key = nullptr;
  // Opened directly because RegSetString cannot write a DWORD or an unterminated string. The key
  // exists by now through the calls above.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuvTest\\BIOS", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, L"SystemProductName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  // A string stored without its terminator is still read whole.
  const wchar_t raw[] = {L'A', L'c', L'e', L'r'};
  // Four two-byte characters, so 8 bytes are stored and no zero follows them.
  RegSetValueExW(key, L"SystemManufacturer", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw),
                 sizeof raw);
  RegCloseKey(key);
  EXPECT_EQ(sys.RegGetString(RegRoot::CurrentUser, kTestKey, "SystemProductName"), std::nullopt);
  EXPECT_EQ(deviceModel(sys, RegRoot::CurrentUser, kTestKey), "Acer");

  // Values longer than the first read buffer.
  const std::string longName(700, 'N');
  // The first letter is two bytes in UTF-8 but one UTF-16 unit: 702 bytes against 701 units, so
  // mixing up the two lengths would show.
  ASSERT_TRUE(sys.RegSetString(RegRoot::CurrentUser, kTestKey, "Long", "Ж" + longName));
  EXPECT_EQ(sys.RegGetString(RegRoot::CurrentUser, kTestKey, "Long"), "Ж" + longName);
}

TEST_F(Backend, OsVersionHasTheWindows10Shape) {
  // regex_match must cover the whole string, so a fourth part such as 10.0.19045.1 would fail.
  EXPECT_TRUE(std::regex_match(osVersion(sys), std::regex(R"(10\.0\.\d+)"))) << osVersion(sys);
}

TEST_F(Backend, RandomBytesVary) {
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(sys.RandomBytes(a));
  ASSERT_TRUE(sys.RandomBytes(b));
  // Also fails if both calls report success but leave the arrays zeroed.
  EXPECT_NE(a, b);
}

TEST_F(Backend, DataFolderUnderRoamingWhenLocalAppDataIsUnset) {
  const std::string saved = sys.Getenv("LOCALAPPDATA");
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  // No assertion stands between here and the restore: a fatal one would return with the variable
  // still unset for later tests.
  const std::string roaming = sys.RoamingAppDataDir();
  const std::string dir = DataDir(sys);
  SetEnvironmentVariableW(L"LOCALAPPDATA", win::Wide(saved).c_str());
  ASSERT_FALSE(roaming.empty());
  EXPECT_EQ(dir, JoinPath(roaming, "Quv"));
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(dir)));
  // With the variable back, the same call changes its answer, so the folder is chosen anew each
  // time.
  EXPECT_EQ(DataDir(sys), JoinPath(saved, "Quv"));
}

TEST_F(Backend, WebView2VersionFromTheRuntimesRegistration) {
  // The test prefix carries no runtime and no loader.
  EXPECT_EQ(sys.WebView2Version(), "");
  const std::string client =
      "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const struct {
    RegRoot root;
    std::string key;
  } places[] = {
      {RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\" + client},  // machine-wide, 64-bit Windows
      {RegRoot::LocalMachine, "SOFTWARE\\" + client},
      {RegRoot::CurrentUser, "Software\\" + client},  // installed without elevation
  };
  for (const auto& p : places) {
    // The cleanup below deletes this key with its values, so it must not touch a registration that
    // was already there.
    ASSERT_FALSE(sys.RegKeyExists(p.root, p.key)) << p.key;
    // Made here, removed again with the parents it made (a key with sub-keys stays).
    const Cleanup remove([&] {
      const HKEY root = p.root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      std::wstring key = win::Wide(p.key);
      // Three levels are the GUID key, Clients and EdgeUpdate; the loop ends before Microsoft is
      // deleted.
      for (int level = 0; level < 3; ++level) {
        RegDeleteKeyW(root, key.c_str());
        key.resize(key.rfind(L'\\'));
      }
    });
    // Each round overwrites pv in the same key. A version of all zeros or an empty one counts as
    // no runtime.
    for (const auto& [pv, want] : {std::pair{"120.0.2210.91", "120.0.2210.91"},
                                   std::pair{"0.0.0.0", ""}, std::pair{"", ""}}) {
      ASSERT_TRUE(sys.RegSetString(p.root, p.key, "pv", pv));
      EXPECT_EQ(sys.WebView2Version(), want) << p.key << " " << pv;
    }
  }
  // Each place was cleaned up at the end of its round, so nothing is found again.
  EXPECT_EQ(sys.WebView2Version(), "");
}

}  // namespace
}  // namespace quv
