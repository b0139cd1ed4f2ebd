// What each of the program's three browser windows does alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "window_fixture.hpp"

namespace quv {
namespace {

namespace msg = platform::msg;

template <class W>
class EveryWindow : public test::WindowTest<W> {};

struct WindowName {
  template <class W>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<W, Panel>) return "Panel";
    if constexpr (std::is_same_v<W, Cinema>) return "Cinema";
    return "Booster";
  }
};
using Windows = ::testing::Types<Panel, Cinema, BoosterWindow>;
TYPED_TEST_SUITE(EveryWindow, Windows, WindowName);

// Until the view covers it, the class brush paints the window; then nothing does.
TYPED_TEST(EveryWindow, TheClassBrushPaintsTheWindowUntilItsViewCoversIt) {
  ASSERT_NE(this->show(), nullptr);
  this->desk.defaulted.clear();
  EXPECT_NE(this->proc(msg::kEraseBackground), 1);
  EXPECT_EQ(this->desk.defaulted, std::vector<std::uint32_t>{msg::kEraseBackground});

  this->makeView();
  this->desk.defaulted.clear();
  EXPECT_EQ(this->proc(msg::kEraseBackground), 1);
  EXPECT_TRUE(this->desk.defaulted.empty());
}

}  // namespace
}  // namespace quv
