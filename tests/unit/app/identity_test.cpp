/*
 * Tests for the install ID, the device model text, the identity record that holds both, and the
 * autostart entry. Each test sets up a fake system through plain fields (registry, random source,
 * program path) and, where an ID is stored, a fresh temporary folder. The ID tests compare the
 * returned value with the file `install-id`, since a later call has to read back what an earlier
 * one left. The model rules are checked on bare strings first and then through registry values.
 */
#include "app/identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "fake_system.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

using platform::RegRoot;

// The match must cover the whole string, so a trailing line break, an uppercase digit or a 33rd
// character fails.
bool isFreshId(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9a-f]{32}"));
}

TEST(InstallId, KeptWhen16To64CharactersAfterTrimming) {
  const struct {
    std::string stored;
    bool kept;
  } cases[] = {
      {std::string(15, 'a'), false},
      {std::string(16, 'b'), true},
      {"  " + std::string(16, 'c') + "\r\n", true},
      {std::string(64, 'd'), true},
      {"\t" + std::string(64, 'e') + "\n", true},
      {std::string(65, 'f'), false},
      {"   \n", false},
      {std::string("\x00\x01\x02\xff\xfe", 5), false},  // binary junk
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::FakeSystem sys;
    // The length is judged after trimming, but a kept file is not rewritten: 16 characters between
    // spaces and a CRLF come back bare while the file keeps its 20 bytes.
    writeFile(dir.File("install-id"), c.stored);
    const std::string id = installID(sys, dir.Path());
    if (c.kept) {
      EXPECT_EQ(id, std::string(TrimSpace(c.stored)));
      EXPECT_EQ(test::Slurp(dir.File("install-id")), c.stored);  // left as it was
    } else {
      EXPECT_TRUE(isFreshId(id)) << id;
      EXPECT_EQ(test::Slurp(dir.File("install-id")), id);  // no line break
    }
  }
}

TEST(InstallId, CreatedOnceFromTheRandomSourceThenKept) {
  test::TempDir dir;
  test::FakeSystem sys;
  const std::string first = installID(sys, dir.Path());
  // Sixteen random bytes, a0 to af, written as two lowercase hex digits each.
  EXPECT_EQ(first, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(installID(sys, dir.Path()), first);
}

TEST(InstallId, UsedEvenWhenItCannotBeStored) {
  test::TempDir dir;
  test::FakeSystem sys;
  sys.randomWorks = false;  // falls back to another source
  const std::string blocked = dir.File("install-id");
  // A folder under the temporary name makes the write fail, so the ID is returned but no
  // `install-id` appears.
  std::filesystem::create_directories(PathFromUtf8(blocked + ".tmp"));
  const std::string id = installID(sys, dir.Path());
  EXPECT_TRUE(isFreshId(id)) << id;
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(blocked)));
}

// Unwanted characters are dropped, not replaced, so "Dell\x01Inc." closes up to "DellInc.". A
// placeholder in either part turns the whole result into "PC", even beside a real maker name. The
// last case shows the limit of 48 characters: 30 + 1 space + 17 of the 30 P's.
TEST(DeviceModel, CleaningRules) {
  const struct {
    std::string manufacturer, product, want;
  } cases[] = {
      {"LENOVO", "20XW (ThinkPad)", "LENOVO 20XW ThinkPad"},
      {"  ASUS  ", " ROG; Strix ", "ASUS ROG Strix"},
      {"Dell\x01Inc.\x7f", "XPS\xd0\x96 13", "DellInc. XPS 13"},
      {"To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "PC"},
      {"Micro-Star", "TO BE FILLED", "PC"},
      {"System manufacturer", "System Product Name", "PC"},
      {"", "", "PC"},
      {"()", ";", "PC"},
      {"", "Only Product", "Only Product"},
      {std::string(30, 'M'), std::string(30, 'P'),
       std::string(30, 'M') + " " + std::string(17, 'P')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cleanDeviceModel(c.manufacturer, c.product), c.want) << c.manufacturer;
}

TEST(DeviceModel, ReadFromTheBiosKey) {
  test::FakeSystem sys;
  EXPECT_EQ(deviceModel(sys), "PC");  // key missing
  // Indexing creates the key without values; later writes through this reference change what the
  // next deviceModel call reads.
  auto& bios = sys.registry[{RegRoot::LocalMachine, std::string(kBiosKey)}];
  EXPECT_EQ(deviceModel(sys), "PC");  // key without values
  bios["SystemManufacturer"] = "LENOVO";
  bios["SystemProductName"] = std::nullopt;  // a value of another type counts as missing
  EXPECT_EQ(deviceModel(sys), "LENOVO");
  bios["SystemProductName"] = "20XW";
  EXPECT_EQ(deviceModel(sys), "LENOVO 20XW");
}

TEST(Identity, GathersEveryPart) {
  test::TempDir dir;
  test::FakeSystem sys;
  sys.os = {10, 0, 19045};
  sys.registry[{RegRoot::LocalMachine, std::string(kBiosKey)}] = {{"SystemManufacturer", "HP"},
                                                                  {"SystemProductName", "Z2"}};
  const Identity id = NewIdentity(sys, dir.Path(), "1.0.16", "202610210403");
  EXPECT_EQ(id.AppVersion, "1.0.16");
  EXPECT_EQ(id.Build, "202610210403");
  EXPECT_TRUE(isFreshId(id.InstallID));
  EXPECT_EQ(id.Model, "HP Z2");
  EXPECT_EQ(id.OSVersion, "10.0.19045");
}

TEST(Autostart, WritesQuotedPathWithTrayAndDeletes) {
  test::FakeSystem sys;
  EXPECT_FALSE(Autostart(sys));
  SetAutostart(sys, true);
  EXPECT_TRUE(Autostart(sys));
  EXPECT_EQ(sys.RegGetString(RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"C:\\Program Files\\Quv\\quv.exe\" --tray");
  SetAutostart(sys, false);
  EXPECT_FALSE(Autostart(sys));
  SetAutostart(sys, false);  // already gone: ignored

  // The entry was deleted above, so a false answer below proves that enabling wrote nothing.
  sys.program.clear();  // program path unknown: nothing written
  SetAutostart(sys, true);
  EXPECT_FALSE(Autostart(sys));

  sys.registry[{RegRoot::CurrentUser, std::string(kRunKey)}]["Quv"] = std::nullopt;  // a DWORD
  EXPECT_FALSE(Autostart(sys));
}

}  // namespace
}  // namespace quv
