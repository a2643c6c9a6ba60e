// A whole recording in real time under Wine: the recorder composed as the
// program composes it (the real capture worker on a thread of its own, the
// real worker platform with its waitable timer and timer resolution, COM and
// Media Foundation start-up, the real screen capture over the display port,
// the real audio sources over Core Audio, the real MP4 writer over the real
// Media Foundation adapter), with two stand-ins for what Wine lacks: the
// desktop duplication (rig_display.h) and the sink writer behind the adapter
// (rig_sink_writer.h).
//
// The recording (rig_recording.h): about 20 s, paused for 3 s after 5 s, a
// tone played into every sound device during the pause, a click into the
// microphone at the moment a known image is on screen and, where loopback
// captures (Wine 10), another into the played sound two seconds later, then
// Stop. The tests assert behaviour; the timing figures go to a JSON file
// (build/recording-rig-wineN.json, or VANTREL_RIG_JSON) that scripts/bench
// prints. scripts/test runs it once with busy processes competing for every
// core (VANTREL_LOAD names them in the figures).
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/rig/rig_figures.h"
#include "tests/rig/rig_recording.h"

namespace vantrel::rig {
namespace {

constexpr double SYNC_TOLERANCE_MS = 50.0;
constexpr double DURATION_TOLERANCE_MS = 50.0;

class RecordingRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    run_ = new RigRun();
    Record(*run_, RigLength{});
    RigRun& run = *run_;
    // The played click is looked for only where loopback captures: every
    // Wine from 10 on (Wine 8 refuses it at GetService; see
    // loopback_tone_test.cpp). Where it should capture and does not, the
    // click is missing and the sync test says so.
    run.loopbackOpen = run.wine != 8;
    run.figures = ComputeFigures(*run.writer.Get(), run.timetable, run.schedule, run.duplication, run.loopbackOpen);
    // scripts/test says when it runs the rig against busy processes.
    char load[128] = {};
    GetEnvironmentVariableA("VANTREL_LOAD", load, sizeof load);
    const std::string json = FiguresJson(run.figures, run.wine, load);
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
  // The worker claimed the free first name and handed it to the writer.
  EXPECT_EQ(run.adapterPath, run.outputPath);
  EXPECT_TRUE(run.outputFileClaimed);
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
  // Sample times are whole 100 ns units of a frame count: less than one
  // frame (1/48 ms) between samples is rounding, not a hole.
  EXPECT_LT(run.figures.largestSoundHoleMs, 1000.0 / 48000.0) << "a hole in the sound";
  // About 20 s recorded of 23 s on the clock: the pause is not in the file.
  // The passes running when the pause and the Stop were asked for (up to a
  // quarter of a second each on this shared machine) may add to it, and so
  // does the time from the first image to its arrival at the writer (the
  // clock starts at the arrival, the file at the image).
  const double recorded = run.figures.recordedOnClockSeconds;
  EXPECT_GT(run.figures.videoSeconds, recorded - 0.25);
  EXPECT_LT(run.figures.videoSeconds, recorded + run.figures.startDelaySeconds + 0.75);
}

TEST_F(RecordingRig, NothingOfThePauseIsInTheFile) {
  const RigRun& run = *run_;
  ASSERT_TRUE(run.started);
  // The tone was played during the pause ...
  EXPECT_GT(run.microphoneSoundFrames, 0);
  // ... yet no image shown and no sound played during it reached the file,
  // and across it the file's time moved on by the time on the clock between
  // the two samples less the pause: the pause left no hole in the timeline,
  // and a worker held up when the pause or the resume was asked for kept
  // none of the pause and lost none of the recording. Up to a quarter of a
  // second apart: each sample reaches the writer a little after its time.
  EXPECT_EQ(run.figures.pauseFramesInFile, 0);
  EXPECT_NEAR(run.figures.pauseStepFileMs, run.figures.pauseStepClockMs, 250.0);
  EXPECT_LT(run.figures.loudestOutsideClicksDb, -40.0);
}

}  // namespace
}  // namespace vantrel::rig
