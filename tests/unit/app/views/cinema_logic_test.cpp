/*
 * Checks the cinema's logic that needs no window or browser: reading theme colours, mapping keys
 * to actions, building the error page and scripts, and decoding page messages. Most tests run a
 * table or a few texts through one function and compare the whole result. The functions share one
 * piece of global state, the list of our sites that the scripts carry; the test that changes it
 * puts the placeholder hosts back.
 */
#include "app/views/cinema_logic.hpp"

#include <gtest/gtest.h>

#include "setup/oursites.hpp"

namespace quv {
namespace {

// A colour is read whole or not at all. Runs of commas and spaces count as one separator, letter
// case does not matter, and a three-digit form doubles each digit, so "#abc" is AA BB CC. Channels
// must be whole numbers from 0 to 255, and the closing bracket is required.
TEST(CinemaColor, ThemeColoursInEveryWrittenForm) {
  const struct {
    const char* text;
    std::optional<std::array<int, 3>> rgb;
  } cases[] = {
      {"rgb(24, 43, 82)", std::array{24, 43, 82}},
      {"#182b52", std::array{24, 43, 82}},
      {"#182B52", std::array{24, 43, 82}},
      {"  #182B52CC ", std::array{24, 43, 82}},  // an alpha pair is ignored
      {"RGBA(24,43,82,0.5)", std::array{24, 43, 82}},
      {"rgb(24 43 82 / 50%)", std::array{24, 43, 82}},
      {"rgb(,,24,,43,,82)", std::array{24, 43, 82}},
      {"#abc", std::array{0xAA, 0xBB, 0xCC}},
      {"#18", std::nullopt},
      {"#182b", std::nullopt},  // four or five characters are nothing
      {"#182b5", std::nullopt},
      {"#18zz52", std::nullopt},
      {"#12g", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgb(1.5, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"navy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseColor(c.text);
    // Stops the test on a mismatch, so the expected value read below is known to exist whenever a
    // colour came back.
    ASSERT_EQ(got.has_value(), c.rgb.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ((std::array<int, 3>{got->Red, got->Green, got->Blue}), *c.rgb) << c.text;
  }
}

// Rows are tried in order and the first match wins: Ctrl+Shift+K is Connection before Ctrl+K can
// make it Toggle. Keep takes the key away from the page without doing anything, while None leaves
// it to the page.
TEST(CinemaKeys, EveryRowInItsOrder) {
  using enum CinemaKey;
  constexpr std::uint32_t F3 = 114, F5 = 116, F7 = 118, F11 = 122, F12 = 123;
  const struct {
    // Kinds 0 and 2 are presses and can act; 1 and 3 give None here even for F5.
    int kind;
    std::uint32_t vk;
    bool ctrl, shift, dev;
    CinemaKey what;
    // Filled for GoTo alone, where the digit picks the page; in the other rows it must be empty.
    std::string_view path;
  } cases[] = {
      {0, F5, false, false, false, Reload, ""},
      {2, F5, false, false, false, Reload, ""},  // a system key down counts too
      {1, F5, false, false, false, None, ""},    // key up: the page gets it
      {3, F5, false, false, false, None, ""},
      {0, 'R', true, false, false, Reload, ""},
      {0, 'R', false, false, false, None, ""},
      {0, 'F', true, false, false, Search, ""},
      {0, '1', true, false, false, GoTo, "/"},
      {0, '2', true, true, false, GoTo, "/feed"},
      {0, '6', true, false, false, GoTo, "/cabinet"},
      {0, '7', true, false, false, None, ""},
      {0, '2', false, false, false, None, ""},
      {0, 'K', true, true, false, Connection, ""},
      {0, 'K', true, false, false, Toggle, ""},
      {0, 'W', true, false, false, Close, ""},
      {0, F11, false, false, false, Fullscreen, ""},
      {0, F12, false, false, false, Keep, ""},
      {0, F12, false, false, true, None, ""},  // developer tools in a "dev" build
      {0, 'I', true, true, false, Keep, ""},
      {0, 'I', true, true, true, None, ""},
      {0, 'C', true, true, true, None, ""},
      {0, 'J', true, true, true, Keep, ""},  // still kept by the next row
      {0, 'I', true, false, false, None, ""},
      {0, 'P', true, false, false, Keep, ""},
      {0, 'S', true, true, false, Keep, ""},
      {0, 'T', true, false, false, Keep, ""},
      {0, 'N', false, false, false, None, ""},
      {0, F3, false, false, false, Keep, ""},
      {0, F7, false, true, false, Keep, ""},
      {0, 'A', true, false, false, None, ""},
  };
  for (const auto& c : cases) {
    const CinemaKeyAction got = cinemaKey(c.kind, c.vk, c.ctrl, c.shift, c.dev);
    EXPECT_EQ(got.What, c.what) << c.vk << " ctrl " << c.ctrl << " shift " << c.shift;
    EXPECT_EQ(got.Path, c.path) << c.vk;
  }
}

TEST(CinemaPages, ErrorPageInBothForms) {
  const std::string offline = errorPageHTML(true);
  const std::string silent = errorPageHTML(false);
  EXPECT_NE(offline.find("<h1>Нет интернета</h1>"), std::string::npos);
  EXPECT_NE(offline.find("Как появится — кинозал откроется сам."), std::string::npos);
  EXPECT_NE(silent.find("<h1>Кинозал не отвечает</h1>"), std::string::npos);
  EXPECT_NE(silent.find("Проверь интернет и попробуй ещё раз."), std::string::npos);
  for (const std::string& page : {offline, silent}) {
    // Left-over braces would mean a placeholder of the page template was not filled in.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // Not a real address: the cinema window catches this navigation and opens the failed page
    // again.
    EXPECT_NE(page.find(R"(href="quv-retry:go")"), std::string::npos);
    EXPECT_NE(page.find("Повторить"), std::string::npos);
    EXPECT_NE(page.find("<title>Quv</title>"), std::string::npos);
  }
}

TEST(CinemaPages, ScriptsCarryTheDeploymentsCinemaHosts) {
  Hosts hosts = PlaceholderHosts();
  hosts.CinemaHosts = {"kino.test", "www.kino.test"};
  // Set before the scripts are built, because they take the host list at that moment.
  SetOurSites(hosts);
  for (const std::string& script : {bridgeScript(), pushScript(), liteScript()}) {
    EXPECT_NE(script.find(R"(["kino.test","www.kino.test"])"), std::string::npos);
    EXPECT_EQ(script.find("__QUV_"), std::string::npos);
  }
  EXPECT_NE(bridgeScript().find("__quvWin"), std::string::npos);
  EXPECT_NE(pushScript().find("__quvPush"), std::string::npos);
  EXPECT_NE(liteScript().find("__quvLite"), std::string::npos);
  // The list is global to the process, so later tests would otherwise run with these hosts.
  SetOurSites(PlaceholderHosts());
}

TEST(CinemaPages, PathsReachScriptsOnlyAsStringLiterals) {
  EXPECT_EQ(jsString("/feed"), R"("/feed")");
  EXPECT_EQ(jsString(R"(a"b\c</script>)"), R"("a\"b\\c\u003c/script\u003e")");
  EXPECT_NE(goToScript("/x'); alert(1); ('").find(R"(const path = "/x'); alert(1); ('";)"),
            std::string::npos);
}

TEST(CinemaMessages, DecodedMembersAndTheirAbsence) {
  // Members the decoder does not know, such as "extra", are ignored and do not spoil the message.
  const auto conn = DecodePageMessage(R"({"t":"conn","x":10.5,"y":2,"w":100,"h":24,"extra":[1]})");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->T, "conn");
  EXPECT_DOUBLE_EQ(conn->X, 10.5);
  EXPECT_DOUBLE_EQ(conn->H, 24);

  const auto push = DecodePageMessage(R"({"t":"push","op":"enable","id":3})");
  ASSERT_TRUE(push);
  EXPECT_EQ(push->Op, "enable");
  EXPECT_EQ(push->Id, 3);

  // Elements that are not whole numbers are skipped one by one: of 1, 42, "x" and 7.5 the first
  // two remain.
  const auto follows = DecodePageMessage(R"({"t":"follows","ids":[1,42,"x",7.5]})");
  ASSERT_TRUE(follows && follows->Ids);
  EXPECT_EQ(*follows->Ids, (std::vector<std::int64_t>{1, 42}));
  const auto none = DecodePageMessage(R"({"t":"follows","ids":null})");
  ASSERT_TRUE(none);
  // A null list reads as absent, which a caller can tell from a list that is there but empty.
  EXPECT_FALSE(none->Ids);

  // A member of the wrong type is read as empty, while the message as a whole is still accepted.
  const auto wrong = DecodePageMessage(R"({"t":5,"v":{"a":1}})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->T, "");
  EXPECT_EQ(wrong->V, "");

  // Here the whole message is refused: no text, a value that is not an object, an object cut
  // short, and a second value after the first.
  for (const char* bad : {"", "[]", "\"conn\"", R"({"t":"conn")", R"({"t":"x"} {})"})
    EXPECT_FALSE(DecodePageMessage(bad)) << bad;
  EXPECT_EQ(pushAnswer(3, "on"), R"({"t":"push","id":3,"v":"on"})");
}

}  // namespace
}  // namespace quv
