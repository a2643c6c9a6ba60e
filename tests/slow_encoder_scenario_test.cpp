// A slow encoder through the whole recording: the real capture worker, the
// real mixer, the frame pool and the real Mp4Writer over the strict fake sink
// writer, whose encoder keeps each video sample 50 ms (one and a half frame
// times) for 20 s. Frames are dropped and ticked; the recording is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "tests/support/sound_scenario.h"

namespace vantrel {
namespace {

using namespace testing;  // the scenario harness

constexpr double CLICK_SECONDS = 0.001;

// A click at every whole second from 1 s on, over a steady 0.25.
float ClickEverySecond(double t) {
  return t >= 1.0 && t - std::floor(t) < CLICK_SECONDS ? 0.9f : 0.25f;
}

TEST(SlowEncoderScenario, FramesAreDroppedNotTheRecording) {
  Recording r;
  r.schedule.stopAt = 20.0;
  MemoryMediaBufferFactory memory;
  FrameBufferPool pool(memory);
  r.screen.pool = &pool;
  r.writer.sink.videoHold = Counts(0.050);
  r.audio.loopbackOpens = false;
  r.audio.microphone.signal = ClickEverySecond;
  std::int64_t stoppedAt = -1;
  r.platform.onSleep = [&](double seconds) {
    if (stoppedAt < 0 && seconds >= r.schedule.stopAt) stoppedAt = r.platform.now;  // Stop is clicked
  };
  // Recording time 0 is the counter at the first video sample.
  std::optional<std::int64_t> origin;
  r.writer.onVideoWrite = [&](MediaTime sampleTime) {
    if (!origin) origin = r.platform.now - sampleTime;
  };
  r.Run();
  const std::int64_t returnedAt = r.platform.now;
  ASSERT_TRUE(origin);
  ASSERT_GE(stoppedAt, 0);

  const auto& sink = r.writer.sink;
  const std::size_t accepted = sink.Accepted(r.writer.VideoStream()).size();
  const std::uint32_t dropped = r.schedule.flags.framesDropped.load();
  // Frames are dropped and each is ticked; the encoder never holds more
  // frames, nor the pool more buffers, than the pool's limit.
  EXPECT_GT(dropped, 100u);
  EXPECT_GE(sink.ticks.size(), dropped);
  EXPECT_GT(accepted, 300u);
  EXPECT_LE(pool.MostInFlight(), FrameBufferPool::MAX_FRAMES_IN_FLIGHT);
  EXPECT_LE(sink.mostVideoHeld, FrameBufferPool::MAX_FRAMES_IN_FLIGHT);

  // No hole in the sound: nowhere near silence, only the steady 0.25 (8191)
  // and the clicks above it (the mixer's filter rings a little at their
  // edges).
  const auto hole = r.sound.First(0.05, [](std::int16_t v) { return v < 4096; });
  EXPECT_TRUE(!hole || *hole > 19.0) << "sound missing at " << hole.value_or(0.0);

  // At every marker, a picture and a sound captured at the same instant land
  // at the same place: the video's offset (sample time against the grab's
  // counter) and the sound's (where the click landed against when it was
  // captured) differ by at most 50 ms.
  double worst = 0.0;
  for (int marker = 1; marker <= 18; ++marker) {
    SCOPED_TRACE(marker);
    const auto click = r.sound.First(marker - 0.1, [](std::int16_t v) { return v > 26000; });
    ASSERT_TRUE(click);
    const double soundOffset = *click - (marker - Seconds(*origin));
    const auto frame = std::find_if(r.writer.videoMarks.begin(), r.writer.videoMarks.end(),
                                    [&](const SoundWriter::VideoMark& mark) { return Seconds(mark.grabbedAt) >= marker; });
    ASSERT_NE(frame, r.writer.videoMarks.end());
    const double videoOffset =
        static_cast<double>(frame->sampleTime) / 1e7 - (Seconds(frame->grabbedAt) - Seconds(*origin));
    worst = std::max(worst, std::fabs(videoOffset - soundOffset));
  }
  EXPECT_LE(worst, 0.050);

  // Stop is seen at the end of the pass in progress: no further pass.
  EXPECT_LE(Seconds(returnedAt - stoppedAt), 0.033);

  std::printf("slow encoder (50 ms per frame, 20 s): %zu frames written, %u dropped and ticked, "
              "most frames in flight %zu (limit %zu), worst offset between picture and sound %.1f ms\n",
              accepted, dropped, pool.MostInFlight(), FrameBufferPool::MAX_FRAMES_IN_FLIGHT, worst * 1000.0);
}

}  // namespace
}  // namespace vantrel
