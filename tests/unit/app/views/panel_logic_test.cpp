#include "app/views/panel_logic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quv {
namespace {

using platform::Rect;

// A 1920 x 1080 screen at 96 DPI with the taskbar's 40 pixels on one side.
constexpr Rect kWorkBottom{0, 0, 1920, 1040};

TEST(PanelPlace, BesideTheTrayIconByTheTaskbarsSide) {
  const struct {
    const char* name;
    Rect anchor, work;
    std::uint32_t dpi;
    PanelBounds want;
  } cases[] = {
      // Bottom: centred on the icon, its bottom 12 px above the work area's bottom.
      {"bottom", {1500, 1050, 1524, 1074}, kWorkBottom, 96, {1347, 548, 330, 480}},
      // Near the right edge: pushed left to keep the margin.
      {"bottom, right edge", {1880, 1050, 1904, 1074}, kWorkBottom, 96, {1578, 548, 330, 480}},
      // 150 %: every length scaled with rounding (330 -> 495, 480 -> 720, 12 -> 18).
      {"bottom, 144 dpi", {1500, 1050, 1524, 1074}, kWorkBottom, 144, {1265, 302, 495, 720}},
      {"top", {1500, 6, 1524, 34}, {0, 40, 1920, 1080}, 96, {1347, 52, 330, 480}},
      // Left: right of the taskbar, vertically centred on the icon.
      {"left", {8, 500, 32, 524}, {40, 0, 1920, 1080}, 96, {52, 272, 330, 480}},
      // Left, icon low: kept inside the margin.
      {"left, low", {8, 1000, 32, 1024}, {40, 0, 1920, 1080}, 96, {52, 588, 330, 480}},
      {"right", {1888, 500, 1912, 524}, {0, 0, 1880, 1080}, 96, {1538, 272, 330, 480}},
      // Inside the work area (the cursor fallback): above the anchor.
      {"inside", {992, 592, 1008, 608}, kWorkBottom, 96, {835, 100, 330, 480}},
      // A work area smaller than the panel: the left and top limits win.
      {"tiny", {100, 300, 116, 316}, {0, 0, 200, 300}, 96, {12, 12, 330, 480}},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelPlace(c.anchor, true, c.work, c.dpi, 480), c.want) << c.name;
}

TEST(PanelPlace, BesideTheCinemaLine) {
  // Left edge 10 px right of the anchor, bottom 4 px below the anchor's bottom.
  EXPECT_EQ(PanelPlace({200, 600, 400, 640}, false, kWorkBottom, 96, 300), (PanelBounds{410, 344, 330, 300}));
  // Too near the right edge: kept inside.
  EXPECT_EQ(PanelPlace({1700, 600, 1800, 640}, false, kWorkBottom, 96, 300).X, 1578);
}

TEST(CinemaAnchor, ScalesByDpiAndZoomThenMovesByTheClientOrigin) {
  // 150 % DPI and 110 % zoom: 1.65.
  EXPECT_EQ(CinemaAnchor(100, 200, 50, 20, 144, 1.1, 300, 40), (Rect{465, 370, 547, 403}));
  EXPECT_EQ(CinemaAnchor(10.5, 0, 0.5, 1, 96, 1, 0, 0), (Rect{10, 0, 11, 1}));  // truncated
  // What a page posts is not trusted to fit: no number, or one far off, stays on the screen's
  // scale (and clear of integer overflow).
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CinemaAnchor(-1e300, nan, 1e300, inf, 96, 1, -5, -5),
            (Rect{-10000005, -5, -5, -5}));
  EXPECT_EQ(CinemaAnchor(3e9, 0, 0, 0, 96, 1, 7, 0).Left, 10000007);
}

TEST(PanelAction, DecodesMembersAndIgnoresTheRest) {
  const auto a = DecodePanelAction(R"({"a":"choose","id":"de-1","on":true,"h":512,"text":"x","z":1})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->A, "choose");
  EXPECT_EQ(a->Id, "de-1");
  EXPECT_TRUE(a->On);
  EXPECT_EQ(a->H, 512);
  EXPECT_EQ(a->Text, "x");
  // Wrong types read as missing.
  const auto b = DecodePanelAction(R"({"a":"size","h":"512","on":1,"id":7})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->H, 0);
  EXPECT_FALSE(b->On);
  EXPECT_EQ(b->Id, "");
  for (const char* bad : {"", "ready", "[1]", "\"x\"", "{\"a\":", "null"})
    EXPECT_FALSE(DecodePanelAction(bad)) << bad;
}

TEST(PanelAction, HeightLimits) {
  EXPECT_FALSE(PanelHeightAccepted(60));
  EXPECT_TRUE(PanelHeightAccepted(61));
  EXPECT_TRUE(PanelHeightAccepted(1999));
  EXPECT_FALSE(PanelHeightAccepted(2000));
  EXPECT_FALSE(PanelHeightAccepted(-500));
}

TEST(PanelKeys, ReloadPrintAndFindStayAwayFromThePage) {
  const struct {
    std::uint32_t vk;
    bool ctrl, handled;
  } cases[] = {
      {116, false, true}, {116, true, true},                      // F5
      {82, true, true},   {80, true, true},   {70, true, true},   // Ctrl+R, P, F
      {82, false, false}, {80, false, false}, {70, false, false}, // typing r, p, f
      {13, false, false}, {27, false, false}, {65, true, false},  // Enter, Escape, Ctrl+A
  };
  for (const auto& c : cases) EXPECT_EQ(PanelKeyHandled(c.vk, c.ctrl), c.handled) << c.vk << c.ctrl;
}

TEST(PanelNavigation, OnlyItsOwnPage) {
  for (const char* ok : {"data:text/html;base64,AAAA", "about:blank", "DATA:text/html,x", "About:srcdoc"})
    EXPECT_TRUE(PanelNavigationAllowed(ok)) << ok;
  for (const char* no : {"https://kino.quv.example/", "javascript:alert(1)", "file:///C:/x", "quv://x",
                         "", "data", " data:x", "http://about:blank"})
    EXPECT_FALSE(PanelNavigationAllowed(no)) << no;
}

TEST(PanelState, TypeFirstThenTheViewThenFromTray) {
  View view;
  view.Phase = "on";
  view.Server = "<b>";
  const std::string text = PanelStateText(view, true);
  EXPECT_TRUE(text.starts_with(R"({"type":"state","phase":"on",)")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"fromTray":true})")) << text;
  EXPECT_NE(text.find(R"(\u003cb\u003e)"), std::string::npos) << text;
  EXPECT_NE(PanelStateText(view, false), text);
}

// The page's state for a bare view of each phase.
constexpr const char* kOffState =
    R"({"type":"state","phase":"off","orb":"","failed":false,"server":"","pinned":"","entrances":null,)"
    R"("keepOn":false,"isKeys":false,"foreign":false,"refreshing":false,"adding":false,"cabinet":false,)"
    R"("fromTray":true})";
constexpr const char* kOnState =
    R"({"type":"state","phase":"on","orb":"","failed":false,"server":"","pinned":"","entrances":null,)"
    R"("keepOn":false,"isKeys":false,"foreign":false,"refreshing":false,"adding":false,"cabinet":false,)"
    R"("fromTray":true})";

TEST(PageFeed, SendsWhatThePageLacksOnce) {
  PageFeed feed;
  std::vector<std::string> asked;
  const auto keys = [](const View& v) {
    return v.Phase == "on" ? std::vector<std::string>{"quv-art:1", "quv-art:2"}
                           : std::vector<std::string>{"quv-art:1"};
  };
  feed.ArtData = [&](const std::string& key) {
    asked.push_back(key);
    return key == "quv-art:1" ? std::string("data:image/webp;base64,AA") : std::string();
  };
  const auto state = [&](const View& v) { return feed.State(keys(v), PanelStateText(v, true)); };
  View off;
  off.Phase = "off";
  const auto first = state(off);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], R"({"type":"art","key":"quv-art:1","data":"data:image/webp;base64,AA"})");
  EXPECT_EQ(first[1], kOffState);
  EXPECT_TRUE(state(off).empty());  // the same status: nothing

  View on;
  on.Phase = "on";
  EXPECT_EQ(state(on), (std::vector<std::string>{kOnState}));
  EXPECT_EQ(state(on), (std::vector<std::string>{}));
  // A key without a picture is asked for once per page load.
  EXPECT_EQ(asked, (std::vector<std::string>{"quv-art:1", "quv-art:2"}));
  EXPECT_TRUE(feed.Asked("quv-art:2"));

  feed.Force();  // shown again: the state once more, no pictures
  EXPECT_EQ(state(on), (std::vector<std::string>{kOnState}));
  feed.PageLoaded();  // a new page has nothing
  EXPECT_EQ(state(on).size(), 2u);
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace quv
