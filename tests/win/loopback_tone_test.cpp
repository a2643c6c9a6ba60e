// The loopback source over the platform's own Core Audio: what the computer
// plays comes back through OpenLoopback, ReadPendingPackets and the
// conversion to 48 kHz stereo float. Under Wine the speaker is the private
// PulseAudio daemon's default sink ("speaker"), and the loopback stream
// captures its monitor.
//
// Wine 8 has no loopback capture client (GetService fails with
// AUDCLNT_E_WRONG_ENDPOINT_TYPE); Wine 10 captures. The test asserts what the
// Wine it runs under does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio/audio_source.h"
#include "capture/audio/sample_conversion.h"
#include "capture/audio/source_input.h"
#include "capture/audio/win/core_audio_endpoint_api.h"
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
using testing::WineMajorVersion;
using Log = std::vector<std::string>;

// 997 Hz does not divide 44100 or 48000 evenly, so every packet starts at a
// different phase and a lost or doubled packet shows as a phase jump.
constexpr double TONE_HZ = 997.0;
constexpr double TONE_AMPLITUDE = 0.5;
constexpr int TONE_SECONDS = 8;
// Measured from half a second after the tone is first heard, for this long.
constexpr double SETTLE_SECONDS = 0.5;
constexpr double MEASURE_SECONDS = 4.0;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Hands each packet to the conversion without its capture instant: this test
// measures the conversion and the frames delivered, not where the mixer would
// place them, so no silence may be put in for gaps between capture instants.
class UnplacedInput final : public PacketSink {
 public:
  explicit UnplacedInput(SourceInput& input) : input_(input) {}
  void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                    std::optional<MediaTime>) override {
    input_.AppendPacket(format, data, frames, flags, std::nullopt);
  }

 private:
  SourceInput& input_;
};

// Wine 8: the stream initializes but has no capture client.
void ExpectWine8Refusal(AudioSource& loopback, LoggingAudioEndpointApi& api) {
  EXPECT_FALSE(OpenLoopback(loopback, api));
  EXPECT_EQ(api.log,
            (Log{"CreateDeviceEnumerator -> 0x00000000", "GetDefaultAudioEndpoint -> 0x00000000",
                 "GetId -> 0x00000000", "Release enumerator", "Activate -> 0x00000000", "GetMixFormat -> 0x00000000",
                 "Initialize -> 0x00000000", "GetService(capture) -> 0x88890003"}));
  EXPECT_FALSE(loopback.started);
}

TEST(LoopbackTone, ToneInTheDefaultSinkArrivesAtItsFrequencyLevelAndRate) {
  if (!PulseServerNamed()) GTEST_SKIP() << "no PulseAudio server named by PULSE_SERVER";
  const int wine = WineMajorVersion();
  std::printf("Wine major version: %d\n", wine);
  MtaApartment apartment;
  ASSERT_TRUE(apartment.Entered());
  auto core = CreateCoreAudioEndpointApi();
  LoggingAudioEndpointApi api(*core);
  AudioSource loopback;

  if (wine == 8) {
    ExpectWine8Refusal(loopback, api);
    CloseSource(loopback);
    return;
  }

  ASSERT_TRUE(OpenLoopback(loopback, api));
  EXPECT_EQ(api.log.back(), "Start -> 0x00000000");
  std::printf("loopback mix format: %d bits, %d channels, %d Hz, float %d\n",
              loopback.format.bitsPerSample, loopback.format.channels, loopback.format.sampleRate,
              loopback.format.isFloat ? 1 : 0);

  // Played by the host into the daemon's default sink, the speaker.
  const testing::HostTone tone(TONE_HZ, TONE_AMPLITUDE, TONE_SECONDS, L"");
  ASSERT_TRUE(tone.Playing()) << "could not start sox | paplay";
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr std::size_t RATE = MIX_SAMPLE_RATE;
  SourceInput input;
  const testing::FirstCaptureClock clock;
  UnplacedInput unplaced(input);
  std::vector<float> converted;
  // The pass at which the measurement starts, and its frame count then.
  bool heard = false;
  std::size_t onset = 0;
  bool measuring = false;
  LARGE_INTEGER measureStart{};
  std::size_t measureStartFrames = 0;
  LARGE_INTEGER measureEnd{};
  std::size_t measureEndFrames = 0;
  LARGE_INTEGER heardAt{};

  for (int pass = 0; pass < TONE_SECONDS * 100; ++pass) {
    Sleep(10);
    ReadPendingPackets(loopback, unplaced, clock);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    SampleAccumulator& accumulator = input.Accumulator();
    converted.insert(converted.end(), accumulator.Data(), accumulator.Data() + accumulator.Size());
    accumulator.Clear();
    for (std::size_t i = 2 * onset; !heard && i < converted.size(); i += 2) {
      if (std::fabs(converted[i]) > 0.1f) {
        heard = true;
        onset = i / 2;
        heardAt = now;
      }
    }
    if (!heard) {
      onset = converted.size() / 2;
      continue;
    }
    const double since = Seconds(heardAt, now, frequency);
    if (!measuring && since >= SETTLE_SECONDS) {
      measuring = true;
      measureStart = now;
      measureStartFrames = converted.size() / 2;
    }
    if (measuring && since >= SETTLE_SECONDS + MEASURE_SECONDS) {
      measureEnd = now;
      measureEndFrames = converted.size() / 2;
      break;
    }
  }
  CloseSource(loopback);
  ASSERT_TRUE(heard) << "no tone arrived through the loopback";
  ASSERT_GT(measureEndFrames, measureStartFrames) << "the tone ended too soon";

  // Frequency and level over one second after the settling time.
  ASSERT_GE(converted.size() / 2, onset + RATE / 2 + RATE + 1);
  const testing::ToneFigures figures =
      testing::MeasureTone(converted, 2, onset + RATE / 2, RATE, double{MIX_SAMPLE_RATE});
  const double levelDb = figures.LevelDb(TONE_AMPLITUDE);
  // Frames received against the time that passed: a lost or doubled packet
  // of 10 ms moves this by a quarter of a per cent.
  const double seconds = Seconds(measureStart, measureEnd, frequency);
  const double frames = static_cast<double>(measureEndFrames - measureStartFrames);
  const double rateError = frames / (seconds * double{MIX_SAMPLE_RATE}) - 1.0;
  std::printf("loopback tone: %.3f Hz, rms %.5f (%+.3f dB), %.0f frames in %.3f s (%+.3f %%)\n",
              figures.frequency, figures.rms, levelDb, frames, seconds, 100.0 * rateError);
  EXPECT_NEAR(figures.frequency, TONE_HZ, TONE_HZ * 0.001);
  EXPECT_LE(std::fabs(levelDb), 1.0);
  EXPECT_LE(std::fabs(rateError), 0.02);
}

}  // namespace
}  // namespace vantrel
