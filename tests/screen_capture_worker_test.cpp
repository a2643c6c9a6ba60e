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
class FrameKeepingWriter final : public MediaWriter {
 public:
  explicit FrameKeepingWriter(testing::FakeMediaWriter& inner) : inner_(inner) {}

  HResult Open(const std::u16string& path) override { return inner_.Open(path); }
  HResult AddVideoStream(std::uint32_t width, std::uint32_t height) override {
    return inner_.AddVideoStream(width, height);
  }
  HResult SetVideoInput(std::uint32_t width, std::uint32_t height) override {
    return inner_.SetVideoInput(width, height);
  }
  void AddAudioStream(bool anySourceOpen) override { inner_.AddAudioStream(anySourceOpen); }
  HResult StartWriting() override { return inner_.StartWriting(); }
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) override {
    if (stream == VideoStream()) {
      const MemoryMediaBuffer& memory = AsMemory(buffer);
      frames.emplace_back(memory.Bytes().begin(), memory.Bytes().begin() + memory.currentLength);
    }
    return inner_.WriteBuffer(stream, buffer, sampleTime, duration);
  }
  HResult SendVideoTick(MediaTime time) override { return inner_.SendVideoTick(time); }
  HResult Finish() override { return inner_.Finish(); }
  void Close() override { inner_.Close(); }
  std::uint32_t VideoStream() const override { return inner_.VideoStream(); }
  std::uint32_t AudioStream() const override { return inner_.AudioStream(); }
  bool AudioEnabled() const override { return inner_.AudioEnabled(); }

  std::vector<std::vector<std::uint8_t>> frames;

 private:
  testing::FakeMediaWriter& inner_;
};

class ScreenCaptureWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { display.script = OneOutput(8, 4); }

  WorkerOutcome Run() {
    flags.recording = true;
    DesktopScreenCapture screen(
        std::make_unique<LoggedDisplayApi>(display, fakes.log, fakes.platform, selectionTimes), buffers);
    CapturePorts ports{fakes.platform, screen, fakes.audio, writer, fakes.reporter};
    return RunCaptureWorker(u"C:\\Videos\\Rec.mp4", flags, ports);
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
// re-open attempts half a second apart, and comes back at another size.
//  - Until the picture is back no video is written, but the sound goes on.
//  - The renewed staging texture is not packed before a new image reached it.
//  - The re-opened 6 x 6 output fills the top-left of the 8 x 4 frame, the
//    rest is black; every frame keeps the set-up length.
//  - A buffer that cannot be made or locked costs one frame; the staging
//    texture is unmapped every time it was mapped.
TEST_F(ScreenCaptureWorkerTest, LostAccessCostsVideoButNeverTheRecording) {
  display.acquires = {FakeAcquire{.seed = 1}, FakeAcquire{.result = HR_DXGI_ERROR_WAIT_TIMEOUT},
                      FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}};
  fakes.log.When("CreateDXGIFactory1", 2, [&] { display.script.adapters.clear(); });
  fakes.log.When("CreateDXGIFactory1", 4, [&] {
    display.script = OneOutput(6, 6);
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
  const std::vector<std::uint8_t> back = PackedDesktop(2, 6, 4, 8, 4);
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
        // Only the pointer moves, and an HDR image comes: no rebuild, the last
        // image is written meanwhile.
        DisruptionCase{"PointerOnlyAndHdrFrames",
                       {FakeAcquire{.seed = 3, .lastPresentTime = 0},
                        FakeAcquire{.seed = 4, .format = FORMAT_R16G16B16A16_FLOAT}},
                       HR_OK, 1},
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

// A portrait monitor (the desktop rotated 90 degrees in the surface) and
// very large monitors record upright at the stream size the writer was given.
struct MonitorCase {
  const char* name;
  std::int32_t width, height;
  std::uint32_t rotation;
  std::uint32_t frameWidth, frameHeight;
};

class MonitorShapeTest : public ScreenCaptureWorkerTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorShapeTest, RecordsAtTheStreamSize) {
  const MonitorCase& c = GetParam();
  display.script = OneOutput(c.width, c.height, c.rotation);
  display.acquires = {FakeAcquire{.seed = 3}};
  fakes.log.When("WriteBuffer(video", 2, [&] { flags.recording = false; });
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  EXPECT_EQ(fakes.log.Matching({"AddVideoStream"}),
            std::vector<std::string>{"AddVideoStream(" + std::to_string(c.frameWidth) + "x" +
                                     std::to_string(c.frameHeight) + ")"});
  ASSERT_EQ(writer.frames.size(), 2u);
  EXPECT_EQ(writer.frames[0].size(), std::size_t{c.frameWidth} * c.frameHeight * 4);
  if (c.frameWidth == static_cast<std::uint32_t>(c.width)) {
    EXPECT_EQ(writer.frames[0], PackedDesktop(3, c.frameWidth, c.frameHeight, c.frameWidth, c.frameHeight));
  }
  EXPECT_EQ(writer.frames[1], writer.frames[0]);
  EXPECT_EQ(display.faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitorShapeTest,
                         ::testing::Values(MonitorCase{"Portrait", 6, 10, ROTATION_ROTATE90, 6, 10},
                                           MonitorCase{"PortraitUpsideDown", 6, 10, ROTATION_ROTATE270, 6, 10},
                                           MonitorCase{"FiveK", 5120, 2880, ROTATION_IDENTITY, 4096, 2304},
                                           MonitorCase{"SuperWide", 7680, 2160, ROTATION_IDENTITY, 4096, 1152}),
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
