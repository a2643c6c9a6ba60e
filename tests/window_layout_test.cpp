#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(WindowLayout, At96DpiTheDesignedPixels) {
  const LayoutRect expected[] = {{15, 18, 60, 24},  {78, 15, 212, 26}, {296, 15, 72, 26},
                                 {15, 55, 353, 28}, {15, 95, 110, 34}, {136, 95, 110, 34},
                                 {258, 95, 110, 34}};
  for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i) {
    EXPECT_EQ(ControlRect(LAYOUT_CONTROLS[static_cast<std::size_t>(i)], 96), expected[i]) << i;
  }
  EXPECT_EQ(FontHeight(96), 18);
}

TEST(WindowLayout, ScalesRoundAsMulDiv) {
  struct Case {
    int value;
    int dpi;
    int expected;
  };
  // MulDiv rounds to the nearest integer, halves away from zero.
  const Case cases[] = {{15, 120, 19},  {18, 120, 23},  {34, 120, 43}, {110, 144, 165},
                        {15, 144, 23},  {353, 144, 530}, {18, 192, 36}, {11, 168, 19},
                        {-18, 120, -23}, {0, 192, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleToDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
  }
  const LayoutRect stopAt144{387, 143, 165, 51};
  EXPECT_EQ(ControlRect(LayoutControl::Stop, 144), stopAt144);
  EXPECT_EQ(FontHeight(144), 27);
  EXPECT_EQ(FontHeight(192), 36);
}

// The frames the window's style gets: Wine's, and Windows 10's for a MinGW
// build (no padded border) and an MSVC build (padded border), approximated
// from the system metrics at each scale (caption 23, fixed frame 3, padded
// border 4 at 96 DPI).
LayoutSize WindowsFrame(int dpi, bool paddedBorder) {
  const int border = ScaleToDpi(3, dpi) + (paddedBorder ? ScaleToDpi(4, dpi) : 0);
  return {2 * border, ScaleToDpi(23, dpi) + 2 * border};
}

TEST(WindowLayout, ControlsLieInsideTheClientAtEveryScale) {
  for (bool padded : {false, true}) {
    for (int dpi : {96, 120, 144, 168, 192, 240, 288}) {
      const LayoutSize frame96 = WindowsFrame(96, padded);
      const LayoutSize client = ClientSize(dpi, frame96);
      const std::string what = (padded ? "padded " : "") + std::to_string(dpi);
      for (const LayoutControl control : LAYOUT_CONTROLS) {
        const LayoutRect r = ControlRect(control, dpi);
        EXPECT_LE(r.x + r.width, client.width) << what;
        EXPECT_LE(r.y + r.height, client.height) << what;
      }
      if (dpi == 96) {
        // Exactly as designed outside: 400 x 180.
        const LayoutSize frame = WindowsFrame(dpi, padded);
        EXPECT_EQ(client.width + frame.width, 400) << what;
        EXPECT_EQ(client.height + frame.height, 180) << what;
      }
    }
  }
}

TEST(WindowLayout, ClientScalesWithTheDpiWhileTheFrameDoesItsOwn) {
  const LayoutSize frame96{6, 29};  // 394 x 151 inside 400 x 180
  EXPECT_EQ(ClientSize(96, frame96), (LayoutSize{394, 151}));
  EXPECT_EQ(ClientSize(144, frame96), (LayoutSize{591, 227}));
  EXPECT_EQ(ClientSize(192, frame96), (LayoutSize{788, 302}));
}

TEST(WindowLayout, AFrameTooLargeFor400By180StillLeavesRoomForTheControls) {
  // A large caption font: 400 x 180 would cut off the button row.
  const LayoutSize client = ClientSize(96, LayoutSize{20, 60});
  EXPECT_EQ(client, (LayoutSize{380, 141}));  // the controls' extent plus 12
  EXPECT_EQ(ClientSize(192, LayoutSize{20, 60}), (LayoutSize{760, 282}));
}

}  // namespace
}  // namespace vantrel
