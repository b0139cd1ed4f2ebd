/*
 * Checks the web files built into the program and the pages assembled from them. Carried hands out
 * a file's bytes by its relative name, withFonts and withSky replace placeholders with base64 data
 * URLs through a reader passed to them, and PanelPage and BoosterPage return finished pages. The
 * substitution tests pass small readers of their own, so they do not depend on the real files.
 */
#include "app/views/pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/crypto.hpp"
#include "base/files.hpp"

namespace quv {
namespace {

TEST(Carried, EveryFileOfTheWebFolderIsCarriedByteForByte) {
  // The blob's index is computed from the files' sizes; a wrong offset shows as a neighbour's bytes.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUV_WEB_DIR)) {
    const auto rel = std::filesystem::relative(entry.path(), QUV_WEB_DIR).generic_string();
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".html" && ext != ".woff2" && ext != ".webp")) continue;
    // Pages are expected only from the top of the folder; fonts and images are checked at any
    // depth.
    if (ext == ".html" && rel.find('/') != std::string::npos) continue;
    const auto carried = Carried(rel);
    ASSERT_TRUE(carried) << rel;
    const auto onDisk = ReadFile(entry.path().string());
    ASSERT_TRUE(onDisk) << rel;
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not its binary
    // contents.
    EXPECT_TRUE(*carried == *onDisk) << rel;
    ++files;
  }
  // Without this an empty folder would pass, the loop having checked nothing.
  EXPECT_GT(files, 0);
  EXPECT_FALSE(Carried("missing.html"));
  EXPECT_FALSE(Carried(""));
}

TEST(WithFonts, ReplacesEachPlaceholderEverywhereAndLeavesAMissingFontsOwn) {
  const std::map<std::string, std::string> files = {
      {"fonts/nunito-v1-cyr.woff2", "wOF2-cyr"},
      {"fonts/nunito-v1-lat.woff2", std::string("\0\xff\x01", 3)},
      {"fonts/rubik-v1-cyr.woff2", "r"},
      {"fonts/rubik-v1-lat.woff2", "rl"},
      // nunito-v1-latext is missing
  };
  // Counts calls of the reader, to show below that text without font placeholders reads no file.
  int reads = 0;
  const CarriedReader read = [&](std::string_view name) -> std::optional<std::string_view> {
    ++reads;
    const auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  // The Cyrillic placeholder stands here twice, to catch a replacement that stops after the first.
  // The missing font's placeholder must stay as it is.
  const std::string page =
      "a __FONT_NUNITO_CYR__ b __FONT_NUNITO_LAT__ c __FONT_NUNITO_CYR__ d "
      "__FONT_NUNITO_LATEXT__ e __FONT_RUBIK_CYR__ f __FONT_RUBIK_LAT__";
  const std::string url = "data:font/woff2;base64,";
  EXPECT_EQ(withFonts(page, read),
            "a " + url + Base64Encode("wOF2-cyr") + " b " + url + Base64Encode(files.at("fonts/nunito-v1-lat.woff2")) +
                " c " + url + Base64Encode("wOF2-cyr") + " d __FONT_NUNITO_LATEXT__ e " + url +
                Base64Encode("r") + " f " + url + Base64Encode("rl"));

  reads = 0;
  EXPECT_EQ(withFonts("no fonts, __CLOUD0__", read), "no fonts, __CLOUD0__");
  EXPECT_EQ(reads, 0);
}

TEST(WithSky, ImagesBecomeWebpDataUrls) {
  const CarriedReader read = [](std::string_view name) -> std::optional<std::string_view> {
    if (name == "sky/cloud-3.webp") return "RIFF";
    return std::nullopt;
  };
  EXPECT_EQ(withSky("url(__CLOUD3__) url(__AURORA1__)", read),
            "url(data:image/webp;base64," + Base64Encode("RIFF") + ") url(__AURORA1__)");
}

TEST(Pages, AreBuiltOnceAndCarryNoPlaceholder) {
  for (const std::string* page : {&PanelPage(), &BoosterPage()}) {
    EXPECT_NE(page->find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_EQ(page->find("__FONT_"), std::string::npos);
    // Styles must not load anything over the network.
    EXPECT_EQ(page->find("url(http"), std::string::npos);
  }
  // Each of the five fonts once, by its own rule.
  std::size_t fonts = 0;
  for (auto at = PanelPage().find("data:font/woff2;base64,"); at != std::string::npos;
       at = PanelPage().find("data:font/woff2;base64,", at + 1))
    ++fonts;
  EXPECT_EQ(fonts, 5u);
  // Equal addresses show that later calls return the same stored string.
  EXPECT_EQ(&PanelPage(), &PanelPage());
  EXPECT_EQ(&BoosterPage(), &BoosterPage());
  EXPECT_NE(PanelPage().find("<title>Quv — Связь</title>"), std::string::npos);
  EXPECT_NE(BoosterPage().find("<title>Quv — Ускоритель</title>"), std::string::npos);
}

}  // namespace
}  // namespace quv
