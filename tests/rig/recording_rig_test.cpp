// A whole recording in real time under Wine: the recorder composed as the
// program composes it (the real capture worker on a thread of its own, the
// real worker platform with its waitable timer and timer resolution, COM and
// Media Foundation start-up, the real screen capture over the display port,
// the real audio sources over Core Audio, the real MP4 writer over the real
// Media Foundation adapter), with two stand-ins for what Wine lacks: the
// desktop duplication (rig_display.h) and the sink writer behind the adapter
// (rig_sink_writer.h).
//
// The recording: about 20 s, paused for 3 s after 5 s, a tone played into
// every sound device during the pause, a click into the microphone at the
// moment a known image is on screen and, where loopback captures (Wine 10),
// another into the played sound two seconds later, then Stop. The tests
// assert behaviour; the timing figures go to a JSON file (build/
// recording-rig-wineN.json, or VANTREL_RIG_JSON) that scripts/bench prints.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/audio_source.h"
#include "capture/audio/endpoint_audio_capture.h"
#include "capture/audio/sample_conversion.h"
#include "capture/audio/source_input.h"
#include "capture/audio/win/core_audio_endpoint_api.h"
#include "capture/screen/desktop_screen_capture.h"
#include "control/capture_worker.h"
#include "control/win/win_worker_platform.h"
#include "encode/mp4_writer.h"
#include "encode/win/mf_media_buffer.h"
#include "encode/win/mf_sink_writer_api.h"
#include "tests/rig/rig_display.h"
#include "tests/rig/rig_figures.h"
#include "tests/rig/rig_sink_writer.h"
#include "tests/rig/rig_speaker.h"
#include "tests/win/wine_version.h"
#include "tests/support/counter_time_clock.h"

namespace vantrel::rig {
namespace {

using Microsoft::WRL::ComPtr;

constexpr double PAUSE_AFTER_S = 5.0;
constexpr double PAUSE_S = 3.0;
constexpr double MICROPHONE_CLICK_AFTER_S = 11.0;  // from the first image, wall time
constexpr double LOOPBACK_CLICK_AFTER_S = 13.0;
constexpr double STOP_AFTER_S = 23.0;              // 20 s recorded + the pause
constexpr double SYNC_TOLERANCE_MS = 50.0;
constexpr double DURATION_TOLERANCE_MS = 50.0;

class Reporter final : public FailureReporter {
 public:
  void ReportFailure(TextId, HResult code) override { failure = code; }
  std::atomic<HResult> failure{HR_OK};
};

std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void SleepUntil(std::int64_t counter) {
  while (Counter() < counter) Sleep(1);
}

// A second reader of one source through the real adapter (OpenMicrophone or
// OpenLoopback, ReadPendingPackets, the conversion), beside the recorder's
// own, that notes when each click became readable: the platform's way from
// the rig's render stream through the sound server to a reader. A click's
// offset in the file is taken against the image on screen at that moment,
// so that the rig's and the sound server's latency (100 to 200 ms and
// varying under Wine and PulseAudio) is not counted against the recorder.
class ClickWitness {
 public:
  explicit ClickWitness(bool loopback) : loopback_(loopback) {}
  ~ClickWitness() { Stop(); }
  ClickWitness(const ClickWitness&) = delete;
  ClickWitness& operator=(const ClickWitness&) = delete;

  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Counter times at which each click's onset arrived, in order.
  std::vector<std::int64_t> heard;
  bool opened = false;

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      LARGE_INTEGER frequency;
      QueryPerformanceFrequency(&frequency);
      auto core = CreateCoreAudioEndpointApi();
      AudioSource source;
      opened = loopback_ ? OpenLoopback(source, *core) : OpenMicrophone(source, *core);
      SourceInput input;
      const testing::FirstCaptureClock clock;
      std::int64_t quietSince = Counter();
      while (opened && running_.load()) {
        Sleep(5);
        ReadPendingPackets(source, input, clock);
        const std::int64_t now = Counter();
        SampleAccumulator& accumulator = input.Accumulator();
        for (std::size_t i = 0; i < accumulator.Frames(); ++i) {
          const bool loud = std::fabs(accumulator.Data()[2 * i]) >= CLICK_LEVEL ||
                            std::fabs(accumulator.Data()[2 * i + 1]) >= CLICK_LEVEL;
          if (!loud) continue;
          // The frames after the onset are taken to have arrived by now.
          const auto after = static_cast<std::int64_t>(accumulator.Frames() - i) * frequency.QuadPart / MIX_SAMPLE_RATE;
          if (now - after - quietSince > frequency.QuadPart / 2) heard.push_back(now - after);
          quietSince = now;
          break;
        }
        accumulator.Clear();
      }
      CloseSource(source);
    }
    CoUninitialize();
  }

  static constexpr float CLICK_LEVEL = 0.5f;
  const bool loopback_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

struct RigRun {
  int wine = 0;
  bool started = false;  // the first image reached the writer
  WorkerOutcome outcome = WorkerOutcome::SetupFailed;
  HResult setupFailure = HR_OK;
  bool highResolutionTimer = false;
  bool raisedTimerResolution = false;
  bool loopbackOpen = false;
  bool microphoneOpen = false;
  int duplicationBreaches = 0;
  std::int64_t microphoneSoundFrames = 0;
  std::int64_t speakerSoundFrames = 0;
  std::string speakerErrors;
  std::string adapterPath;
  ComPtr<RigSinkWriter> writer;
  DuplicationRecord duplication;
  DesktopTimetable timetable;
  RigSchedule schedule;
  RigFigures figures;
};

void Record(RigRun& run) {
  DuplicationRecord& duplication = run.duplication;
  run.wine = testing::WineMajorVersion();
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const std::int64_t f = frequency.QuadPart;
  auto after = [f](std::int64_t from, double seconds) { return from + static_cast<std::int64_t>(seconds * static_cast<double>(f)); };
  run.timetable = {Counter(), f};
  run.schedule.frequency = f;
  RigSpeaker microphoneFeed(L"MicFeed");
  RigSpeaker speaker(L"");
  const bool microphoneFeedOn = microphoneFeed.Start();
  const bool speakerOn = speaker.Start();
  run.speakerErrors = microphoneFeed.error + (speaker.error.empty() ? "" : "; " + speaker.error);
  ClickWitness microphoneWitness(false);
  ClickWitness loopbackWitness(true);
  microphoneWitness.Start();
  if (run.wine != 8) loopbackWitness.Start();

  run.writer.Attach(RigSinkWriter::Create());
  RigSinkWriter* writer = run.writer.Get();
  RecordingFlags flags;
  flags.recording = true;
  Reporter reporter;
  std::thread worker([&] {
    // Made in the order the program makes them, on the worker thread.
    WinWorkerPlatform platform;
    MfMediaBufferFactory buffers;
    DesktopScreenCapture screen(std::make_unique<RigDisplayApi>(run.timetable, duplication), buffers);
    EndpointAudioCapture audio(CreateCoreAudioEndpointApi(), buffers);
    auto factory = [&run, writer](LPCWSTR url, IMFByteStream*, IMFAttributes*, IMFSinkWriter** out) {
      run.adapterPath.assign(url, url + wcslen(url));
      writer->AddRef();
      *out = writer;
      return S_OK;
    };
    Mp4Writer mp4(std::make_unique<MfSinkWriterApi>(factory));
    CapturePorts ports{platform, screen, audio, mp4, reporter};
    run.highResolutionTimer = platform.HasHighResolutionTimer();
    run.raisedTimerResolution = platform.RaisedTimerResolution();
    run.outcome = RunCaptureWorker(u"C:\\rig\\Rec_rig.mp4", flags, ports);
  });

  // Wait for the first image to reach the writer (set-up done), at most 15 s.
  const std::int64_t giveUp = after(Counter(), 15.0);
  while (writer->firstVideoArrival.load() == 0 && Counter() < giveUp && run.outcome != WorkerOutcome::Saved) {
    Sleep(5);
  }
  const std::int64_t first = writer->firstVideoArrival.load();
  run.started = first != 0;
  if (run.started) {
    RigSchedule& s = run.schedule;
    s.pauseAt = after(first, PAUSE_AFTER_S);
    s.resumeAt = after(first, PAUSE_AFTER_S + PAUSE_S);
    // Clicks at the moment an image appears on screen.
    s.microphoneClickFrame = run.timetable.FrameAt(after(first, MICROPHONE_CLICK_AFTER_S)) + 1;
    s.microphoneClickAt = run.timetable.origin + s.microphoneClickFrame * f / PRESENTS_PER_SECOND;
    s.loopbackClickFrame = run.timetable.FrameAt(after(first, LOOPBACK_CLICK_AFTER_S)) + 1;
    s.loopbackClickAt = run.timetable.origin + s.loopbackClickFrame * f / PRESENTS_PER_SECOND;
    const double toneSeconds = PAUSE_S - 1.0;
    if (microphoneFeedOn) {
      microphoneFeed.ScheduleTone(after(s.pauseAt, 0.5), toneSeconds);
      microphoneFeed.ScheduleClick(s.microphoneClickAt);
    }
    if (speakerOn) {
      speaker.ScheduleTone(after(s.pauseAt, 0.5), toneSeconds);
      speaker.ScheduleClick(s.loopbackClickAt);
    }
    SleepUntil(s.pauseAt);
    flags.paused = true;
    SleepUntil(s.resumeAt);
    flags.paused = false;
    SleepUntil(after(first, STOP_AFTER_S));
  }
  flags.recording = false;
  worker.join();
  microphoneWitness.Stop();
  loopbackWitness.Stop();
  if (!microphoneWitness.heard.empty()) run.schedule.microphoneClickHeardAt = microphoneWitness.heard.front();
  if (!loopbackWitness.heard.empty()) run.schedule.loopbackClickHeardAt = loopbackWitness.heard.front();
  microphoneFeed.Stop();
  speaker.Stop();
  run.setupFailure = reporter.failure.load();
  run.duplicationBreaches = duplication.ruleBreaches.load();
  run.microphoneSoundFrames = microphoneFeed.soundFramesPlayed.load();
  run.speakerSoundFrames = speaker.soundFramesPlayed.load();
}

class RecordingRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    run_ = new RigRun();
    Record(*run_);
    RigRun& run = *run_;
    // The played click is looked for only where loopback captures: every
    // Wine from 10 on (Wine 8 refuses it at GetService; see
    // loopback_tone_test.cpp). Where it should capture and does not, the
    // click is missing and the sync test says so.
    run.loopbackOpen = run.wine != 8;
    run.figures = ComputeFigures(*run.writer.Get(), run.timetable, run.schedule, run.duplication, run.loopbackOpen);
    const std::string json = FiguresJson(run.figures, run.wine);
    std::printf("%s", json.c_str());
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("VANTREL_RIG_JSON", path, MAX_PATH) == 0) {
      std::snprintf(path, sizeof path, "build\\recording-rig-wine%d.json", run.wine);
    }
    std::ofstream(path) << json;
    for (const std::string& call : run.writer->calls) std::printf("writer: %s\n", call.c_str());
    for (const std::string& breach : run.writer->breaches) std::printf("breach: %s\n", breach.c_str());
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
    CoUninitialize();
  }
  static RigRun* run_;
};

RigRun* RecordingRig::run_ = nullptr;

TEST_F(RecordingRig, RecordsOnTheRealWorkerPlatform) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started) << "no image reached the writer; set-up failure 0x" << std::hex
                           << static_cast<unsigned>(run.setupFailure);
  EXPECT_EQ(run.outcome, WorkerOutcome::Saved);
  EXPECT_TRUE(run.raisedTimerResolution);
  std::printf("high-resolution waitable timer: %s\n", run.highResolutionTimer ? "yes" : "no (1 ms tick)");
  EXPECT_EQ(run.adapterPath, "C:\\rig\\Rec_rig.mp4");
  EXPECT_TRUE(run.speakerErrors.empty()) << run.speakerErrors;
}

TEST_F(RecordingRig, KeepsTheSinkWritersRules) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.writer->breaches.empty()) << run.writer->breaches.size() << " breaches, first: "
                                            << run.writer->breaches.front();
  EXPECT_EQ(run.writer->finalizeResult, S_OK);
  EXPECT_EQ(run.duplicationBreaches, 0);
  EXPECT_EQ(run.figures.nonUniformFrames, 0) << "images torn between copy and read";
  EXPECT_GE(run.writer->audioStream, 0) << "no audio stream although the microphone is there";
}

// A click lands in the file where the image on screen when it became
// readable does (see ClickWitness).
TEST_F(RecordingRig, SoundAndPictureStayInSync) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started);
  ASSERT_NE(run.schedule.microphoneClickHeardAt, 0) << "the witness never heard the microphone click";
  EXPECT_LE(std::fabs(run.figures.microphoneClickOffsetMs), SYNC_TOLERANCE_MS)
      << "microphone click not found in the file or off its frame";
  if (run.loopbackOpen) {
    ASSERT_NE(run.schedule.loopbackClickHeardAt, 0) << "the witness never heard the played click";
    EXPECT_LE(std::fabs(run.figures.loopbackClickOffsetMs), SYNC_TOLERANCE_MS)
        << "played click not found in the file or off its frame";
  }
}

TEST_F(RecordingRig, SoundLastsAsLongAsPicture) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started);
  EXPECT_NEAR(run.figures.audioSeconds * 1000.0, run.figures.videoSeconds * 1000.0, DURATION_TOLERANCE_MS);
  // 20 s recorded of 23 s on the clock: the pause is not in the file. The
  // passes running when the pause and the Stop were asked for (up to a
  // quarter of a second each on this shared machine) may add to it.
  EXPECT_GT(run.figures.videoSeconds, STOP_AFTER_S - PAUSE_S - 0.25);
  EXPECT_LT(run.figures.videoSeconds, STOP_AFTER_S - PAUSE_S + 0.75);
}

TEST_F(RecordingRig, NothingOfThePauseIsInTheFile) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started);
  // The tone was played during the pause ...
  EXPECT_GT(run.microphoneSoundFrames, 0);
  // ... yet no image shown and no sound played during it reached the file,
  // and across it the file's time moved on by about a pass, not by the
  // pause's 3 s: the pause left no hole in the timeline.
  EXPECT_EQ(run.figures.pauseFramesInFile, 0);
  EXPECT_LT(run.figures.pauseStepFileMs, 250.0);
  EXPECT_LT(run.figures.loudestOutsideClicksDb, -40.0);
}

}  // namespace
}  // namespace vantrel::rig
