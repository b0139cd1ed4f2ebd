// The DPAPI secret store against the prefix's real crypt32.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "plain_forms.hpp"
#include "test_files.hpp"
#include "win/secrets_win.hpp"

namespace quv {
namespace {

constexpr std::string_view kToken = "T0k3n-Zq8xW2vR7pL4mN9bK1";
const std::string kLink = "https://sub.quv.example/sub/" + std::string(kToken) + "#Мой";

std::string secretFile(const test::TempDir& dir, std::string_view name) {
  return JoinPath(JoinPath(dir.Path(), "secrets"), std::string(name) + ".bin");
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(PathFromUtf8(path), ec);
}

TEST(DpapiSecrets, RoundTripOverwriteAndRemove) {
  test::TempDir dir;
  auto secrets = win::NewDpapiSecrets(dir.Path());
  EXPECT_EQ(secrets->Read("subscription-link"), std::nullopt);

  ASSERT_TRUE(secrets->Write("subscription-link", kLink).has_value());
  EXPECT_EQ(secrets->Read("subscription-link"), kLink);
  EXPECT_TRUE(exists(secretFile(dir, "subscription-link")));
  EXPECT_FALSE(exists(secretFile(dir, "subscription-link") + ".tmp"));

  // Another store over the same folder (the next run of the program) reads it too.
  const std::string keys(70'000, 'k');
  ASSERT_TRUE(secrets->Write("subscription-link", keys).has_value());
  EXPECT_EQ(win::NewDpapiSecrets(dir.Path())->Read("subscription-link"), keys);

  // An empty text is kept as one space, so that it still reads as found.
  ASSERT_TRUE(secrets->Write("other", "").has_value());
  EXPECT_EQ(secrets->Read("other"), " ");

  secrets->Remove("subscription-link");
  EXPECT_EQ(secrets->Read("subscription-link"), std::nullopt);
  EXPECT_FALSE(exists(secretFile(dir, "subscription-link")));
  secrets->Remove("subscription-link");  // nothing left to remove: no complaint
  EXPECT_EQ(secrets->Read("other"), " ");

  // The whole folder gone: nothing is found, and the next write makes it again.
  std::filesystem::remove_all(PathFromUtf8(JoinPath(dir.Path(), "secrets")));
  EXPECT_EQ(secrets->Read("other"), std::nullopt);
  ASSERT_TRUE(secrets->Write("other", "x").has_value());
  EXPECT_EQ(secrets->Read("other"), "x");
}

// A secret whose file cannot be written is not reported as stored, and the one before stays.
TEST(DpapiSecrets, AFileThatCannotBeWrittenIsAnError) {
  test::TempDir dir;
  auto secrets = win::NewDpapiSecrets(dir.Path());
  ASSERT_TRUE(secrets->Write("subscription-link", kLink).has_value());
  {
    test::WriteBlock block(secretFile(dir, "subscription-link"));
    const auto wrote = secrets->Write("subscription-link", "https://sub.quv.example/sub/other");
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error(), "не получилось записать секрет: не записался " +
                                 secretFile(dir, "subscription-link") + ".tmp");
  }
  EXPECT_EQ(secrets->Read("subscription-link"), kLink);

  // The secrets folder cannot be made: a file has its name.
  test::TempDir other;
  ASSERT_TRUE(writeFile(JoinPath(other.Path(), "secrets"), "not a folder").has_value());
  EXPECT_FALSE(win::NewDpapiSecrets(other.Path())->Write("subscription-link", kLink).has_value());
}

TEST(DpapiSecrets, DamagedFilesReadAsNotFound) {
  test::TempDir dir;
  auto secrets = win::NewDpapiSecrets(dir.Path());
  ASSERT_TRUE(secrets->Write("good", kLink).has_value());
  const std::string blob = test::Slurp(secretFile(dir, "good"));
  ASSERT_GT(blob.size(), 16u);
  std::string flipped = blob;
  flipped[flipped.size() - 20] ^= 0x01;  // inside the encrypted text

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", "not a protected blob at all"},
      {"cut in half", blob.substr(0, blob.size() / 2)},
      {"one byte short", blob.substr(0, blob.size() - 1)},
      {"header only", blob.substr(0, 16)},
      {"one bit changed", flipped},
  };
  for (const auto& c : cases) {
    writeFile(secretFile(dir, "bad"), c.bytes);
    EXPECT_EQ(secrets->Read("bad"), std::nullopt) << c.what;
  }
  EXPECT_EQ(secrets->Read("good"), kLink);
}

TEST(DpapiSecrets, TheFileHoldsNoPlainFormOfTheSecret) {
  test::TempDir dir;
  auto secrets = win::NewDpapiSecrets(dir.Path());
  ASSERT_TRUE(secrets->Write("subscription-link", kLink).has_value());
  const std::string file = test::Slurp(secretFile(dir, "subscription-link"));
  ASSERT_FALSE(file.empty());
  for (const std::string_view text : {std::string_view(kLink), kToken}) {
    for (const auto& [form, bytes] : test::PlainForms(text)) {
      ASSERT_GE(bytes.size(), 16u) << form;
      EXPECT_EQ(file.find(bytes), std::string::npos) << form << " of " << text.size() << " bytes";
    }
  }
}

TEST(DpapiSecrets, NamesArePlainFileNamesNeverPaths) {
  test::TempDir dir;
  auto secrets = win::NewDpapiSecrets(dir.Path());
  for (const char* name : {"", ".", "..", "../escape", "..\\escape", "a/b", "a\\b", "C:escape",
                           "a:stream", ".hidden", "a..b", "\\\\?\\C:\\x", "tab\tname",
                           "name with space"}) {
    const auto wrote = secrets->Write(name, kLink);
    ASSERT_FALSE(wrote.has_value()) << name;
    EXPECT_EQ(wrote.error().find(kToken), std::string::npos);
    EXPECT_EQ(secrets->Read(name), std::nullopt) << name;
    secrets->Remove(name);
  }
  // Nothing was written anywhere: not beside the data folder, not in it.
  EXPECT_FALSE(exists(JoinPath(dir.Path(), "escape.bin")));
  EXPECT_FALSE(exists(JoinPath(dir.Path(), "secrets")));
  for (const char* name : {"subscription-link", "a.b", "Key_2"})
    EXPECT_TRUE(win::PlainSecretName(name)) << name;
}

}  // namespace
}  // namespace quv
