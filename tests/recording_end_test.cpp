// How a recording's two tracks end: through the real capture worker, the real
// sound sources and mixer (over capture devices on the simulated clock) and
// the real Mp4Writer over the strict fake sink writer. The sound is written
// up to the end of the recording, and ticks keep the sink going through a
// picture gap, but ticks are not samples: the video track ends at its last
// sample. So whatever the last passes did (a gap, a write that blocked), the
// picture must reach the sound's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "capture/audio/endpoint_audio_capture.h"
#include "control/capture_worker.h"
#include "encode/mp4_writer.h"
#include "tests/support/fake_audio_endpoint_api.h"
#include "tests/support/fake_capture_ports.h"
#include "tests/support/fake_sink_writer_api.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::SinkWriterRecord;

constexpr MediaTime MS = 10'000;  // media time and counter (10 MHz) per millisecond

// One recording of a screen whose grabs take 5 ms, a microphone that keeps
// speaking, and a loopback that keeps playing, both at 48 kHz in 10 ms
// packets; the counter runs at 10 MHz from 1 (0 is no capture instant).
struct Recording {
  Recording() {
    platform.now = 1;
    for (auto* script : {&endpoints->render, &endpoints->capture}) {
      auto device = std::make_shared<testing::FakeCaptureDevice>();
      device->clock = &platform.now;
      script->mixFormat = testing::WaveFormatBytes(0xFFFE, 2, 48000, 32, testing::SUBFORMAT_FLOAT);
      script->device = std::move(device);
    }
    log.When("GrabFrame", 0, [this] { platform.now += 5 * MS; });
    flags.recording = true;
  }

  WorkerOutcome Run() {
    CapturePorts ports{platform, screen, audio, writer, reporter};
    return testing::RunKeepingSavedFile(flags, ports, log);
  }
  void StopAt(MediaTime counter) {
    log.When("Sleep", 0, [this, counter] {
      if (platform.now >= counter) flags.recording = false;
    });
  }
  std::vector<SinkWriterRecord::SampleRecord> Video() const { return sink.Accepted(writer.VideoStream()); }
  std::vector<SinkWriterRecord::SampleRecord> Audio() const { return sink.Accepted(writer.AudioStream()); }
  static MediaTime End(const std::vector<SinkWriterRecord::SampleRecord>& samples) {
    return samples.empty() ? 0 : samples.back().time + samples.back().duration;
  }

  testing::CallLog log;
  testing::FakeWorkerPlatform platform{log};
  testing::FakeScreenCapture screen{log};
  testing::FakeFailureReporter reporter{log};
  testing::MemoryMediaBufferFactory buffers;
  testing::FakeAudioEndpointApi* endpoints = new testing::FakeAudioEndpointApi;
  EndpointAudioCapture audio{std::unique_ptr<AudioEndpointApi>(endpoints), buffers};
  SinkWriterRecord sink;
  Mp4Writer writer{std::make_unique<testing::FakeSinkWriterApi>(sink)};
  RecordingFlags flags;
};

// The screen is lost at 1 s: every re-open fails from then on, so the
// staging texture goes with the source and no image is held any more.
void LoseTheScreenAtOneSecond(Recording& r) {
  r.screen.grabs.assign(30, GrabResult::FrameCopied);
  r.screen.grabs.push_back(GrabResult::AccessLost);
  r.screen.reopens.assign(200, false);
}

struct EndCase {
  const char* what;
  std::function<void(Recording&)> arrange;
  WorkerOutcome outcome = WorkerOutcome::Saved;
  // A failed sound write ended the recording: the sound stops there, short
  // of the ticks, and no sample may go back behind the last tick. The
  // picture's last sample then ends with the last tick.
  bool soundCutShort = false;
};

// Whatever the last passes did, both tracks start at 0 and end within 50 ms
// of each other; the picture's last sample never goes back behind a sample
// or a tick, and the sink's rules hold.
TEST(RecordingEnd, BothTracksEndTogether) {
  auto gap = [](MediaTime length) {
    return [length](Recording& r) {
      LoseTheScreenAtOneSecond(r);
      r.StopAt(1000 * MS + length);
    };
  };
  // Packing and writing the frame of the pass at about 1 s blocks the worker
  // (the encoder catching up), and Stop comes in that pass.
  auto blockedWrite = [](MediaTime blocked) {
    return [blocked](Recording& r) {
      r.screen.grabs.assign(100, GrabResult::FrameCopied);
      r.log.When("PackFrame", 30, [&r, blocked] {
        r.platform.now += blocked;
        r.flags.recording = false;
      });
    };
  };
  const EndCase cases[] = {
      {"Stop during a gap of 0.2 s", gap(200 * MS)},
      {"Stop during a gap of 2 s", gap(2000 * MS)},
      {"Stop during a gap of 30 s", gap(30'000 * MS)},
      {"Stop right after a video write that blocked 0.1 s", blockedWrite(100 * MS)},
      {"Stop right after a video write that blocked 0.4 s", blockedWrite(400 * MS)},
      {"Stop in the first pass",
       [](Recording& r) {
         r.screen.grabs.assign(5, GrabResult::FrameCopied);
         r.log.When("PackFrame", 1, [&r] { r.flags.recording = false; });
       }},
      {"a normal Stop",
       [](Recording& r) {
         r.screen.grabs.assign(100, GrabResult::FrameCopied);
         r.StopAt(2000 * MS);
       }},
      {"the volume runs almost full during a gap",
       [](Recording& r) {
         LoseTheScreenAtOneSecond(r);
         r.log.When("QueryFreeDiskBytes", 3, [&r] { r.platform.freeDiskBytes = 1024; });
       }},
      // The first write after the third re-open (about 2 s), a sound
      // block, fails: the writer still takes the picture's last sample.
      {"a sound write fails during a gap",
       [](Recording& r) {
         LoseTheScreenAtOneSecond(r);
         r.log.When("ReopenScreenSource", 3,
                    [&r] { r.sink.Fail("WriteSample", r.sink.counts["WriteSample"] + 1, HR_E_FAIL); });
       },
       WorkerOutcome::WriteFailed, true},
  };
  MediaTime largest = 0;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recording r;
    c.arrange(r);
    EXPECT_EQ(r.Run(), c.outcome);
    EXPECT_TRUE(r.sink.faults.empty()) << r.sink.faults.front();
    EXPECT_TRUE(r.sink.playable);
    ASSERT_TRUE(r.writer.AudioEnabled());
    const auto video = r.Video();
    const auto audio = r.Audio();
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(video.front().time, 0);
    EXPECT_EQ(audio.front().time, 0);

    for (std::size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i].time, video[i - 1].time);
    MediaTime lastTick = 0;
    for (const auto& tick : r.sink.ticks) lastTick = std::max(lastTick, tick.time);
    EXPECT_GE(video.back().time, lastTick);

    const MediaTime difference = Recording::End(audio) - Recording::End(video);
    std::printf("%-52s sound ends %+8.1f ms from the picture\n", c.what, static_cast<double>(difference) / MS);
    if (c.soundCutShort) {
      EXPECT_EQ(video.back().time, lastTick);
      EXPECT_LE(difference, 0);
    } else {
      largest = std::max(largest, std::abs(difference));
      EXPECT_LE(std::abs(difference), 50 * MS);
    }
  }
  std::printf("largest difference between the tracks' ends: %.1f ms\n", static_cast<double>(largest) / MS);
}

}  // namespace
}  // namespace vantrel
