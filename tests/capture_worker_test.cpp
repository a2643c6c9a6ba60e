#include "control/capture_worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/fake_capture_ports.h"

namespace vantrel {
namespace {

using testing::FakeCapturePorts;
using Log = std::vector<std::string>;

Log Concat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Log START = {"CoInitializeEx", "MFStartup", "SelectDesktopOutput"};
const Log OPEN_SOURCES = {"CreateStagingTexture", "OpenLoopback", "OpenMicrophone", "CreateNewFile(C:\\Videos\\Rec.mp4)",
                          "Open(C:\\Videos\\Rec.mp4)"};
const Log CLOSE_SOURCES = {"CloseSource(loopback)", "CloseSource(microphone)"};
const Log RELEASE_SCREEN = {"ReleaseStagingTexture", "ReleaseScreenSource"};
const Log LEAVE = {"MFShutdown", "CoUninitialize"};
// The worker claimed the file; once the writer is released, a file that
// cannot be finalized is deleted.
const Log CLOSE_AND_DELETE = {"Close", "DeleteOutputFile"};

WorkerOutcome RunRecording(FakeCapturePorts& fakes, const RecordingFlags& flags) {
  return testing::RunKeepingSavedFile(flags, fakes.ports, fakes.log);
}

class CaptureWorkerTest : public ::testing::Test {
 protected:
  CaptureWorkerTest() { flags.recording = true; }

  WorkerOutcome Run() { return RunRecording(fakes, flags); }

  // Clears `recording` right after the n-th log entry starting with prefix;
  // the worker sees it at the end of that pass.
  void StopAfter(const std::string& prefix, int n) {
    fakes.log.When(prefix, n, [this] { flags.recording = false; });
  }
  // Every grab takes this long on the counter.
  void GrabsTake(double milliseconds) {
    fakes.log.When("GrabFrame", 0, [this, milliseconds] { fakes.platform.now += fakes.platform.Counts(milliseconds); });
  }
  Log Loop() const { return fakes.log.Between("BeginFrames", "Finish"); }
  // Counter values at each entry starting with prefix.
  std::vector<std::int64_t>& TimesOf(const std::string& prefix) {
    auto& times = times_[prefix];
    fakes.log.When(prefix, 0, [this, &times] { times.push_back(fakes.platform.now); });
    return times;
  }
  int Count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& entry : fakes.log.Entries()) n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  Log LoopMatching(std::initializer_list<std::string_view> prefixes) const {
    Log loop = Loop();
    Log found;
    for (const std::string& entry : loop) {
      for (std::string_view prefix : prefixes) {
        if (entry.rfind(prefix, 0) == 0) {
          found.push_back(entry);
          break;
        }
      }
    }
    return found;
  }

  FakeCapturePorts fakes;
  RecordingFlags flags;
  std::map<std::string, std::vector<std::int64_t>> times_;
};

struct SetupFailureCase {
  const char* what;
  std::function<void(FakeCapturePorts&)> arrange;
  Log expected;
};

// Each failing step gives back exactly what set-up holds by then, in the one
// release order (deleting the file once the writer that created it is
// released), leaves Media Foundation and COM, and only then reports.
TEST_F(CaptureWorkerTest, SetupFailureReleasesItsRowThenLeavesThenReports) {
  const SetupFailureCase cases[] = {
      {"no output could be duplicated", [](FakeCapturePorts& f) { f.screen.selectSucceeds = false; },
       Concat({START, LEAVE, {"ReportFailure(15,0x00000000)"}})},
      {"selection failed with its own code",
       [](FakeCapturePorts& f) {
         f.screen.selectSucceeds = false;
         f.screen.selectResult = HR_E_ACCESSDENIED;
       },
       Concat({START, LEAVE, {"ReportFailure(15,0x80070005)"}})},
      {"staging texture", [](FakeCapturePorts& f) { f.screen.stagingResult = HR_E_OUTOFMEMORY; },
       Concat({START, {"CreateStagingTexture", "ReleaseScreenSource"}, LEAVE, {"ReportFailure(16,0x8007000E)"}})},
      // No writer was made; the file claimed for it goes.
      {"output file, loopback did not open",
       [](FakeCapturePorts& f) {
         f.audio.loopbackOpens = false;
         f.writer.openResult = HR_E_INVALIDARG;
       },
       Concat({START, OPEN_SOURCES, CLOSE_SOURCES, {"DeleteOutputFile"}, RELEASE_SCREEN, LEAVE,
               {"ReportFailure(17,0x80070057)"}})},
      {"video stream", [](FakeCapturePorts& f) { f.writer.addVideoResult = static_cast<HResult>(0xC00D36B4u); },
       Concat({START, OPEN_SOURCES, {"AddVideoStream(64x32)", "FitLandscapeLimits"}, CLOSE_SOURCES, CLOSE_AND_DELETE,
               RELEASE_SCREEN, LEAVE, {"ReportFailure(18,0xC00D36B4)"}})},
      {"video input type",
       [](FakeCapturePorts& f) { f.writer.setVideoInputResult = static_cast<HResult>(0xC00D5212u); },
       Concat({START, OPEN_SOURCES, {"AddVideoStream(64x32)", "SetVideoInput(64x32)", "FitLandscapeLimits"},
               CLOSE_SOURCES, CLOSE_AND_DELETE, RELEASE_SCREEN, LEAVE, {"ReportFailure(19,0xC00D5212)"}})},
      {"begin writing, no sound source opened",
       [](FakeCapturePorts& f) {
         f.audio.loopbackOpens = false;
         f.audio.microphoneOpens = false;
         f.writer.startResult = HR_E_FAIL;
       },
       Concat({START, OPEN_SOURCES,
               {"AddVideoStream(64x32)", "SetVideoInput(64x32)", "AddAudioStream(0)", "StartWriting",
                "FitLandscapeLimits"},
               CLOSE_SOURCES, CLOSE_AND_DELETE, RELEASE_SCREEN, LEAVE, {"ReportFailure(20,0x80004005)"}})},
  };
  for (const SetupFailureCase& c : cases) {
    FakeCapturePorts fresh;
    c.arrange(fresh);
    RecordingFlags recording;
    recording.recording = true;
    EXPECT_EQ(RunRecording(fresh, recording), WorkerOutcome::SetupFailed) << c.what;
    EXPECT_EQ(fresh.log.Entries(), c.expected) << c.what;
  }
}

// A portrait monitor's frame (1440 x 2560) that the writer refuses at set-up
// is tried once more, into the same claimed file, held to the encoder's landscape limits
// (1296 x 2304); a second refusal is reported like any set-up failure, and a
// failure that has nothing to do with the frame (the file) is not retried.
TEST_F(CaptureWorkerTest, RefusedPortraitFrameIsTriedOnceMoreWithinTheLandscapeLimits) {
  constexpr HResult REFUSED = static_cast<HResult>(0xC00D36B4u);  // MF_E_INVALIDMEDIATYPE
  const Log firstTry = {"AddVideoStream(1440x2560)", "SetVideoInput(1440x2560)"};
  // The file stays claimed: the second writer writes over the same name.
  const Log secondTry = {"FitLandscapeLimits", "Close", "Open(C:\\Videos\\Rec.mp4)", "AddVideoStream(1296x2304)",
                         "SetVideoInput(1296x2304)"};
  struct Case {
    const char* what;
    std::function<void(FakeCapturePorts&)> refuse;
    Log expected;
  };
  const Case cases[] = {
      {"input type refused once",
       [&](FakeCapturePorts& f) {
         f.writer.setVideoInputResult = REFUSED;
         f.log.When("Close", 1, [&f] { f.writer.setVideoInputResult = HR_OK; });
       },
       Concat({firstTry, secondTry, {"StartWriting", "Close", "DeleteOutputFile"}})},
      {"start of writing refused once",
       [&](FakeCapturePorts& f) {
         f.writer.startResult = HR_E_FAIL;
         f.log.When("Close", 1, [&f] { f.writer.startResult = HR_OK; });
       },
       Concat({firstTry, {"StartWriting"}, secondTry, {"StartWriting", "Close", "DeleteOutputFile"}})},
      {"refused again", [&](FakeCapturePorts& f) { f.writer.setVideoInputResult = REFUSED; },
       Concat({firstTry, secondTry, {"Close", "DeleteOutputFile", "ReportFailure(19,0xC00D36B4)"}})},
      // The claimed file goes with the writer that could not open it.
      {"file refused", [&](FakeCapturePorts& f) { f.writer.openResult = HR_E_ACCESSDENIED; },
       {"DeleteOutputFile", "ReportFailure(17,0x80070005)"}},
  };
  for (const Case& c : cases) {
    FakeCapturePorts fresh;
    fresh.screen.width = 1440;
    fresh.screen.height = 2560;
    fresh.screen.landscapeFit = {1296, 2304};
    c.refuse(fresh);
    RecordingFlags stopped;  // set-up only: no pass runs
    RunCaptureWorker(u"C:\\Videos\\Rec.mp4", stopped, fresh.ports);
    Log writer = fresh.log.Matching({"AddVideoStream", "SetVideoInput", "StartWriting", "FitLandscapeLimits", "Close",
                                     "DeleteOutputFile", "Open(C", "ReportFailure"});
    std::erase_if(writer, [](const std::string& entry) { return entry.rfind("CloseSource", 0) == 0; });
    EXPECT_EQ(writer, Concat({{"Open(C:\\Videos\\Rec.mp4)"}, c.expected})) << c.what;
  }
}

// A recording stopped before any image was written finalizes nothing (the
// sink would refuse empty streams and leave a file without an index): the
// writer is released, the file it created is deleted, nothing is reported,
// and the outcome tells the window that nothing was recorded.
TEST_F(CaptureWorkerTest, StopBeforeTheFirstImageDeletesTheFile) {
  struct Case {
    const char* what;
    std::function<void(FakeCapturePorts&, RecordingFlags&)> arrange;
  };
  const Case cases[] = {
      {"recording already clear when set-up ends", [](FakeCapturePorts&, RecordingFlags& f) { f.recording = false; }},
      {"passes that found no image",
       [](FakeCapturePorts& p, RecordingFlags& f) { p.log.When("Sleep", 3, [&f] { f.recording = false; }); }},
      {"the first image could not be packed",
       [](FakeCapturePorts& p, RecordingFlags& f) {
         p.screen.grabs = {GrabResult::FrameCopied};
         p.screen.failPack = true;
         p.log.When("Sleep", 2, [&f] { f.recording = false; });
       }},
      {"stopped in a pause before any image",
       [](FakeCapturePorts& p, RecordingFlags& f) {
         f.paused = true;
         p.log.When("Sleep", 2, [&f] { f.recording = false; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCapturePorts fresh;
    RecordingFlags recording;
    recording.recording = true;
    c.arrange(fresh, recording);
    EXPECT_EQ(RunRecording(fresh, recording), WorkerOutcome::Discarded);
    const Log& all = fresh.log.Entries();
    const Log tail = Concat({CLOSE_SOURCES, CLOSE_AND_DELETE, RELEASE_SCREEN, LEAVE});
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(Log(all.end() - static_cast<std::ptrdiff_t>(tail.size()), all.end()), tail);
    EXPECT_EQ(fresh.log.Matching({"Finish", "WriteBuffer", "SendVideoTick", "ReadPendingPackets", "MixFinalBlock",
                                  "ReportFailure"}),
              Log{});
  }
}

// Before the first image a pass only grabs and is paced. The first image is
// the origin of both streams: it is written at 0, stamped with the counter
// read after its grab, and its sound, read right after, is placed from 0 on.
// Every later pass writes the newest or the last image at its own time and
// places its sound at the counter read right before reading it. Each frame
// is kept until the next one is written (the last until the end, for the
// picture's last sample). At Stop the last sound is read and mixed up to the
// end of the last video sample.
TEST_F(CaptureWorkerTest, RunningPassesWriteFromTheFirstImageOn) {
  fakes.screen.grabs = {GrabResult::NoNewFrame, GrabResult::FrameCopied, GrabResult::NoNewFrame};
  GrabsTake(15);
  StopAfter("Sleep", 3);
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  const Log sound = {"QueryCounter", "ReadPendingPackets(loopback)", "ReadPendingPackets(microphone)"};
  EXPECT_EQ(Loop(), Concat({{"QueryCounter", "GrabFrame", "QueryFreeDiskBytes", "QueryCounter", "Sleep(18)",
                             // first image at 33 ms + 15 ms: the origin
                             "QueryCounter", "GrabFrame", "DrainAndDiscard(loopback)", "DrainAndDiscard(microphone)",
                             "QueryCounter", "PackFrame", "WriteBuffer(video,0,333333)"},
                            sound,
                            {"MixNextBlock(1,1,0)", "WriteBuffer(audio,0,200000)", "Release(audio)", "QueryCounter",
                             "Sleep(18)",
                             // no new image: the last one again at this pass's time
                             "QueryCounter", "GrabFrame", "QueryCounter", "PackFrame",
                             "WriteBuffer(video,330000,333333)", "Release(video)"},
                            sound,
                            {"MixNextBlock(1,1,330000)", "WriteBuffer(audio,200000,200000)", "Release(audio)",
                             "QueryCounter", "Sleep(18)"},
                            // Stop: the last sound up to the video's end
                            sound, {"MixFinalBlock(663333)", "WriteBuffer(audio,400000,200000)", "Release(audio)",
                                    "MixFinalBlock(663333)", "Release(video)"}}));
}

TEST_F(CaptureWorkerTest, PacingSleepsTheRestOf33Ms) {
  struct Case {
    double passMs;
    Log expected;
  };
  const Case cases[] = {
      {10.7, {"QueryCounter", "GrabFrame", "QueryFreeDiskBytes", "QueryCounter", "Sleep(22)"}},
      {32.4, {"QueryCounter", "GrabFrame", "QueryFreeDiskBytes", "QueryCounter", "Sleep(0)"}},
      {33.0, {"QueryCounter", "GrabFrame", "QueryFreeDiskBytes", "QueryCounter"}},
  };
  for (const Case& c : cases) {
    FakeCapturePorts fresh;
    RecordingFlags recording;
    recording.recording = true;
    fresh.log.When("GrabFrame", 1, [&] {
      fresh.platform.now += fresh.platform.Counts(c.passMs);
      recording.recording = false;
    });
    RunRecording(fresh, recording);
    EXPECT_EQ(fresh.log.Between("BeginFrames", "CloseSource(loopback)"), c.expected) << c.passMs << " ms";
  }
}

// AccessLost renews the screen source and staging texture at once. That pass
// has no frame: the video stream is ticked at its time and the sound goes on;
// no sleep follows, and the next pass grabs from the renewed source.
TEST_F(CaptureWorkerTest, AccessLostRenewsAtOnceTicksTheVideoAndKeepsTheSound) {
  fakes.screen.grabs = {GrabResult::FrameCopied, GrabResult::AccessLost, GrabResult::NoNewFrame};
  StopAfter("Sleep", 2);
  Run();
  EXPECT_EQ(LoopMatching({"GrabFrame", "ReopenScreenSource", "RenewStagingTexture", "WriteBuffer", "SendVideoTick",
                          "MixNextBlock", "Sleep"}),
            (Log{"GrabFrame", "WriteBuffer(video,0,333333)", "MixNextBlock(1,1,0)", "WriteBuffer(audio,0,200000)",
                 "Sleep(33)", "GrabFrame", "ReopenScreenSource", "RenewStagingTexture", "SendVideoTick(330000)",
                 "MixNextBlock(1,1,330000)", "WriteBuffer(audio,200000,200000)", "GrabFrame",
                 "WriteBuffer(video,330000,333333)", "MixNextBlock(1,1,330000)", "WriteBuffer(audio,400000,200000)",
                 "Sleep(33)", "WriteBuffer(audio,600000,200000)"}));
}

// While access keeps being lost, only the first re-open is immediate; the
// next ones come at least 500 ms apart. Every pass, re-open passes included,
// reads and writes the sound and accounts for its frame: a sample or a tick.
TEST_F(CaptureWorkerTest, AccessLostAgainAndAgainIsReopenedEvery500Ms) {
  fakes.screen.grabs = {GrabResult::FrameCopied, GrabResult::AccessLost, GrabResult::AccessLost,
                        GrabResult::AccessLost};
  std::vector<std::int64_t>& reopens = TimesOf("ReopenScreenSource");
  StopAfter("WriteBuffer(video", 3);
  Run();
  const std::int64_t ms = fakes.platform.Counts(1);
  ASSERT_EQ(reopens.size(), 3u);
  EXPECT_EQ(reopens[0], 33 * ms);  // at the first loss, at once
  EXPECT_GE(reopens[1] - reopens[0], 500 * ms);
  EXPECT_LT(reopens[1] - reopens[0], 540 * ms);
  EXPECT_GE(reopens[2] - reopens[1], 500 * ms);
  EXPECT_LT(reopens[2] - reopens[1], 540 * ms);
  const int ticks = Count("SendVideoTick");
  EXPECT_GE(ticks, 2 * 15);
  EXPECT_EQ(Count("MixNextBlock"), ticks + Count("WriteBuffer(video"));
}

// A re-open that finds no output leaves no screen source. Later passes do not
// grab from it or pack; they tick the video and keep the sound going, and
// every 500 ms of counter time one pass tries the re-open again.
TEST_F(CaptureWorkerTest, ScreenSourceThatStaysLostIsRetriedEvery500Ms) {
  fakes.screen.grabs = {GrabResult::FrameCopied, GrabResult::AccessLost};
  fakes.screen.reopens = {false, false, true};
  // Each pass without a screen source takes 100 ms: the retry is due on the
  // fifth pass after an attempt, exactly 500 ms later.
  fakes.log.When("SendVideoTick", 0, [this] { fakes.platform.now += fakes.platform.Counts(100); });
  StopAfter("WriteBuffer(video", 2);
  Run();

  const Log noSource = {"SendVideoTick", "WriteBuffer(audio"};
  Log expected = {"GrabFrame", "PackFrame", "WriteBuffer(video", "WriteBuffer(audio",
                  "GrabFrame", "ReopenScreenSource", "RenewStagingTexture"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (int pass = 0; pass < 5; ++pass) expected.insert(expected.end(), noSource.begin(), noSource.end());
    expected.insert(expected.end(), {"ReopenScreenSource", "RenewStagingTexture"});
  }
  expected.insert(expected.end(), {"SendVideoTick", "WriteBuffer(audio", "GrabFrame", "PackFrame",
                                   "WriteBuffer(video", "WriteBuffer(audio"});

  Log seen = LoopMatching(
      {"GrabFrame", "ReopenScreenSource", "RenewStagingTexture", "PackFrame", "WriteBuffer", "SendVideoTick"});
  for (std::string& entry : seen) entry = entry.substr(0, entry.find(entry[0] == 'S' ? '(' : ','));
  seen.pop_back();  // the last block at Stop
  EXPECT_EQ(seen, expected);
}

// Paused passes read the counter only on the first of them, drain both
// sources whether or not the file has sound, and sleep 20 ms; a Stop during
// the pause ends the loop after the current paused pass.
TEST_F(CaptureWorkerTest, PausedPassesDrainBothSourcesAndSleepUntilStop) {
  fakes.writer.acceptsAudio = false;
  fakes.screen.grabs = {GrabResult::FrameCopied};
  fakes.log.When("Sleep", 1, [this] { flags.paused = true; });
  StopAfter("Sleep", 4);
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  const Log drain = {"DrainAndDiscard(loopback)", "DrainAndDiscard(microphone)", "Sleep(20)"};
  const Log loop = Loop();
  ASSERT_GE(loop.size(), 11u);
  EXPECT_EQ(Log(loop.end() - 11, loop.end()), Concat({{"QueryCounter"}, drain, drain, drain, {"Release(video)"}}));
}

// Counter reads at 2 s (first paused pass), 5 s (first running pass after it)
// and 6 s (a sample) give 3 s; a second pause of 1.5 s adds to the first. The
// sound of a pass is placed at the counter read right before reading it, here
// after a video write that took until 7 s.
TEST_F(CaptureWorkerTest, PausesAreLeftOutOfVideoAndMixTimes) {
  auto& platform = fakes.platform;
  const std::int64_t second = platform.frequency;
  fakes.screen.grabs = {GrabResult::FrameCopied};
  fakes.log.When("Sleep", 1, [&] {
    flags.paused = true;
    platform.now = 2 * second;
  });
  fakes.log.When("Sleep", 2, [&] {
    flags.paused = false;
    platform.now = 5 * second;
  });
  fakes.log.When("GrabFrame", 2, [&] { platform.now = 6 * second; });
  fakes.log.When("WriteBuffer(video", 2, [&] {
    flags.paused = true;
    platform.now = 7 * second;
  });
  fakes.log.When("Sleep", 3, [&] {
    flags.paused = false;
    platform.now = 8 * second + second / 2;
  });
  fakes.log.When("GrabFrame", 3, [&] { platform.now = 9 * second; });
  StopAfter("WriteBuffer(video", 3);
  Run();
  EXPECT_EQ(LoopMatching({"WriteBuffer(video", "MixNextBlock", "DrainAndDiscard(loopback)"}),
            (Log{"DrainAndDiscard(loopback)", "WriteBuffer(video,0,333333)", "MixNextBlock(1,1,0)",
                 "DrainAndDiscard(loopback)",
                 "WriteBuffer(video,30000000,333333)", "MixNextBlock(1,1,40000000)", "DrainAndDiscard(loopback)",
                 "WriteBuffer(video,45000000,333333)", "MixNextBlock(1,1,45000000)"}));
}

// A pause noticed late (the first pass held the worker until 2 s; the pause
// was asked for at its end) starts where it was asked for, as the one who
// paused told it, but never before the times already handed out: one frame
// after the last video sample, the last sound read and the last packet read.
// The resume, noticed at 5 s after a paused pass held up as long, ends it
// where it was asked for. The next sample at 6 s is stamped 6 s less the
// pause.
TEST_F(CaptureWorkerTest, APauseNoticedLateStartsAndEndsWhereItWasAskedFor) {
  constexpr std::int64_t MS = 10'000;  // counts at the fake's 10 MHz
  struct Case {
    const char* what;
    std::int64_t pauseAskedMs;       // 0: not told
    std::int64_t resumeAskedMs;      // 0: not told
    std::int64_t videoWriteUntilMs;  // the first video write holds the worker until then
    std::int64_t packetReadAtMs;     // the first microphone packet is read then
    MediaTime expected;              // the time of the sample at 6 s
  };
  const Case cases[] = {
      {"not told: where each was noticed", 0, 0, 0, 0, 30'000'000},
      {"pause asked while the pass was held up", 1500, 0, 0, 0, 25'000'000},
      {"pause asked within a frame of the last sample", 10, 0, 0, 0, 10'333'333},
      {"pause counter after it was noticed", 2500, 0, 0, 0, 30'000'000},
      {"pause asked before a sound read that a slow video write held up", 500, 0, 1000, 0, 20'000'000},
      {"pause asked before a packet was read", 500, 0, 0, 1200, 22'000'000},
      {"resume asked while the paused pass was held up", 1500, 4000, 0, 0, 35'000'000},
      {"resume counter not after the pause's start", 1500, 1500, 0, 0, 25'000'000},
      {"resume counter after it was noticed", 1500, 5500, 0, 0, 25'000'000},
  };
  for (const Case& c : cases) {
    FakeCapturePorts fresh;
    fresh.screen.grabs = {GrabResult::FrameCopied};
    auto& platform = fresh.platform;
    RecordingFlags recording;
    recording.recording = true;
    if (c.videoWriteUntilMs > 0) {
      fresh.log.When("WriteBuffer(video", 1, [&] { platform.now = c.videoWriteUntilMs * MS; });
    }
    bool once = false;
    if (c.packetReadAtMs > 0) {
      fresh.audio.onRead = [&](AudioSourceId source, const CounterClock& clock) {
        if (source != AudioSourceId::Microphone || std::exchange(once, true)) return;
        platform.now = c.packetReadAtMs * MS;
        clock.Now();
      };
    }
    fresh.log.When("QueryFreeDiskBytes", 1, [&] {
      recording.pauseToggledAt = c.pauseAskedMs * MS;
      recording.paused = true;
      platform.now = 2000 * MS;
    });
    fresh.log.When("Sleep", 1, [&] {
      recording.pauseToggledAt = c.resumeAskedMs * MS;
      recording.paused = false;
      platform.now = 5000 * MS;
    });
    fresh.log.When("GrabFrame", 2, [&] { platform.now = 6000 * MS; });
    fresh.log.When("WriteBuffer(video", 2, [&] { recording.recording = false; });
    RunRecording(fresh, recording);
    const Log written = fresh.log.Matching({"WriteBuffer(video"});
    ASSERT_GE(written.size(), 2u) << c.what;
    EXPECT_EQ(written[1], "WriteBuffer(video," + std::to_string(c.expected) + ",333333)") << c.what;
  }
}

// Which sources opened and whether the writer took the sound decide the audio
// step; a source that opened is drained in pauses even when the file has no
// sound, and is then never read while running.
TEST_F(CaptureWorkerTest, AudioStepFollowsTheOpenSourcesAndTheWriter) {
  struct Case {
    const char* what;
    bool loopbackOpens;
    bool microphoneOpens;
    bool writerAccepts;
    Log expected;
  };
  const Log drain = {"DrainAndDiscard(loopback)", "DrainAndDiscard(microphone)"};
  const Log read = {"ReadPendingPackets(loopback)", "ReadPendingPackets(microphone)"};
  const Case cases[] = {
      {"both sources", true, true, true,
       Concat({{"AddAudioStream(1)"}, drain, read, {"MixNextBlock(1,1,0)", "WriteBuffer(audio,0,200000)"}, drain, read,
               {"MixNextBlock(1,1,330000)", "WriteBuffer(audio,200000,200000)"}, read,
               {"MixFinalBlock(663333)", "WriteBuffer(audio,400000,200000)", "MixFinalBlock(663333)"}})},
      {"microphone only", false, true, true,
       Concat({{"AddAudioStream(1)"}, drain, read, {"MixNextBlock(0,1,0)", "WriteBuffer(audio,0,200000)"}, drain, read,
               {"MixNextBlock(0,1,330000)", "WriteBuffer(audio,200000,200000)"}, read,
               {"MixFinalBlock(663333)", "WriteBuffer(audio,400000,200000)", "MixFinalBlock(663333)"}})},
      {"no source", false, false, true, Concat({{"AddAudioStream(0)"}, drain, drain})},
      {"writer refuses the sound", true, true, false, Concat({{"AddAudioStream(1)"}, drain, drain})},
  };
  for (const Case& c : cases) {
    FakeCapturePorts fresh;
    fresh.audio.loopbackOpens = c.loopbackOpens;
    fresh.audio.microphoneOpens = c.microphoneOpens;
    fresh.writer.acceptsAudio = c.writerAccepts;
    fresh.screen.grabs = {GrabResult::FrameCopied};
    RecordingFlags recording;
    recording.recording = true;
    fresh.log.When("Sleep", 1, [&] { recording.paused = true; });
    fresh.log.When("Sleep", 2, [&] { recording.paused = false; });
    fresh.log.When("Sleep", 3, [&] { recording.recording = false; });
    RunRecording(fresh, recording);
    EXPECT_EQ(fresh.log.Matching({"AddAudioStream", "DrainAndDiscard", "ReadPendingPackets", "MixNextBlock",
                                  "MixFinalBlock", "WriteBuffer(audio"}),
              c.expected)
        << c.what;
  }
}

// The encoder holds every frame buffer: nothing is packed, the video is
// ticked (a dropped frame, counted for the status line) and the sound goes
// on. The sound blocks in flight have a bound of their own: past it the
// sound is still read, and waits in the mixer for a later pass.
TEST_F(CaptureWorkerTest, AnEncoderThatIsBehindCostsFramesNeverTheSound) {
  fakes.screen.grabs = {GrabResult::FrameCopied, GrabResult::FrameCopied, GrabResult::FrameCopied};
  fakes.log.When("Sleep", 1, [this] { fakes.screen.freeFrameBuffer = false; });
  fakes.log.When("Sleep", 2, [this] {
    fakes.screen.freeFrameBuffer = true;
    fakes.writer.audioInFlight = 32;
  });
  StopAfter("Sleep", 3);
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  EXPECT_EQ(LoopMatching({"PackFrame", "WriteBuffer", "SendVideoTick", "ReadPendingPackets(loopback)",
                          "MixNextBlock", "Sleep"}),
            (Log{"PackFrame", "WriteBuffer(video,0,333333)", "ReadPendingPackets(loopback)", "MixNextBlock(1,1,0)",
                 "WriteBuffer(audio,0,200000)", "Sleep(33)",
                 // every frame buffer held: the frame is dropped
                 "SendVideoTick(330000)", "ReadPendingPackets(loopback)", "MixNextBlock(1,1,330000)",
                 "WriteBuffer(audio,200000,200000)", "Sleep(33)",
                 // as many sound blocks in flight as allowed: read, not mixed
                 "PackFrame", "WriteBuffer(video,660000,333333)", "ReadPendingPackets(loopback)", "Sleep(33)",
                 // Stop: the last sound
                 "ReadPendingPackets(loopback)", "WriteBuffer(audio,400000,200000)"}));
  EXPECT_EQ(flags.framesDropped.load(), 1u);
}

// A source whose device has been lost for a while shows in the status line
// (the flags the controller reads) while it is missing, and the note goes
// when it is back.
TEST_F(CaptureWorkerTest, ASourceMissingDuringTheRecordingShowsInTheStatusFlags) {
  fakes.screen.grabs = {GrabResult::FrameCopied};
  std::vector<std::pair<bool, bool>> shown;
  auto look = [&] { shown.emplace_back(flags.loopbackOpen.load(), flags.microphoneOpen.load()); };
  fakes.log.When("Sleep", 1, [&] {
    look();
    fakes.audio.microphoneMissing = true;
  });
  fakes.log.When("Sleep", 2, [&] {
    look();
    fakes.audio.microphoneMissing = false;
  });
  fakes.log.When("Sleep", 3, [&] {
    look();
    flags.recording = false;
  });
  EXPECT_EQ(Run(), WorkerOutcome::Saved);
  EXPECT_EQ(shown, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {true, true}}));
}

// A failed write ends the recording at once: no further pass, the file is
// finalized when it holds a sample (else deleted), everything is released,
// and only then the user is told, with the write's own code.
TEST_F(CaptureWorkerTest, AFailedWriteEndsTheRecordingAndIsReported) {
  constexpr HResult DISK_FULL = static_cast<HResult>(0x80070070u);
  struct Case {
    const char* what;
    int failingWrite;  // video 0, audio 0, video 1, audio 1, ... then the last block
    int stopAfterSleep;
    bool finalized;
  };
  const Case cases[] = {
      {"the first video sample", 1, 5, false},
      {"the first sound block", 2, 5, true},
      {"a later video sample", 3, 5, true},
      {"the last block at Stop", 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCapturePorts fresh;
    fresh.screen.grabs = {GrabResult::FrameCopied};
    fresh.writer.failWrite = c.failingWrite;
    fresh.writer.writeResult = DISK_FULL;
    RecordingFlags recording;
    recording.recording = true;
    fresh.log.When("Sleep", c.stopAfterSleep, [&] { recording.recording = false; });
    EXPECT_EQ(RunRecording(fresh, recording), WorkerOutcome::WriteFailed);
    const Log all = fresh.log.Entries();
    Log tail = c.finalized ? Concat({{"Finish"}, CLOSE_SOURCES, {"Close"}}) : Concat({CLOSE_SOURCES, CLOSE_AND_DELETE});
    tail = Concat({tail, RELEASE_SCREEN, LEAVE, {"ReportFailure(24,0x80070070)"}});
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(Log(all.end() - static_cast<std::ptrdiff_t>(tail.size()), all.end()), tail);
    // Nothing is grabbed, read or written after the failed write.
    EXPECT_EQ(fresh.writer.writes, c.failingWrite);
    auto failed = all.begin();
    for (int n = 0; failed != all.end(); ++failed) {
      if (failed->rfind("WriteBuffer", 0) == 0 && ++n == c.failingWrite) break;
    }
    for (auto it = failed + 1; it < all.end(); ++it) {
      for (const char* step : {"GrabFrame", "ReadPendingPackets", "MixNextBlock", "MixFinalBlock", "SendVideoTick"}) {
        EXPECT_NE(it->rfind(step, 0), 0u) << *it;
      }
    }
  }
}

// The free space of the output volume is asked for about once a second while
// running; below 200 MB the recording ends and is finalized, and the user is
// told once everything is released. A volume that cannot be asked is not
// taken for a full one.
TEST_F(CaptureWorkerTest, AVolumeRunningFullEndsTheRecordingWhileTheIndexStillFits) {
  constexpr std::uint64_t MB = 1024 * 1024;
  struct Case {
    const char* what;
    bool known;
    std::uint64_t freeFromSecondCheck;
    bool ends;
  };
  const Case cases[] = {
      {"199.9 MB left", true, 200 * MB - 1, true},
      {"200 MB left", true, 200 * MB, false},
      {"free space unknown", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCapturePorts fresh;
    fresh.screen.grabs = {GrabResult::FrameCopied};
    std::vector<std::int64_t> checks;
    fresh.log.When("QueryFreeDiskBytes", 0, [&] { checks.push_back(fresh.platform.now); });
    fresh.log.When("QueryFreeDiskBytes", 2, [&] {
      fresh.platform.freeDiskKnown = c.known;
      fresh.platform.freeDiskBytes = c.freeFromSecondCheck;
    });
    RecordingFlags recording;
    recording.recording = true;
    fresh.log.When("Sleep", 150, [&] { recording.recording = false; });  // about 5 s
    EXPECT_EQ(RunRecording(fresh, recording), WorkerOutcome::Saved);
    ASSERT_GE(checks.size(), 2u);
    for (std::size_t i = 1; i < checks.size(); ++i) {
      EXPECT_GE(checks[i] - checks[i - 1], fresh.platform.Counts(1000));
      EXPECT_LT(checks[i] - checks[i - 1], fresh.platform.Counts(1040));
    }
    EXPECT_EQ(checks.size(), c.ends ? 2u : 5u);
    const Log all = fresh.log.Entries();
    EXPECT_EQ(all.back() == "ReportFailure(25,0x80070070)", c.ends) << all.back();
    EXPECT_EQ(fresh.log.Matching({"Finish"}).size(), 1u);
  }
}

// A worker that never ends fails its test instead of running on: the fake
// platform throws past its ceiling of counter reads.
TEST_F(CaptureWorkerTest, AWorkerThatNeverStopsHitsTheFakesCeiling) {
  fakes.platform.counterReadCeiling = 2000;
  fakes.screen.grabs = {GrabResult::FrameCopied};
  EXPECT_THROW(Run(), testing::PassCeilingReached);
  EXPECT_LT(fakes.log.Entries().size(), 20'000u);
}

}  // namespace
}  // namespace vantrel
