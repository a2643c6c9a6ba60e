// Whole recordings on a simulated clock through the real capture worker and
// mixer (tests/support/sound_scenario.h): where the sound lands, what a pause
// leaves out, and what stalls, bursts and lost devices cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "capture/audio/drift_control.h"
#include "tests/support/sound_scenario.h"

namespace vantrel {
namespace {

using namespace testing;  // the scenario harness

TEST(AudioSyncScenario, LoopbackSoundAfterFiveQuietSecondsStartsAtItsRecordingTime) {
  Recording r;
  r.schedule.stopAt = 9.5;
  r.audio.microphoneOpens = false;
  r.audio.loopback.rate = 44100;
  r.audio.loopback.packetFrames = 441;
  r.audio.loopback.signal = [](double) { return 0.5f; };
  r.audio.loopback.delivering = [](double t) { return t < 2.0 || t >= 7.0; };
  r.Run();

  const auto first = r.sound.First(0.0, Sounding);
  ASSERT_TRUE(first);
  EXPECT_NEAR(*first, 0.0, 0.05);
  const auto firstEnd = r.sound.First(*first, Quiet);
  ASSERT_TRUE(firstEnd);
  EXPECT_NEAR(*firstEnd, 2.0, 0.05);
  const auto second = r.sound.First(*firstEnd, Sounding);
  ASSERT_TRUE(second);
  EXPECT_NEAR(*second, 7.0, 0.05);
  // Silence was written through the quiet stretch, not left out.
  EXPECT_EQ(r.sound.At(4.5), 0);
  // A source that stops may be pausing between bursts: the mix waits a
  // second for it before counting it as silence.
  EXPECT_LE(r.audio.mostUnwritten, 1.05);
}

TEST(AudioSyncScenario, MicrophoneKeepsComingAfterTheLoopbackStopsMidPacket) {
  Recording r;
  r.schedule.stopAt = 5.0;
  r.audio.loopback.signal = [](double) { return 0.25f; };
  r.audio.loopback.lastFrame = 3 * 48000 + 249;  // the last packet holds 250 frames
  r.audio.microphone.rate = 44100;
  r.audio.microphone.packetFrames = 441;
  r.audio.microphone.signal = [](double t) { return t < 4.0 ? 0.5f : 0.125f; };
  r.Run();

  EXPECT_EQ(r.sound.At(1.0), 24575);  // both: 0.75
  const auto loopbackGone = r.sound.First(1.0, [](std::int16_t v) { return v < 20000; });
  ASSERT_TRUE(loopbackGone);
  EXPECT_NEAR(*loopbackGone, 3.0 + 250.0 / 48000.0, 0.05);
  EXPECT_EQ(r.sound.At(3.5), 16383);  // the microphone alone
  const auto quieter = r.sound.First(*loopbackGone, [](std::int16_t v) { return v < 10000; });
  ASSERT_TRUE(quieter);
  EXPECT_NEAR(*quieter, 4.0, 0.05);
  // Once going, no pass leaves more than 150 ms of recording time unwritten.
  // A source that stops may be pausing between bursts: the mix waits a
  // second for it before counting it as silence.
  EXPECT_LE(r.audio.mostUnwritten, 1.05);
  EXPECT_GE(static_cast<double>(r.sound.frames) / 48000.0, 4.85);
}

TEST(AudioSyncScenario, OneHourOfOpposedDriftStaysInStepWithBoundedAccumulators) {
  Recording r;
  r.schedule.stopAt = 3600.0;
  r.sound.keepFrom = 3597 * 48000;
  r.audio.loopback.rate = 44100;
  r.audio.loopback.packetFrames = 441;
  r.audio.loopback.speed = 1.002;
  r.audio.loopback.signal = [](double t) { return t >= 3598.0 && t < 3598.2 ? 0.5f : 0.125f; };
  r.audio.microphone.speed = 0.998;
  r.audio.microphone.signal = [](double t) { return t >= 3599.0 && t < 3599.2 ? 0.5f : 0.25f; };
  r.Run();

  EXPECT_EQ(r.sound.At(3597.5), 12287);  // 0.375: both sources, every pass
  const auto loopbackMark = r.sound.First(3597.0, [](std::int16_t v) { return v > 18000; });
  ASSERT_TRUE(loopbackMark);
  EXPECT_NEAR(*loopbackMark, 3598.0, 0.05);
  const auto microphoneMark = r.sound.First(3598.5, [](std::int16_t v) { return v > 18000; });
  ASSERT_TRUE(microphoneMark);
  EXPECT_NEAR(*microphoneMark, 3599.0, 0.05);
  // The ratios follow the devices' clocks; the accumulators hold a few
  // packets, far from the one-second bound where sound would be lost.
  EXPECT_NEAR(r.audio.mixer.RateAdjustment(AudioSourceId::Loopback), 0.002, 0.0005);
  EXPECT_NEAR(r.audio.mixer.RateAdjustment(AudioSourceId::Microphone), -0.002, 0.0005);
  EXPECT_LE(r.audio.heldMost, 2u * 4800u);
  // A source that stops may be pausing between bursts: the mix waits a
  // second for it before counting it as silence.
  EXPECT_LE(r.audio.mostUnwritten, 1.05);
}

TEST(AudioSyncScenario, SoundOfAPauseNeverReachesTheFileAndTheClockStandsStill) {
  Recording r;
  r.schedule.stopAt = 7.0;
  r.schedule.pauseAt = 2.0;
  r.schedule.resumeAt = 4.0;
  // Both sources sound 0.125 + 0.25; from the moment the worker sees the
  // pause until it sees the resume they sound 0.5 each, and the microphone
  // turns quiet 1.5 s after the resume.
  const auto paused = [&r](double t) {
    return r.schedule.pauseSeen >= 0 && t >= Seconds(r.schedule.pauseSeen) &&
           (r.schedule.resumeSeen < 0 || t < Seconds(r.schedule.resumeSeen));
  };
  r.audio.loopback.rate = 44100;
  r.audio.loopback.packetFrames = 441;
  r.audio.loopback.signal = [paused](double t) { return paused(t) ? 0.5f : 0.125f; };
  r.audio.microphone.signal = [&r, paused](double t) {
    if (paused(t)) return 0.5f;
    return r.schedule.resumeSeen >= 0 && t >= Seconds(r.schedule.resumeSeen) + 1.5 ? 0.0f : 0.25f;
  };
  r.Run();

  ASSERT_GT(r.schedule.resumeSeen, r.schedule.pauseSeen);
  const double pause = Seconds(r.schedule.resumeSeen - r.schedule.pauseSeen);
  const auto pausedSound = r.sound.First(0.0, [](std::int16_t v) { return v > 14000; });
  EXPECT_FALSE(pausedSound) << "sound of the pause at " << pausedSound.value_or(0);
  // The written sound covers the recording time without the pause, and the
  // microphone's change after the resume lands at its own recording time.
  EXPECT_NEAR(static_cast<double>(r.sound.frames) / 48000.0, 7.0 - pause, 0.15);
  const auto change = r.sound.First(3.0, [](std::int16_t v) { return v < 8000; });
  ASSERT_TRUE(change);
  EXPECT_NEAR(*change, Seconds(r.schedule.resumeSeen) + 1.5 - pause, 0.05);
  EXPECT_EQ(r.sound.At(1.0), 12287);
  EXPECT_EQ(r.sound.At(Seconds(r.schedule.pauseSeen) + 0.5), 12287);  // after the resume
}

// One pass delayed by 250 or 900 ms while the microphone speaks: the
// one-second endpoint buffer keeps every packet, and each lands at its
// capture time. With the old 100 ms buffer the same stall loses most of it.
TEST(AudioDeviceScenario, ADelayedPassLeavesNoHoleAndTheClickLandsOnTime) {
  struct Case {
    const char* name;
    double stall;
    std::uint32_t capacityOverride;
    bool loopbackOpens;
  };
  const Case cases[] = {
      {"250 ms, microphone only", 0.25, 0, false},
      {"900 ms, microphone only", 0.9, 0, false},
      {"250 ms, both sources", 0.25, 0, true},
      {"900 ms, both sources", 0.9, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecording r;
    r.schedule.stopAt = 6.0;
    r.api.render.present = c.loopbackOpens;
    r.platform.stallAt = CLICK_AT - 0.05;
    r.platform.stallSeconds = c.stall;
    r.Run();
    const double hole = r.LongestHole(5.0);
    const auto click = r.Click();
    std::printf("%s: longest hole %.1f ms, click at %+.2f ms from its capture time, %llu frames lost\n", c.name,
                hole * 1000.0, click ? (*click - CLICK_AT) * 1000.0 : -1.0,
                static_cast<unsigned long long>(r.microphone->lostFrames));
    EXPECT_EQ(r.microphone->lostFrames, 0u);
    EXPECT_LE(hole, 0.0);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, CLICK_AT, 0.020);
  }
}

// The same stall with the endpoint buffer the recorder used to ask for
// (100 ms): packets are lost and the tone has a hole. This shows the test
// above can fail; the fake's capacity rule is broken on purpose here.
TEST(AudioDeviceScenario, WithA100msBufferTheSameStallLeavesAHole) {
  DeviceRecording r;
  r.schedule.stopAt = 6.0;
  r.api.render.present = false;
  r.microphone->capacityOverride = 4800;
  r.platform.stallAt = CLICK_AT - 0.05;
  r.platform.stallSeconds = 0.25;
  r.Run();
  const double hole = r.LongestHole(5.0);
  std::printf("100 ms buffer, 250 ms stall: longest hole %.1f ms\n", hole * 1000.0);
  EXPECT_GT(r.microphone->lostFrames, 0u);
  EXPECT_GE(hole, 0.1);
}

// The microphone delivers in bursts (every 200 ms, or once 900 ms late)
// while the loopback delivers steadily: nothing is lost, and the click lands
// where it was captured.
TEST(AudioDeviceScenario, BurstsLoseNothingAndLandOnTime) {
  struct Case {
    const char* name;
    std::function<double(std::uint64_t)> latency;  // of 10 ms packet n, after its last frame
  };
  const Case cases[] = {
      {"bursts of 200 ms",
       [](std::uint64_t n) { return static_cast<double>(n / 20 + 1) * 0.2 - static_cast<double>(n + 1) * 0.01 + 0.001; }},
      {"one burst of 900 ms",
       [](std::uint64_t n) {
         const double end = static_cast<double>(n + 1) * 0.01;
         return end > 2.6 && end <= 3.5 ? 3.5 - end + 0.002 : 0.002;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecording r;
    r.schedule.stopAt = 6.0;
    r.microphone->latency = c.latency;
    r.Run();
    const double hole = r.LongestHole(4.5);
    const auto click = r.Click();
    std::printf("%s: longest hole %.1f ms, click at %+.2f ms from its capture time\n", c.name, hole * 1000.0,
                click ? (*click - CLICK_AT) * 1000.0 : -1.0);
    EXPECT_EQ(r.microphone->lostFrames, 0u);
    EXPECT_LE(hole, 0.0);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, CLICK_AT, 0.020);
  }
}

// Devices that go: the microphone unplugged at 2 s and back at 2.6 s with
// another mix format (44.1 kHz 16-bit mono), and a new default microphone
// chosen at 2 s. The source is opened again, the gap is silence, and the
// tone after it lands at its own time.
TEST(AudioDeviceScenario, ALostOrChangedMicrophoneIsOpenedAgainAndItsSoundResumes) {
  for (bool unplugged : {true, false}) {
    SCOPED_TRACE(unplugged ? "unplugged and back" : "new default device");
    DeviceRecording r;
    r.schedule.stopAt = 6.0;
    r.api.render.present = false;
    r.microphone->signal = [](double t) { return static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * TONE_HZ * t)); };
    r.platform.onSleep = [&r, unplugged, changed = false, back = false](double t) mutable {
      if (!changed && t >= 2.0) {
        changed = true;
        if (unplugged) {
          r.api.capture.InvalidateStreams();
          r.api.capture.present = false;
        } else {
          r.api.capture.id = u"{0.0.1.00000000}.{headset}";
        }
      }
      if (unplugged && !back && t >= 2.6) {
        back = true;
        r.api.capture.present = true;
        r.api.capture.mixFormat = testing::WaveFormatBytes(1, 1, 44100, 16);
      }
    };
    // Recording time 0 is the instant of the first video sample.
    double origin = -1.0;
    r.writer.onVideoWrite = [&](MediaTime sampleTime) {
      if (origin < 0.0) origin = Seconds(r.platform.now) - static_cast<double>(sampleTime) / 1e7;
    };
    r.Run();
    ASSERT_GE(origin, 0.0);
    EXPECT_EQ(r.audio.Reopens(AudioSourceId::Microphone), 1);
    EXPECT_TRUE(r.audio.IsSourceOpen(AudioSourceId::Microphone));
    // The stream that delivers at the end is a new one, in the format of the
    // device it was opened on.
    EXPECT_EQ(r.api.capture.activations, 2);
    EXPECT_EQ(r.audio.Source(AudioSourceId::Microphone).format.sampleRate, unplugged ? 44100 : 48000);
    const double hole = r.LongestHole(4.5);
    std::printf("%s: longest hole %.1f ms\n", unplugged ? "unplugged 2.0-2.6 s" : "default changed at 2 s",
                hole * 1000.0);
    if (unplugged) {
      // Silence from the unplugging until the reopen, at most 500 ms after
      // the device came back.
      EXPECT_GE(hole, 0.55);
      EXPECT_LE(hole, 1.15);
    } else {
      // Found within about a second; what was pending in the old stream is lost.
      EXPECT_LE(hole, 0.05);
    }
    // The tone after the gap is in step with its capture time: compare with
    // the tone itself at 4 s of recording time. The origin (the first video
    // sample) falls between two sound frames, and placement by capture time
    // holds to about a millisecond, so the best match within 1 ms counts.
    double best = 1.0;
    for (int lag = -48; lag <= 48; ++lag) {
      double error = 0.0;
      for (std::size_t i = 4 * 48000; i < 4 * 48000 + 4800; ++i) {
        const double captured = origin + static_cast<double>(static_cast<std::int64_t>(i) + lag) / 48000.0;
        const double expected = 0.4 * std::sin(2.0 * 3.14159265358979 * TONE_HZ * captured);
        error = std::max(error, std::fabs(r.sound.left[i] / 32767.0 - expected));
      }
      best = std::min(best, error);
    }
    EXPECT_LT(best, 0.05) << "the tone after the change is off its time";
  }
}

// Writing a video sample may block while the encoder catches up: once a
// second for 45 ms, or once for 250 ms. The sound read after such a write is
// placed by its capture time, not by the video time taken before the write:
// no break in the tone, and markers where they were captured.
TEST(AudioDeviceScenario, AVideoWriteThatBlocksNeitherBreaksTheToneNorMovesTheSound) {
  struct Case {
    const char* name;
    std::function<double(double)> blockAt;  // seconds a write at recording second t blocks
  };
  const Case cases[] = {
      {"45 ms once a second", [](double t) { return std::fmod(t, 1.0) < 0.034 && t > 0.5 ? 0.045 : 0.0; }},
      {"250 ms once", [](double t) { return t >= CLICK_AT - 0.04 && t < CLICK_AT - 0.006 ? 0.25 : 0.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecording r;
    r.schedule.stopAt = 6.0;
    r.screen.frames = &r.buffers;
    r.writer.onVideoWrite = [&r, &c](MediaTime time) {
      r.platform.now += Counts(c.blockAt(static_cast<double>(time) / 1e7));
    };
    r.Run();
    const double hole = r.LongestHole(5.0);
    const auto click = r.Click();
    std::printf("video write blocking %s: longest hole %.1f ms, click at %+.2f ms from its capture time\n", c.name,
                hole * 1000.0, click ? (*click - CLICK_AT) * 1000.0 : -1.0);
    EXPECT_LE(hole, 0.0);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, CLICK_AT, 0.010);
  }
}

// Every recording opens its sources some time before the first image (the
// writer's set-up), so the first packets read were captured partly before
// the origin. Clicks every 250 ms of the computer's clock must land where
// they were captured from the first second on, the sound must start without
// a hole, and the drift trim must follow the device's clock without being
// pinned at its limit. The first video write takes 40 ms (an encoder
// starting), so packets captured after the origin wait in the endpoint
// buffer for the first read.
TEST(AudioDeviceScenario, SoundIsInStepFromTheFirstSecond) {
  constexpr double FIRST_CLICK = 0.0137;
  constexpr double CLICK_EVERY = 0.25;
  const auto clicks = [](double t) {
    const double phase = std::fmod(t - FIRST_CLICK, CLICK_EVERY);
    if (t >= FIRST_CLICK && phase < 0.001) return 0.95f;
    return static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * TONE_HZ * t));
  };
  for (const double setup : {0.0, 0.25, 1.2}) {
    for (const std::uint32_t packetFrames : {48u, 480u, 1440u}) {
      for (const double speed : {1.0, 1.003, 0.997}) {
        char name[96];
        std::snprintf(name, sizeof name, "set-up %.2f s, %u-frame packets, clock %+.1f %%", setup, packetFrames,
                      (speed - 1.0) * 100.0);
        SCOPED_TRACE(name);
        DeviceRecording r;
        r.schedule.stopAt = 8.0 + setup;
        r.screen.setupSeconds = setup;
        for (testing::FakeCaptureDevice* device : {r.microphone.get(), r.loopback.get()}) {
          device->packetFrames = packetFrames;
          device->speed = speed;
        }
        r.microphone->signal = clicks;
        bool firstWrite = true;
        r.writer.onVideoWrite = [&r, &firstWrite](MediaTime) {
          if (firstWrite) r.platform.now += Counts(0.04);
          firstWrite = false;
        };
        double mostTrim = 0.0;
        r.platform.onSleep = [&r, &mostTrim](double) {
          for (AudioSourceId source : {AudioSourceId::Loopback, AudioSourceId::Microphone}) {
            mostTrim = std::max(mostTrim, std::fabs(r.audio.Mixer().RateAdjustment(source)));
          }
        };
        r.Run();
        ASSERT_GE(r.origin, 0.0);

        // Each click from the first on, against the recording time at which it was captured.
        double worstFirstSecond = 0.0;
        double worst = 0.0;
        int found = 0;
        const double recorded = static_cast<double>(r.sound.frames) / 48000.0;
        for (double at = FIRST_CLICK; at - r.origin < recorded - 0.1; at += CLICK_EVERY) {
          const double expected = at - r.origin;
          if (expected < 0.002) continue;
          const auto click = r.sound.First(expected - 0.05, [](std::int16_t v) { return v > 26000; });
          ASSERT_TRUE(click) << "click at " << expected;
          const double error = std::fabs(*click - expected);
          worst = std::max(worst, error);
          if (expected < 1.0) worstFirstSecond = std::max(worstFirstSecond, error);
          ++found;
        }
        // The tone starts with the recording: no run of silence in its first second.
        std::size_t silentRun = 0;
        std::size_t longestSilence = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(48000, r.sound.left.size()); ++i) {
          silentRun = r.sound.left[i] == 0 ? silentRun + 1 : 0;
          longestSilence = std::max(longestSilence, silentRun);
        }
        std::printf("%s: clicks off by %.2f ms in the first second, %.2f ms at most; longest silence %.2f ms; "
                    "trim at most %.4f\n",
                    name, worstFirstSecond * 1000.0, worst * 1000.0, static_cast<double>(longestSilence) / 48.0,
                    mostTrim);
        EXPECT_GE(found, 28);
        EXPECT_LE(longestSilence, 48u);
        EXPECT_LT(mostTrim, DriftControl::MAX_ADJUSTMENT);
        if (speed == 1.0) {
          EXPECT_LE(worst, 0.001);
          EXPECT_LE(mostTrim, 0.0005);
        } else {
          EXPECT_LE(worst, 0.010);
        }
      }
    }
  }
}

// A device whose capture times make no sense: its packets are placed by the
// time they were read, and after five in a row the stream keeps to that. The
// click still lands within 50 ms, and the tone has no hole from its first
// packets on, also where a clock that stands still reports times that look
// possible for the first second. Jitter of 15 ms either way is a device's
// own, and so are bursts of packets stamped alike: trusted.
TEST(AudioDeviceScenario, CaptureTimesThatMakeNoSenseArePlacedByReadTime) {
  struct Case {
    const char* name;
    std::function<double(double)> reported;
    bool trusted;
    double clickWithin;
  };
  const Case cases[] = {
      {"correct", [](double t) { return t; }, true, 0.001},
      {"jitter of 15 ms",
       [](double t) { return t + 0.015 * (static_cast<double>(std::llround(t * 1000.0) * 7919 % 31) / 15.0 - 1.0); },
       true, 0.020},
      {"600 ms ahead", [](double t) { return t + 0.6; }, false, 0.050},
      {"3 s behind", [](double t) { return t - 3.0; }, false, 0.050},
      {"stuck at one value", [](double) { return 0.05; }, false, 0.050},
      // A stack that stamps at the ticks of a coarse timer: six packets of
      // one tick alike. Their times are no verdict on the clock.
      {"bursts stamped alike", [](double t) { return std::floor(t / 0.0625) * 0.0625; }, true, 0.050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecording r;
    r.schedule.stopAt = 6.0;
    r.api.render.present = false;
    r.microphone->reported = c.reported;
    r.Run();
    const auto click = r.Click();
    const double hole = r.LongestHole(5.0, 0.05);
    std::printf("%s: click at %+.2f ms from its capture time; longest hole from 50 ms to 5 s %.1f ms\n", c.name,
                click ? (*click - CLICK_AT) * 1000.0 : -1.0, hole * 1000.0);
    EXPECT_EQ(r.audio.Source(AudioSourceId::Microphone).readTimeOnly, !c.trusted);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, CLICK_AT, c.clickWithin);
    EXPECT_LE(hole, 0.0);
  }
}

}  // namespace
}  // namespace vantrel
