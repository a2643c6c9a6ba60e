// The audio sources over the platform's own Core Audio. Under Wine the
// endpoints come from the PulseAudio server named by PULSE_SERVER: its
// default source is the virtual microphone, fed by a null sink ("mic_feed")
// that the test plays a tone into.
#include "capture/audio/win/core_audio_endpoint_api.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "capture/audio/audio_source.h"
#include "capture/audio/sample_conversion.h"
#include "capture/audio/source_input.h"
#include "tests/support/counter_time_clock.h"
#include "tests/support/logging_audio_endpoint_api.h"
#include "tests/win/host_sound.h"
#include "tests/win/tone_figures.h"
#include "tests/win/wine_version.h"

namespace vantrel {
namespace {

using testing::LoggingAudioEndpointApi;
using testing::MtaApartment;
using testing::PulseServerNamed;
using Log = std::vector<std::string>;

// The tone: 997 Hz (no whole number of periods in a packet, so a lost or
// doubled packet shows), stereo, half full scale, played for a bounded time.
constexpr double TONE_HZ = 997.0;
constexpr double TONE_AMPLITUDE = 0.5;
constexpr int TONE_SECONDS = 8;

// The performance counter in 100-ns units is the recording clock here.
using CounterClock = testing::CounterTimeClock;

// Passes each packet on and keeps its frame count and capture time.
class CountingSink final : public PacketSink {
 public:
  explicit CountingSink(PacketSink& inner) : inner_(inner) {}
  void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                    std::optional<MediaTime> captureTime) override {
    if (captureTime) {
      times.push_back({*captureTime, frames});
      if (!first) first = *captureTime;
      last = *captureTime;
      lastFrames = frames;
    } else {
      ++untimed;
    }
    total += frames;
    inner_.AppendPacket(format, data, frames, flags, captureTime);
  }
  std::vector<std::pair<MediaTime, std::uint32_t>> times;  // capture time, frames of each packet
  std::optional<MediaTime> first;
  MediaTime last = 0;
  std::uint32_t lastFrames = 0;
  std::uint64_t total = 0;
  int untimed = 0;

 private:
  PacketSink& inner_;
};

TEST(CoreAudioEndpoint, MicrophoneOpensOnTheVirtualMicrophoneByItsIdentifierAndCarriesATone) {
  if (!PulseServerNamed()) GTEST_SKIP() << "no PulseAudio server named by PULSE_SERVER";
  MtaApartment apartment;
  ASSERT_TRUE(apartment.Entered());
  auto core = CreateCoreAudioEndpointApi();
  LoggingAudioEndpointApi api(*core);
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));

  // The default communications microphone is opened again by its identifier;
  // the stream declares its category before Initialize where IAudioClient2
  // answers, and asks for the ducking opt-out between the capture client and
  // Start; where the platform lacks either, the open goes on regardless.
  for (const std::string& entry : api.log) std::printf("open: %s\n", entry.c_str());
  ASSERT_GE(api.log.size(), 10u);
  EXPECT_EQ(api.log[2], "GetId -> 0x00000000");
  EXPECT_EQ(api.log[3], "GetDevice -> 0x00000000");
  EXPECT_FALSE(mic.deviceId.empty());
  const auto at = [&api](const std::string& prefix) {
    for (std::size_t i = 0; i < api.log.size(); ++i) {
      if (api.log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_GE(at("QueryInterface(IAudioClient2)"), 0);
  if (at("SetClientProperties") >= 0) {
    EXPECT_LT(at("SetClientProperties"), at("Initialize"));
  }
  EXPECT_EQ(at("GetService(capture) -> 0x00000000") + 1, at("GetService(ducking)"));
  EXPECT_EQ(api.log.back(), "Start -> 0x00000000");

  const std::uint8_t* bytes = mic.mixFormat->Bytes();
  const unsigned tag = static_cast<unsigned>(bytes[0] | (bytes[1] << 8));
  std::printf(
      "microphone mix format: tag 0x%04X, %d bits, %d channels, %d Hz, float %d, %zu bytes\n", tag,
      mic.format.bitsPerSample, mic.format.channels, mic.format.sampleRate,
      mic.format.isFloat ? 1 : 0, mic.mixFormat->Size());
  // The daemon's virtual microphone as Wine reports it: extensible float32,
  // two channels at the daemon's 44100 Hz.
  EXPECT_EQ(tag, 0xFFFEu);
  EXPECT_TRUE(mic.format.isFloat);
  EXPECT_EQ(mic.format.bitsPerSample, 32);
  EXPECT_EQ(mic.format.channels, 2);
  EXPECT_EQ(mic.format.sampleRate, 44100);

  // Played by the host into the sink whose monitor is the microphone.
  const testing::HostTone tone(TONE_HZ, TONE_AMPLITUDE, TONE_SECONDS, L"mic_feed");
  ASSERT_TRUE(tone.Playing()) << "could not start sox | paplay on the host";
  // Each pass's packets go through the conversion to 48 kHz stereo float and
  // are moved out of its accumulator (which holds at most one second).
  SourceInput input;
  CountingSink counting(input);
  const CounterClock clock;
  std::vector<float> converted;
  constexpr std::size_t RATE = MIX_SAMPLE_RATE;
  constexpr std::size_t WANTED = RATE + RATE / 5;  // settling margin + one second
  std::size_t onset = 0;
  bool heard = false;
  for (int pass = 0; pass < (TONE_SECONDS - 1) * 100; ++pass) {
    Sleep(10);
    ReadPendingPackets(mic, counting, clock);
    SampleAccumulator& accumulator = input.Accumulator();
    converted.insert(converted.end(), accumulator.Data(), accumulator.Data() + accumulator.Size());
    // Handed on: the source input keeps its place on the timeline.
    input.Consume(input.End());
    for (std::size_t i = 2 * onset; !heard && i < converted.size(); i += 2) {
      if (std::fabs(converted[i]) > 0.1f) {
        heard = true;
        onset = i / 2;
      }
    }
    if (!heard) onset = converted.size() / 2;
    if (heard && converted.size() / 2 >= onset + WANTED) break;
  }
  const MediaTime readEnd = testing::CounterNow();
  CloseSource(mic);
  ASSERT_TRUE(heard) << "no tone arrived on the microphone";

  // Every frame captured reached the conversion once: the capture time of
  // each packet less the duration of the frames received before it stays
  // put. A lost packet moves it 10 ms later for good, a doubled one 10 ms
  // earlier. Wine stamps packets when its timer hands them on (every
  // 15.6 ms or so), not when the device recorded them, so single stamps
  // jitter, and the medians of the first and the last quarter of the packets
  // differ by up to about 7 ms with nothing lost (6.6 ms seen in one run);
  // a lost or doubled packet moves them by a whole packet, 10 ms.
  const double rate = mic.format.sampleRate;
  ASSERT_GE(counting.times.size(), 40u) << "too few timed packets";
  EXPECT_EQ(counting.untimed, 0);
  std::vector<double> drift;
  double received = 0.0;
  for (const auto& [time, frames] : counting.times) {
    drift.push_back(static_cast<double>(time - counting.times.front().first) / 1e4 - received / rate * 1e3);
    received += frames;
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const std::size_t quarter = drift.size() / 4;
  const double early = median(std::vector<double>(drift.begin(), drift.begin() + static_cast<std::ptrdiff_t>(quarter)));
  const double late = median(std::vector<double>(drift.end() - static_cast<std::ptrdiff_t>(quarter), drift.end()));
  std::printf("%zu packets, %.0f frames over %.3f s of capture times; stamps less frames received: %.2f ms early, "
              "%.2f ms late (median)\n",
              counting.times.size(), received,
              static_cast<double>(counting.times.back().first - counting.times.front().first) / 1e7, early, late);
  EXPECT_LT(std::fabs(late - early), 8.0) << "frames were lost or doubled";
  // Capture instants are on the reader's clock, shortly before the read.
  EXPECT_GE(readEnd, counting.times.back().first);
  EXPECT_LT(readEnd - counting.times.back().first, 5'000'000);

  const testing::ToneFigures figures =
      testing::MeasureTone(converted, 2, onset + RATE / 10, RATE, static_cast<double>(RATE));
  const double levelDb = figures.LevelDb(TONE_AMPLITUDE);
  std::printf("tone: %.3f Hz, rms %.5f (%.3f dB from expected)\n", figures.frequency, figures.rms,
              levelDb);
  EXPECT_NEAR(figures.frequency, TONE_HZ, TONE_HZ * 0.01);
  EXPECT_LE(std::fabs(levelDb), 1.0);
}

// Wine 8's loopback stream initializes but has no capture client. The failed
// open keeps endpoint, audio client and mix format, and CloseSource gives
// them back without stopping the stream that never started. Wine 10 opens
// the loopback (its sound is tested in loopback_tone_test.cpp); there the
// open logs every step through Start and CloseSource stops the stream first.
TEST(CoreAudioEndpoint, LoopbackOpensAsFarAsThisWineGoesAndCloseGivesBackWhatItHeld) {
  if (!PulseServerNamed()) GTEST_SKIP() << "no PulseAudio server named by PULSE_SERVER";
  const int wine = testing::WineMajorVersion();
  MtaApartment apartment;
  ASSERT_TRUE(apartment.Entered());
  auto core = CreateCoreAudioEndpointApi();
  LoggingAudioEndpointApi api(*core);
  AudioSource loopback;
  const Log opened{"CreateDeviceEnumerator -> 0x00000000", "GetDefaultAudioEndpoint -> 0x00000000",
                   "GetId -> 0x00000000", "Release enumerator", "Activate -> 0x00000000", "GetMixFormat -> 0x00000000",
                   "Initialize -> 0x00000000"};
  Log expectedOpen = opened;
  Log expectedClose;
  if (wine == 8) {
    ASSERT_FALSE(OpenLoopback(loopback, api));
    expectedOpen.push_back("GetService(capture) -> 0x88890003");
    expectedClose = {"Release audioClient", "Release endpoint", "CoTaskMemFree"};
    EXPECT_FALSE(loopback.started);
    EXPECT_FALSE(loopback.captureClient);
  } else {
    ASSERT_TRUE(OpenLoopback(loopback, api));
    expectedOpen.push_back("GetService(capture) -> 0x00000000");
    expectedOpen.push_back("Start -> 0x00000000");
    expectedClose = {"Stop -> 0x00000000", "Release captureClient", "Release audioClient", "Release endpoint",
                     "CoTaskMemFree"};
    EXPECT_TRUE(loopback.started);
    EXPECT_TRUE(loopback.captureClient);
  }
  EXPECT_EQ(api.log, expectedOpen) << "under Wine " << wine;
  EXPECT_TRUE(loopback.endpoint && loopback.audioClient && loopback.mixFormat);
  EXPECT_EQ(loopback.format.channels, 2);
  EXPECT_TRUE(loopback.format.isFloat);

  const std::size_t openedCount = api.log.size();
  CloseSource(loopback);
  EXPECT_EQ(Log(api.log.begin() + static_cast<std::ptrdiff_t>(openedCount), api.log.end()), expectedClose)
      << "under Wine " << wine;
}

}  // namespace
}  // namespace vantrel
