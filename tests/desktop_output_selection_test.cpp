#include "capture/screen/desktop_output_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_display.h"

namespace vantrel {
namespace {

using testing::FakeAdapterScript;
using testing::FakeDisplay;
using testing::FakeDisplayApi;
using testing::FakeDisplayScript;
using testing::FakeObject;
using testing::FakeOutputScript;

constexpr HResult DXGI_UNSUPPORTED = static_cast<HResult>(0x887A0004u);

FakeOutputScript Output(DesktopRect rect, bool attached = true, HResult duplicate = HR_OK) {
  FakeOutputScript output;
  output.rect = rect;
  output.attached = attached;
  output.duplicate = duplicate;
  return output;
}

FakeAdapterScript Adapter(std::vector<FakeOutputScript> outputs, HResult createDevice = HR_OK) {
  FakeAdapterScript adapter;
  adapter.outputs = std::move(outputs);
  adapter.createDevice = createDevice;
  return adapter;
}

template <typename Handle>
std::string NameOf(const Handle& handle) {
  const auto* fake = dynamic_cast<const FakeObject*>(handle.get());
  return fake ? fake->Name() : "";
}

struct SelectionCase {
  const char* name;
  FakeDisplayScript script;
  bool selected;
  HResult lastResult;
  std::string device;       // the handed-over device, "" when none
  std::string duplication;  // the handed-over duplication
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::string> duplicateCalls;
  std::vector<std::string> releases;
};

FakeDisplayScript Script(std::vector<FakeAdapterScript> adapters, HResult createFactory = HR_OK) {
  FakeDisplayScript script;
  script.adapters = std::move(adapters);
  script.createFactory = createFactory;
  return script;
}

const DesktopRect kScreen{0, 0, 1920, 1080};

std::vector<SelectionCase> SelectionCases() {
  return {
      {"AdapterWithoutOutputsGetsADeviceAndGivesItBack",
       Script({Adapter({}), Adapter({Output(kScreen)})}),
       true, HR_OK, "device1", "duplication1.0", 1920, 1080,
       {"DuplicateOutput output1:1.0 device1"},
       {"Release context0", "Release device0", "Release adapter0", "Release output1:1.0", "Release output1.0",
        "Release adapter1", "Release factory"}},
      {"FailedDuplicationMovesOnToTheNextOutputWithTheSameDevice",
       Script({Adapter({Output(kScreen, true, HR_E_ACCESSDENIED), Output({1920, 0, 3200, 1024})})}),
       true, HR_E_ACCESSDENIED, "device0", "duplication0.1", 1280, 1024,
       {"DuplicateOutput output1:0.0 device0", "DuplicateOutput output1:0.1 device0"},
       {"Release output1:0.0", "Release output0.0", "Release output1:0.1", "Release output0.1", "Release adapter0",
        "Release factory"}},
      {"EveryOutputFailingReportsTheLastCode",
       Script({Adapter({Output(kScreen, true, DXGI_UNSUPPORTED), Output(kScreen, true, HR_E_ACCESSDENIED)})}),
       false, HR_E_ACCESSDENIED, "", "", 0, 0,
       {"DuplicateOutput output1:0.0 device0", "DuplicateOutput output1:0.1 device0"},
       {"Release output1:0.0", "Release output0.0", "Release output1:0.1", "Release output0.1", "Release context0",
        "Release device0", "Release adapter0", "Release factory"}},
      {"UnattachedOutputIsSkipped",
       Script({Adapter({Output(kScreen, false), Output({0, 0, 1024, 768})})}),
       true, HR_OK, "device0", "duplication0.1", 1024, 768,
       {"DuplicateOutput output1:0.1 device0"},
       {"Release output0.0", "Release output1:0.1", "Release output0.1", "Release adapter0", "Release factory"}},
      {"FailedDeviceSkipsTheAdapterAndSkippedOutputsKeepItsCode",
       [] {
         FakeOutputScript noOutput1 = Output(kScreen);
         noOutput1.queryOutput1 = HR_E_NOINTERFACE;
         return Script({Adapter({Output(kScreen)}, DXGI_UNSUPPORTED), Adapter({Output(kScreen, false), noOutput1})});
       }(),
       false, DXGI_UNSUPPORTED, "", "", 0, 0,
       {},
       {"Release adapter0", "Release output1.0", "Release output1.1", "Release context1", "Release device1",
        "Release adapter1", "Release factory"}},
      {"OutputLeftOfThePrimaryCountsOnlyItsExtent",
       Script({Adapter({Output({-640, 0, 0, 480})})}),
       true, HR_OK, "device0", "duplication0.0", 640, 480,
       {"DuplicateOutput output1:0.0 device0"},
       {"Release output1:0.0", "Release output0.0", "Release adapter0", "Release factory"}},
      {"OddSizeDropsTheLastColumnAndRow",
       Script({Adapter({Output({0, 0, 801, 601})})}),
       true, HR_OK, "device0", "duplication0.0", 800, 600,
       {"DuplicateOutput output1:0.0 device0"},
       {"Release output1:0.0", "Release output0.0", "Release adapter0", "Release factory"}},
      {"NoAdapterGivesTheFactorysSuccessCode",
       Script({}),
       false, HR_OK, "", "", 0, 0,
       {},
       {"Release factory"}},
      {"FailedFactoryEnumeratesNothing",
       Script({Adapter({Output(kScreen)})}, HR_E_FAIL),
       false, HR_E_FAIL, "", "", 0, 0,
       {},
       {}},
  };
}

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, ChoosesReportsAndReleases) {
  const SelectionCase& c = GetParam();
  FakeDisplay display;
  display.script = c.script;
  FakeDisplayApi api(display);

  ScreenSource source;
  // A failed selection writes no field: these must survive it.
  source.width = 4242;
  source.height = 2424;
  HResult lastResult = static_cast<HResult>(0x12345678);
  const bool selected = SelectDesktopOutput(api, source, lastResult);

  EXPECT_EQ(selected, c.selected);
  EXPECT_EQ(lastResult, c.lastResult);
  EXPECT_EQ(display.Matching("DuplicateOutput "), c.duplicateCalls);
  EXPECT_EQ(display.Releases(), c.releases);
  if (c.selected) {
    EXPECT_EQ(NameOf(source.device), c.device);
    EXPECT_EQ(NameOf(source.duplication), c.duplication);
    EXPECT_EQ(NameOf(source.context),
              "context" + c.device.substr(std::string("device").size()));
    EXPECT_EQ(source.width, c.width);
    EXPECT_EQ(source.height, c.height);
    // Exactly the three handed-over objects are still alive.
    EXPECT_EQ(display.liveObjects, 3);
  } else {
    EXPECT_FALSE(source.device || source.context || source.duplication);
    EXPECT_EQ(source.width, 4242u);
    EXPECT_EQ(source.height, 2424u);
    EXPECT_EQ(display.liveObjects, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, ::testing::ValuesIn(SelectionCases()),
                         [](const ::testing::TestParamInfo<SelectionCase>& test) { return std::string(test.param.name); });

// Lost access: the old objects go first (duplication, context, device), then
// the selection runs again. A re-open that finds nothing leaves the source
// empty with its old size; a later one may find another size.
TEST(ReopenScreenSourceTest, ReleasesFirstAndKeepsTheSizeWhenNothingIsFound) {
  FakeDisplay display;
  display.script = Script({Adapter({Output({0, 0, 1920, 1080})})});
  FakeDisplayApi api(display);
  ScreenSource source;
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));

  display.ClearLog();
  display.script = Script({Adapter({Output(kScreen, true, HR_E_ACCESSDENIED)})});
  EXPECT_FALSE(ReopenScreenSource(api, source, lastResult));
  EXPECT_EQ(lastResult, HR_E_ACCESSDENIED);
  const std::vector<std::string> firstReleases(display.log.begin(), display.log.begin() + 3);
  EXPECT_EQ(firstReleases,
            (std::vector<std::string>{"Release duplication0.0", "Release context0", "Release device0"}));
  EXPECT_EQ(display.log[4], "CreateDXGIFactory1");
  EXPECT_FALSE(source.device || source.context || source.duplication);
  EXPECT_EQ(source.width, 1920u);
  EXPECT_EQ(source.height, 1080u);
  EXPECT_EQ(display.liveObjects, 0);

  // A source already empty re-opens without releasing anything first.
  display.ClearLog();
  display.script = Script({Adapter({Output({0, 0, 1280, 720})})});
  EXPECT_TRUE(ReopenScreenSource(api, source, lastResult));
  EXPECT_EQ(display.Releases().front(), "Release output1:0.0");
  EXPECT_EQ(source.width, 1280u);
  EXPECT_EQ(source.height, 720u);
  EXPECT_TRUE(source.IsOpen());
}

// The frame size comes from the duplication's mode in physical pixels, with
// the selecting thread per-monitor DPI aware for the length of the selection
// and its own context restored afterwards. A thread left system aware (no
// such call on the platform) reads DesktopCoordinates scaled: the size must
// not come from there.
struct DpiCase {
  const char* name;
  bool callPresent;
  bool v2Known;
  std::vector<std::string> dpiCalls;
};

class SelectionDpiTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(SelectionDpiTest, SizeIsPhysicalAndTheThreadContextComesBack) {
  const DpiCase& c = GetParam();
  FakeDisplay display;
  FakeOutputScript scaled = Output({0, 0, 2560, 1440});
  scaled.scalePercent = 150;
  display.script = Script({Adapter({scaled})});
  display.dpiCallPresent = c.callPresent;
  display.perMonitorV2Known = c.v2Known;
  FakeDisplayApi api(display);

  ScreenSource source;
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  EXPECT_EQ(source.width, 2560u);
  EXPECT_EQ(source.height, 1440u);
  EXPECT_EQ(display.Matching("SetThreadDpiAwarenessContext"), c.dpiCalls);
  EXPECT_EQ(display.threadDpiContext, -2);  // system aware, as before
  EXPECT_EQ(display.log.front().rfind("SetThreadDpiAwarenessContext", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, SelectionDpiTest,
    ::testing::Values(DpiCase{"PerMonitorV2", true, true,
                              {"SetThreadDpiAwarenessContext -4", "SetThreadDpiAwarenessContext -2"}},
                      DpiCase{"OnlyPerMonitorV1", true, false,
                              {"SetThreadDpiAwarenessContext -4", "SetThreadDpiAwarenessContext -3",
                               "SetThreadDpiAwarenessContext -2"}},
                      DpiCase{"NoDpiCall", false, false,
                              {"SetThreadDpiAwarenessContext -4", "SetThreadDpiAwarenessContext -3"}}),
    [](const ::testing::TestParamInfo<DpiCase>& test) { return std::string(test.param.name); });

// The stream size from the duplication's mode: upright as the desktop
// stands (a portrait monitor records portrait), even, and scaled down with
// the desktop's aspect ratio to what the encoder takes.
struct SizeCase {
  const char* name;
  std::int32_t width, height;
  std::uint32_t rotation;
  std::uint32_t frameWidth, frameHeight;
};

class SelectionSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SelectionSizeTest, FrameSizeFromTheMode) {
  const SizeCase& c = GetParam();
  FakeDisplay display;
  display.script = testing::OneOutput(c.width, c.height, c.rotation);
  FakeDisplayApi api(display);
  ScreenSource source;
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  EXPECT_EQ(source.width, c.frameWidth);
  EXPECT_EQ(source.height, c.frameHeight);
  EXPECT_EQ(source.upright, (FrameSize{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)}));
  EXPECT_EQ(source.rotation, RotationFromPlatform(c.rotation));
  EXPECT_TRUE(EncoderTakes({source.width, source.height}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SelectionSizeTest,
    ::testing::Values(SizeCase{"Landscape", 1920, 1080, ROTATION_IDENTITY, 1920, 1080},
                      SizeCase{"PortraitRotated90", 1080, 1920, ROTATION_ROTATE90, 1080, 1920},
                      SizeCase{"OddPortraitRotated270", 1081, 1919, ROTATION_ROTATE270, 1080, 1918},
                      SizeCase{"Unspecified", 1366, 768, ROTATION_UNSPECIFIED, 1366, 768},
                      SizeCase{"Uhd", 3840, 2160, ROTATION_IDENTITY, 3840, 2160},
                      SizeCase{"FiveK", 5120, 2880, ROTATION_IDENTITY, 4096, 2304},
                      SizeCase{"SuperWide", 7680, 2160, ROTATION_IDENTITY, 4096, 1152},
                      SizeCase{"Ultrawide5K2K", 5120, 2160, ROTATION_IDENTITY, 4096, 1728},
                      // Portrait monitors at full size: the limits turn with the frame.
                      SizeCase{"PortraitQhd", 1440, 2560, ROTATION_ROTATE90, 1440, 2560},
                      SizeCase{"PortraitUhd", 2160, 3840, ROTATION_ROTATE90, 2160, 3840},
                      SizeCase{"PortraitFiveK", 2880, 5120, ROTATION_ROTATE270, 2304, 4096},
                      SizeCase{"EightK", 7680, 4320, ROTATION_IDENTITY, 4096, 2304}),
    [](const ::testing::TestParamInfo<SizeCase>& test) { return std::string(test.param.name); });

// Each size the frame size rule gives is the largest the encoder takes: two
// pixels wider (with its proportional height) would not be taken.
TEST(VideoFrameSizeTest, ScaledSizeIsTheLargestTheEncoderTakes) {
  for (const FrameSize desktop : {FrameSize{5120, 2880}, FrameSize{7680, 2160}, FrameSize{6016, 3384},
                                  FrameSize{2880, 5120}, FrameSize{3440, 2880}, FrameSize{4320, 7680}}) {
    const FrameSize frame = VideoFrameSize(desktop);
    ASSERT_TRUE(EncoderTakes(frame)) << desktop.width << "x" << desktop.height;
    EXPECT_EQ(frame.width % 2, 0u);
    EXPECT_EQ(frame.height % 2, 0u);
    const std::uint32_t wider = frame.width + 2;
    const auto widerHeight = static_cast<std::uint32_t>(std::uint64_t{wider} * desktop.height / desktop.width) & ~1u;
    EXPECT_FALSE(EncoderTakes({wider, widerHeight})) << desktop.width << "x" << desktop.height;
    // Aspect ratio kept to within one row.
    const double want = static_cast<double>(frame.width) * desktop.height / desktop.width;
    EXPECT_NEAR(frame.height, want, 2.0);
  }
}

// The encoder's limits under both readings: turned with the frame (the long
// side at most 4096, the short side at most 2304, at most 36,864 macroblocks),
// and as width and height, for an encoder that refuses a portrait frame.
TEST(VideoFrameSizeTest, LimitsTurnWithTheFrameUnlessHeldToLandscape) {
  struct Case {
    FrameSize desktop;
    FrameSize anyOrientation;
    FrameSize landscape;
  };
  const Case cases[] = {
      {{1440, 2560}, {1440, 2560}, {1296, 2304}}, {{2160, 3840}, {2160, 3840}, {1296, 2304}},
      {{2304, 4096}, {2304, 4096}, {1296, 2304}}, {{2880, 5120}, {2304, 4096}, {1296, 2304}},
      {{1080, 1920}, {1080, 1920}, {1080, 1920}}, {{5120, 2880}, {4096, 2304}, {4096, 2304}},
      // Short side too long: the width is the bound.
      {{2400, 4000}, {2304, 3840}, {1382, 2302}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoFrameSize(c.desktop), c.anyOrientation) << c.desktop.width << "x" << c.desktop.height;
    EXPECT_EQ(VideoFrameSize(c.desktop, FrameLimits::Landscape), c.landscape)
        << c.desktop.width << "x" << c.desktop.height;
  }
  EXPECT_TRUE(EncoderTakes({2304, 4096}));
  EXPECT_FALSE(EncoderTakes({2304, 4096}, FrameLimits::Landscape));
  EXPECT_FALSE(EncoderTakes({2306, 4096}));
  EXPECT_FALSE(EncoderTakes({2304, 4098}));
}

// Where a desktop of another size lies in the frame: aspect ratio kept,
// centred, as large as the frame allows.
TEST(FitInFrameTest, ScalesWholeAndCentres) {
  struct Case {
    FrameSize desktop, frame;
    FrameRect fit;
  };
  const Case cases[] = {
      {{1440, 2560}, {2560, 1440}, {875, 0, 810, 1440}},   // turned to portrait
      {{1920, 1080}, {2560, 1440}, {0, 0, 2560, 1440}},    // same shape, smaller
      {{3840, 2160}, {1920, 1080}, {0, 0, 1920, 1080}},    // same shape, larger
      {{1280, 1024}, {1920, 1080}, {285, 0, 1350, 1080}},  // narrower
      {{3440, 1440}, {1920, 1080}, {0, 138, 1920, 804}},   // wider
      {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
      {{1366, 768}, {1364, 766}, {0, 0, 1364, 766}},  // 1362 wide by aspect: rounding, filled
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitInFrame(c.desktop, c.frame), c.fit) << c.desktop.width << "x" << c.desktop.height;
  }
}

}  // namespace
}  // namespace vantrel
