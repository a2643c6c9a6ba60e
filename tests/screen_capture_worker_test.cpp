// The capture worker driving the real screen port (output selection, staging
// frame, row copy) over the scripted display, with fakes for the platform,
// the sound, the writer and the failure report. These runs check what the
// file receives when the desktop goes away and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "capture/screen/desktop_screen_capture.h"
#include "control/capture_worker.h"
#include "tests/support/fake_capture_ports.h"
#include "tests/support/fake_display.h"
#include "tests/support/forwarding_writer.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::AsMemory;
using testing::CallLog;
using testing::FakeAcquire;
using testing::FakeDisplay;
using testing::FakeDisplayApi;
using testing::MemoryMediaBuffer;
using testing::OneOutput;
using testing::PackedDesktop;

// The display port as the worker's screen sees it, with every selection's
// start written into the worker's log (so that triggers can change the
// display right before a selection) together with the counter at that time.
class LoggedDisplayApi final : public DisplayApi {
 public:
  LoggedDisplayApi(FakeDisplay& display, CallLog& log, const testing::FakeWorkerPlatform& platform,
                   std::vector<std::int64_t>& selectionTimes)
      : inner_(display), log_(log), platform_(platform), selectionTimes_(selectionTimes) {}

  DpiAwarenessContext SetThreadDpiAwarenessContext(DpiAwarenessContext context) override {
    return inner_.SetThreadDpiAwarenessContext(context);
  }
  HResult CreateDXGIFactory1(DisplayFactoryPtr& factory) override {
    selectionTimes_.push_back(platform_.now);
    log_.Add("CreateDXGIFactory1");
    return inner_.CreateDXGIFactory1(factory);
  }
  HResult D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device, DisplayContextPtr& context) override {
    return inner_.D3D11CreateDevice(adapter, device, context);
  }

 private:
  FakeDisplayApi inner_;
  CallLog& log_;
  const testing::FakeWorkerPlatform& platform_;
  std::vector<std::int64_t>& selectionTimes_;
};

// Memory buffers, except that the n-th cannot be made or cannot be locked.
// With `pooled` false they cannot be shared, so that every pass asks for a
// new one, as when every pooled buffer is still held by the writer.
class ScriptedBufferFactory final : public MediaBufferFactory {
 public:
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override {
    ++created;
    if (created == failCreateOn) return nullptr;
    return std::make_unique<MemoryMediaBuffer>(maxLength, created == failLockOn, pooled);
  }
  bool pooled = true;
  int created = 0;
  int failCreateOn = 0;
  int failLockOn = 0;
};

// The fake writer, keeping the bytes of every video frame it receives.
class FrameKeepingWriter final : public testing::ForwardingWriter {
 public:
  using ForwardingWriter::ForwardingWriter;

  HResult SetVideoInput(std::uint32_t width, std::uint32_t height) override {
    const HResult hr = ForwardingWriter::SetVideoInput(width, height);
    // MF_E_INVALIDMEDIATYPE from an encoder that takes no portrait frame
    // beyond its landscape limits.
    if (refusesBeyondLandscape && (width > 4096 || height > 2304)) return static_cast<HResult>(0xC00D36B4u);
    return hr;
  }
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) override {
    if (stream == VideoStream()) {
      const MemoryMediaBuffer& memory = AsMemory(buffer);
      frames.emplace_back(memory.Bytes().begin(), memory.Bytes().begin() + memory.currentLength);
    }
    return ForwardingWriter::WriteBuffer(stream, buffer, sampleTime, duration);
  }

  std::vector<std::vector<std::uint8_t>> frames;
  bool refusesBeyondLandscape = false;
};

class ScreenCaptureWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { display.script = OneOutput(8, 4); }

  WorkerOutcome Run() {
    flags.recording = true;
    DesktopScreenCapture screen(
        std::make_unique<LoggedDisplayApi>(display, fakes.log, fakes.platform, selectionTimes), buffers);
    CapturePorts ports{fakes.platform, screen, fakes.audio, writer, fakes.reporter};
    return testing::RunKeepingSavedFile(flags, ports, fakes.log);
  }

  std::int64_t Ms(double milliseconds) const { return fakes.platform.Counts(milliseconds); }

  FakeDisplay display;
  testing::FakeCapturePorts fakes;
  FrameKeepingWriter writer{fakes.writer};
  ScriptedBufferFactory buffers;
  RecordingFlags flags;
  std::vector<std::int64_t> selectionTimes;
};

// One recording through lost access: the output vanishes, stays away for two
// re-open attempts half a second apart, and comes back.
//  - Until the picture is back no video is written, but the sound goes on.
//  - The renewed staging texture is not packed before a new image reached it.
//  - A buffer that cannot be made or locked costs one frame; the staging
//    texture is unmapped every time it was mapped.
TEST_F(ScreenCaptureWorkerTest, LostAccessCostsVideoButNeverTheRecording) {
  display.acquires = {FakeAcquire{.seed = 1}, FakeAcquire{.result = HR_DXGI_ERROR_WAIT_TIMEOUT},
                      FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}};
  fakes.log.When("CreateDXGIFactory1", 2, [&] { display.script.adapters.clear(); });
  fakes.log.When("CreateDXGIFactory1", 4, [&] {
    display.script = OneOutput(8, 4);
    display.acquires = {FakeAcquire{.result = HR_DXGI_ERROR_WAIT_TIMEOUT}, FakeAcquire{.seed = 2}};
  });
  // Buffers: 1 and 2 before the loss, 3 the first image after it, 4 and 5
  // fail, 6 is written.
  buffers.pooled = false;
  buffers.failCreateOn = 4;
  buffers.failLockOn = 5;
  fakes.log.When("WriteBuffer(video", 4, [&] { flags.recording = false; });

  EXPECT_EQ(Run(), WorkerOutcome::Saved);

  const std::vector<std::uint8_t> first = PackedDesktop(1, 8, 4, 8, 4);
  const std::vector<std::uint8_t> back = PackedDesktop(2, 8, 4, 8, 4);
  EXPECT_EQ(writer.frames, (std::vector<std::vector<std::uint8_t>>{first, first, back, back}));
  EXPECT_EQ(buffers.created, 6);

  // Set-up, the re-open right at the loss, then one attempt per half second
  // at the first pass that is due.
  ASSERT_EQ(selectionTimes.size(), 4u);
  for (std::size_t i = 2; i < selectionTimes.size(); ++i) {
    const std::int64_t gap = selectionTimes[i] - selectionTimes[i - 1];
    EXPECT_GE(gap, Ms(500)) << "attempt " << i;
    EXPECT_LT(gap, Ms(500 + 34)) << "attempt " << i;
  }

  // The sound went on while the screen was gone.
  const std::vector<std::string> writes = fakes.log.Matching({"WriteBuffer("});
  int audioWhileClosed = 0;
  int videoSeen = 0;
  for (const std::string& entry : writes) {
    if (entry.rfind("WriteBuffer(video", 0) == 0) {
      ++videoSeen;
    } else if (videoSeen == 2) {
      ++audioWhileClosed;
    }
  }
  EXPECT_GT(audioWhileClosed, 20);  // about a second of passes

  EXPECT_EQ(display.Count("Map "), display.Count("Unmap "));
  EXPECT_EQ(display.faults, std::vector<std::string>{});
  EXPECT_EQ(display.liveObjects, 0);
}

// What the platform does to a running recording, and what the file must
// receive: every case starts with image 1, then the display misbehaves, then
// image 2 arrives (on the same or on a rebuilt duplication). The recording
// must never freeze on image 1 for good nor stop: image 2 reaches the file,
// and a rebuild happens exactly when the source became unusable.
struct DisruptionCase {
  const char* name;
  std::vector<FakeAcquire> acquires;  // after image 1
  HResult map;                        // the Map after image 1
  int selections;                     // set-up included
};

class ScreenDisruptionTest : public ScreenCaptureWorkerTest, public ::testing::WithParamInterface<DisruptionCase> {};

TEST_P(ScreenDisruptionTest, RecordingGoesOnAndPicksUpTheNextImage) {
  const DisruptionCase& c = GetParam();
  display.acquires = {FakeAcquire{.seed = 1}};
  display.acquires.insert(display.acquires.end(), c.acquires.begin(), c.acquires.end());
  display.acquires.push_back(FakeAcquire{.seed = 2});
  // The Map after image 1 fails as scripted. The first selection after
  // set-up finds the output again, working, with image 2.
  fakes.log.When("WriteBuffer(video", 1, [&] { display.map = c.map; });
  fakes.log.When("CreateDXGIFactory1", 2, [&] {
    display.acquires = {FakeAcquire{.seed = 2}};
    display.map = HR_OK;
  });
  bool sawSecond = false;
  int framesAfter = 0;
  // Stop a few frames after image 2 reached the file, or after 5 s at most.
  fakes.log.When("Sleep(", 0, [&] {
    if (!writer.frames.empty() && writer.frames.back() == PackedDesktop(2, 8, 4, 8, 4)) sawSecond = true;
    if ((sawSecond && ++framesAfter > 3) || fakes.platform.now > Ms(5000)) flags.recording = false;
  });

  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  EXPECT_TRUE(sawSecond) << "image 2 never reached the file";
  ASSERT_FALSE(writer.frames.empty());
  EXPECT_EQ(writer.frames.front(), PackedDesktop(1, 8, 4, 8, 4));
  EXPECT_EQ(static_cast<int>(selectionTimes.size()), c.selections);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
  EXPECT_EQ(display.liveObjects, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, ScreenDisruptionTest,
    ::testing::Values(
        DisruptionCase{"DeviceRemovedAtAcquire", {FakeAcquire{.result = HR_DXGI_ERROR_DEVICE_REMOVED}}, HR_OK, 2},
        DisruptionCase{"DeviceResetAtAcquire", {FakeAcquire{.result = HR_DXGI_ERROR_DEVICE_RESET}}, HR_OK, 2},
        DisruptionCase{"DeviceHungInTheCopy", {FakeAcquire{.seed = 3, .copyRemovesDevice = HR_DXGI_ERROR_DEVICE_HUNG}},
                       HR_OK, 2},
        DisruptionCase{"DeviceRemovedAtMap", {}, HR_DXGI_ERROR_DEVICE_REMOVED, 2},
        // The lock screen: the duplication answers INVALID_CALL from then on,
        // and only a new one records again.
        DisruptionCase{"InvalidCallAfterTheLockScreen",
                       {FakeAcquire{.result = HR_DXGI_ERROR_INVALID_CALL, .sticky = true}}, HR_OK, 2},
        // Lost again and again (a UAC prompt): every duplication is made anew.
        DisruptionCase{"RepeatedAccessLost",
                       {FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}}, HR_OK, 2},
        // Only the pointer moves: no rebuild, the last image is written
        // meanwhile.
        DisruptionCase{"PointerOnlyFrames",
                       {FakeAcquire{.seed = 3, .lastPresentTime = 0}, FakeAcquire{.seed = 4, .lastPresentTime = 0}},
                       HR_OK, 1},
        // Map fails with a code that is no device code, for good: after a
        // second of failures the source is rebuilt all the same.
        DisruptionCase{"MapOutOfMemory", {}, HR_E_OUTOFMEMORY, 2},
        // A passing failure is ridden out without a rebuild.
        DisruptionCase{"PassingFailure", {FakeAcquire{.result = HR_E_FAIL}}, HR_OK, 1}),
    [](const ::testing::TestParamInfo<DisruptionCase>& test) { return std::string(test.param.name); });

// The lock screen's INVALID_CALL is given about a second before the source
// is rebuilt; meanwhile the last image is written every pass.
TEST_F(ScreenCaptureWorkerTest, PersistentFailureIsRebuiltAfterAboutASecond) {
  display.acquires = {FakeAcquire{.seed = 1}, FakeAcquire{.result = HR_DXGI_ERROR_INVALID_CALL, .sticky = true}};
  fakes.log.When("CreateDXGIFactory1", 2, [&] { display.acquires = {FakeAcquire{.seed = 2}}; });
  std::int64_t failedAt = -1;
  // The failure starts at the second acquisition; its pass time is the
  // counter read right before it.
  fakes.log.When("QueryCounter", 0, [&] {
    if (failedAt < 0 && display.Count("AcquireNextFrame") == 1) failedAt = fakes.platform.now;
  });
  fakes.log.When("Sleep(", 0, [&] {
    if (writer.frames.size() > 1 && writer.frames.back() == PackedDesktop(2, 8, 4, 8, 4)) flags.recording = false;
    if (fakes.platform.now > Ms(5000)) flags.recording = false;
  });
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  ASSERT_EQ(selectionTimes.size(), 2u);
  const std::int64_t waited = selectionTimes[1] - failedAt;
  EXPECT_GE(waited, Ms(900));
  EXPECT_LE(waited, Ms(1100));
  // Image 1 went on being written while the failure lasted.
  EXPECT_GE(std::count(writer.frames.begin(), writer.frames.end(), PackedDesktop(1, 8, 4, 8, 4)), 25);
}

// Map fails with E_OUTOFMEMORY, no device code, for three seconds while the
// desktop keeps changing. Each second of failures rebuilds the source (the
// first re-open of a loss comes at once); the video is ticked and the sound
// goes on meanwhile, and the picture comes back once Map works again.
TEST_F(ScreenCaptureWorkerTest, MapOutOfMemoryForThreeSecondsIsRebuiltAndRecovers) {
  display.acquires.assign(1000, FakeAcquire{.seed = 1});  // a new image every pass
  std::int64_t failingFrom = -1;
  std::vector<std::int64_t> writes;
  fakes.log.When("WriteBuffer(video", 0, [&] {
    writes.push_back(fakes.platform.now);
    if (failingFrom < 0) {
      failingFrom = fakes.platform.now;
      display.map = HR_E_OUTOFMEMORY;
    }
  });
  fakes.log.When("QueryCounter", 0, [&] {
    if (failingFrom >= 0 && fakes.platform.now >= failingFrom + Ms(3000)) display.map = HR_OK;
  });
  fakes.log.When("Sleep(", 0, [&] {
    if (failingFrom >= 0 && fakes.platform.now > failingFrom + Ms(5000)) flags.recording = false;
  });

  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  // Set-up, then a rebuild after each second of failures on each device.
  ASSERT_GE(selectionTimes.size(), 3u);
  ASSERT_LE(selectionTimes.size(), 4u);
  EXPECT_GE(selectionTimes[1] - failingFrom, Ms(1000));
  EXPECT_LT(selectionTimes[1] - failingFrom, Ms(1100));
  for (std::size_t i = 2; i < selectionTimes.size(); ++i) EXPECT_GE(selectionTimes[i] - selectionTimes[i - 1], Ms(1000));
  // No frame while Map failed, every pass one after it works again.
  const auto afterFailure = std::count_if(writes.begin(), writes.end(), [&](std::int64_t at) { return at > failingFrom; });
  const auto recovered =
      std::count_if(writes.begin(), writes.end(), [&](std::int64_t at) { return at >= failingFrom + Ms(3000); });
  EXPECT_EQ(afterFailure, recovered);
  EXPECT_GE(recovered, 50);  // of about 60 passes in the last 2 s
  EXPECT_GE(fakes.log.Matching({"SendVideoTick"}).size(), 85u);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
  EXPECT_EQ(display.liveObjects, 0);
}

// A lock screen of ten minutes: access is lost, and DuplicateOutput refuses
// the secure desktop (E_ACCESSDENIED) until it is unlocked. The re-opens back
// off, the first at once, then every 500 ms for 10 s, then every 2 s: about
// 316 device creations in ten minutes instead of 1,200. Sound and video ticks
// go on throughout, and the picture is back within 2 s of the unlock.
TEST_F(ScreenCaptureWorkerTest, TenMinuteLockScreenBacksOffTheReopens) {
  fakes.platform.counterReadCeiling = 2'000'000;
  display.acquires = {FakeAcquire{.seed = 1}, FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}};
  std::int64_t lockedAt = -1;
  std::int64_t unlockedAt = -1;
  fakes.log.When("CreateDXGIFactory1", 2, [&] {
    lockedAt = fakes.platform.now;
    display.script.adapters[0].outputs[0].duplicate = HR_E_ACCESSDENIED;
  });
  fakes.log.When("QueryCounter", 0, [&] {
    if (lockedAt >= 0 && unlockedAt < 0 && fakes.platform.now >= lockedAt + Ms(600'000)) {
      unlockedAt = fakes.platform.now;
      display.script.adapters[0].outputs[0].duplicate = HR_OK;
      display.acquires = {FakeAcquire{.seed = 2}};
    }
  });
  fakes.log.When("Sleep(", 0, [&] {
    if (!writer.frames.empty() && writer.frames.back() == PackedDesktop(2, 8, 4, 8, 4)) flags.recording = false;
    if (lockedAt >= 0 && fakes.platform.now > lockedAt + Ms(610'000)) flags.recording = false;
  });

  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  ASSERT_FALSE(writer.frames.empty());
  EXPECT_EQ(writer.frames.back(), PackedDesktop(2, 8, 4, 8, 4));
  const int devices = display.Count("D3D11CreateDevice");
  EXPECT_GE(devices, 300);
  EXPECT_LE(devices, 320);
  ASSERT_EQ(static_cast<int>(selectionTimes.size()), devices);
  EXPECT_EQ(selectionTimes[1], lockedAt);
  for (std::size_t i = 2; i < selectionTimes.size(); ++i) {
    const std::int64_t gap = selectionTimes[i] - selectionTimes[i - 1];
    const std::int64_t interval = selectionTimes[i - 1] - lockedAt < Ms(10'000) ? Ms(500) : Ms(2000);
    EXPECT_GE(gap, interval) << "attempt " << i;
    EXPECT_LT(gap, interval + Ms(34)) << "attempt " << i;
  }
  EXPECT_LT(selectionTimes.back() - unlockedAt, Ms(2034));
  EXPECT_GE(fakes.log.Matching({"SendVideoTick"}).size(), 17'000u);
  EXPECT_GE(fakes.log.Matching({"WriteBuffer(audio"}).size(), 17'000u);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
  EXPECT_EQ(display.liveObjects, 0);
}

// The display changes in the middle of a recording (through lost access, as
// on the platform): a 2560 x 1440 monitor is turned to portrait, then set to
// 1920 x 1080, then back. Every frame keeps the set-up size; the portrait
// desktop is fitted between black borders, 1920 x 1080 fills the frame
// scaled up, and back at 2560 x 1440 the desktop is recorded exactly.
TEST_F(ScreenCaptureWorkerTest, DisplayChangesKeepOneFrameSizeAndTheWholeDesktop) {
  display.script = OneOutput(2560, 1440);
  display.acquires = {FakeAcquire{.seed = 1}};
  const auto change = [&](std::int32_t width, std::int32_t height, std::uint32_t rotation, std::uint8_t seed) {
    display.script = OneOutput(width, height, rotation);
    display.acquires = {FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}, FakeAcquire{.seed = seed}};
  };
  fakes.log.When("WriteBuffer(video", 2, [&] { change(1440, 2560, ROTATION_ROTATE90, 2); });
  fakes.log.When("WriteBuffer(video", 4, [&] { change(1920, 1080, ROTATION_IDENTITY, 3); });
  fakes.log.When("WriteBuffer(video", 6, [&] { change(2560, 1440, ROTATION_IDENTITY, 4); });
  fakes.log.When("WriteBuffer(video", 8, [&] { flags.recording = false; });

  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  EXPECT_EQ(fakes.log.Matching({"AddVideoStream"}), std::vector<std::string>{"AddVideoStream(2560x1440)"});
  ASSERT_EQ(writer.frames.size(), 8u);
  for (const std::vector<std::uint8_t>& frame : writer.frames) ASSERT_EQ(frame.size(), 2560u * 1440u * 4u);
  EXPECT_EQ(writer.frames[0], PackedDesktop(1, 2560, 1440, 2560, 1440));
  // Portrait: 810 x 1440 in the middle, columns 875 to 1684.
  const auto black = [](const std::vector<std::uint8_t>& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.data() + (std::size_t{y} * 2560 + x) * 4;
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
  };
  for (std::uint32_t y = 0; y < 1440; ++y) {
    ASSERT_TRUE(black(writer.frames[2], 0, y) && black(writer.frames[2], 874, y)) << y;
    ASSERT_FALSE(black(writer.frames[2], 875, y) || black(writer.frames[2], 1684, y)) << y;
    ASSERT_TRUE(black(writer.frames[2], 1685, y) && black(writer.frames[2], 2559, y)) << y;
    ASSERT_FALSE(black(writer.frames[4], 0, y) || black(writer.frames[4], 2559, y)) << y;
  }
  EXPECT_EQ(writer.frames[6], PackedDesktop(4, 2560, 1440, 2560, 1440));
  EXPECT_EQ(writer.frames[7], writer.frames[6]);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
}

// Monitors record upright at the largest frame the encoder takes, whatever
// their orientation: portrait monitors at full size (the encoder's limits
// turned with the frame), very large ones scaled down. An encoder that
// refuses a portrait frame beyond its landscape limits gets, once, the frame
// that fits them. Every packed frame has the size the stream was set up with.
struct MonitorCase {
  const char* name;
  std::int32_t width, height;
  std::uint32_t rotation;
  bool refusesBeyondLandscape;
  std::uint32_t frameWidth, frameHeight;
  std::size_t streamsDeclared;  // 2: the first frame was refused
};

class MonitorShapeTest : public ScreenCaptureWorkerTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorShapeTest, RecordsAtTheStreamSize) {
  const MonitorCase& c = GetParam();
  display.script = OneOutput(c.width, c.height, c.rotation);
  display.acquires = {FakeAcquire{.seed = 3}};
  writer.refusesBeyondLandscape = c.refusesBeyondLandscape;
  fakes.log.When("WriteBuffer(video", 2, [&] { flags.recording = false; });
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  const std::vector<std::string> streams = fakes.log.Matching({"AddVideoStream"});
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams.back(), "AddVideoStream(" + std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight) + ")");
  EXPECT_EQ(streams.size(), c.streamsDeclared);
  ASSERT_EQ(writer.frames.size(), 2u);
  EXPECT_EQ(writer.frames[0].size(), std::size_t{c.frameWidth} * c.frameHeight * 4);
  if (c.frameWidth == static_cast<std::uint32_t>(c.width)) {
    EXPECT_EQ(writer.frames[0], PackedDesktop(3, c.frameWidth, c.frameHeight, c.frameWidth, c.frameHeight));
  }
  EXPECT_EQ(writer.frames[1], writer.frames[0]);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, MonitorShapeTest,
    ::testing::Values(MonitorCase{"Portrait", 6, 10, ROTATION_ROTATE90, false, 6, 10, 1},
                      MonitorCase{"PortraitUpsideDown", 6, 10, ROTATION_ROTATE270, false, 6, 10, 1},
                      MonitorCase{"PortraitQhd", 1440, 2560, ROTATION_ROTATE90, false, 1440, 2560, 1},
                      MonitorCase{"PortraitUhd", 2160, 3840, ROTATION_ROTATE270, false, 2160, 3840, 1},
                      MonitorCase{"PortraitQhdRefused", 1440, 2560, ROTATION_ROTATE90, true, 1296, 2304, 2},
                      MonitorCase{"PortraitUhdRefused", 2160, 3840, ROTATION_ROTATE90, true, 1296, 2304, 2},
                      MonitorCase{"FiveK", 5120, 2880, ROTATION_IDENTITY, false, 4096, 2304, 1},
                      MonitorCase{"FiveKRefusingPortrait", 5120, 2880, ROTATION_IDENTITY, true, 4096, 2304, 1},
                      MonitorCase{"SuperWide", 7680, 2160, ROTATION_IDENTITY, false, 4096, 1152, 1}),
                         [](const ::testing::TestParamInfo<MonitorCase>& test) { return std::string(test.param.name); });

// A set-up that cannot get a picture ends before anything else is opened,
// with the object of each failure given back and the right code reported.
struct SetupFailureCase {
  const char* name;
  bool outputFound;
  HResult textureResult;
  std::string report;
  std::vector<std::string> releases;
};

class ScreenSetupFailureTest : public ScreenCaptureWorkerTest,
                               public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(ScreenSetupFailureTest, ReportsAfterGivingBack) {
  const SetupFailureCase& c = GetParam();
  if (!c.outputFound) display.script.adapters.clear();
  display.createTexture = c.textureResult;

  EXPECT_EQ(Run(), WorkerOutcome::SetupFailed);
  EXPECT_EQ(fakes.log.Matching({"ReportFailure"}), std::vector<std::string>{c.report});
  std::vector<std::string> sourceReleases;
  for (const std::string& entry : display.Releases()) {
    if (entry.rfind("Release duplication", 0) == 0 || entry.rfind("Release context", 0) == 0 ||
        entry.rfind("Release device", 0) == 0) {
      sourceReleases.push_back(entry);
    }
  }
  EXPECT_EQ(sourceReleases, c.releases);
  EXPECT_EQ(display.liveObjects, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ScreenSetupFailureTest,
    ::testing::Values(SetupFailureCase{"NoOutput", false, HR_OK, "ReportFailure(15,0x00000000)", {}},
                      SetupFailureCase{"NoStagingTexture", true, HR_E_OUTOFMEMORY, "ReportFailure(16,0x8007000E)",
                                       {"Release duplication0.0", "Release context0", "Release device0"}}),
    [](const ::testing::TestParamInfo<SetupFailureCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vantrel
