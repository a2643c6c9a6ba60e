// A microphone whose device goes while it records, over the platform's own
// Core Audio and the real source and mixer, read and mixed every 10 ms as the
// capture worker does. Under Wine the devices are the private PulseAudio
// daemon's sources; the fixture adds a second one ("microphone_b") beside the
// default ("microphone"), both fed from the sink the tone is played into, so
// whichever device the source ends on carries the same tone.
//
// What PulseAudio can do to a device is remove it. Wine's default capture
// endpoint is the daemon's default source under one fixed identifier, and
// the daemon moves a stream whose source is removed to another source, so
// Wine reports nothing and the stream goes on. The removal test checks that
// the tone goes on through it. A device that Windows reports as gone
// (AUDCLNT_E_DEVICE_INVALIDATED from the capture client) is made by the
// logging port's InvalidateOpenStreams over the real stream, and the source
// must be opened again on Wine's real Core Audio and its tone resume.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/audio/endpoint_audio_capture.h"
#include "capture/audio/win/core_audio_endpoint_api.h"
#include "tests/support/logging_audio_endpoint_api.h"
#include "tests/support/memory_media_buffer.h"
#include "tests/win/host_sound.h"

namespace vantrel {
namespace {

constexpr double TONE_HZ = 997.0;
constexpr double TONE_AMPLITUDE = 0.5;
constexpr int TONE_SECONDS = 10;
constexpr std::size_t RATE = MIX_SAMPLE_RATE;
constexpr std::size_t WINDOW = RATE / 100;  // 10 ms

MediaTime CounterNow() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<MediaTime>(static_cast<double>(now.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart));
}

double Seconds(MediaTime t) { return static_cast<double>(t) / 1e7; }

// Recording time is the counter time since the clock was made.
class TestClock final : public RecordingClock {
 public:
  TestClock() : origin_(CounterNow()) {}
  MediaTime RecordingTimeAt(MediaTime counterTime) const override { return counterTime - origin_; }
  MediaTime Now() const { return CounterNow() - origin_; }

 private:
  MediaTime origin_;
};

// Lets the capture own the logging port while the test keeps its log.
class OwningLoggingApi final : public AudioEndpointApi {
 public:
  OwningLoggingApi() : core_(CreateCoreAudioEndpointApi()), logging_(*core_) {}
  HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) override {
    return logging_.CreateDeviceEnumerator(enumerator);
  }
  testing::LoggingAudioEndpointApi& Logging() { return logging_; }

 private:
  std::unique_ptr<AudioEndpointApi> core_;
  testing::LoggingAudioEndpointApi logging_;
};

// The left channel of the mixed blocks from recording time 0. The mixer
// writes each block where the last one ended; sample times are whole 100-ns
// units, so a block's frame position is taken from them only to the frame.
class MixedSound {
 public:
  void Append(const AudioBlock& block) {
    const auto& buffer = static_cast<const testing::MemoryMediaBuffer&>(*block.buffer);
    const auto* values = reinterpret_cast<const std::int16_t*>(buffer.Bytes().data());
    const auto at = static_cast<std::size_t>(block.sampleTime * static_cast<MediaTime>(RATE) / 10'000'000);
    if (left_.empty()) left_.resize(at, 0.0f);
    EXPECT_LE(std::max(at, left_.size()) - std::min(at, left_.size()), 1u) << "blocks are not contiguous";
    for (std::size_t i = 0; i < buffer.currentLength / 4; ++i) {
      left_.push_back(static_cast<float>(values[2 * i]) / 32768.0f);
    }
  }

  std::size_t Frames() const { return left_.size(); }

  double Rms(std::size_t first, std::size_t count) const {
    double energy = 0.0;
    for (std::size_t i = first; i < first + count; ++i) energy += double{left_[i]} * left_[i];
    return std::sqrt(energy / static_cast<double>(count));
  }

  // First frame of the first 10 ms that carries the tone; Frames() if none.
  std::size_t Onset() const {
    for (std::size_t f = 0; f + WINDOW <= left_.size(); f += WINDOW) {
      if (Rms(f, WINDOW) > 0.1) return f;
    }
    return left_.size();
  }

  // Milliseconds of the longest run of quiet 10 ms windows in [first, end).
  int LongestHoleMs(std::size_t first, std::size_t end) const {
    int longest = 0;
    int run = 0;
    for (std::size_t f = first; f + WINDOW <= end; f += WINDOW) {
      run = Rms(f, WINDOW) < 0.05 ? run + 10 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  // Frequency from the rising zero crossings over count frames from first.
  double Frequency(std::size_t first, std::size_t count) const {
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    int cycles = -1;
    for (std::size_t i = first; i < first + count; ++i) {
      const double a = left_[i];
      const double b = left_[i + 1];
      if (a < 0.0 && b >= 0.0) {
        const double at = static_cast<double>(i) + a / (a - b);
        if (firstCrossing < 0.0) firstCrossing = at;
        lastCrossing = at;
        ++cycles;
      }
    }
    return cycles > 0 ? cycles * static_cast<double>(RATE) / (lastCrossing - firstCrossing) : 0.0;
  }

 private:
  std::vector<float> left_;
};

class MicrophoneDeviceChange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PulseServerNamed()) GTEST_SKIP() << "no PulseAudio server named by PULSE_SERVER";
    ASSERT_TRUE(apartment_.Entered());
    ASSERT_TRUE(testing::RunHostShell(L"pactl load-module module-remap-source source_name=microphone_b "
                                      L"master=mic_feed.monitor source_properties=device.description=MicrophoneB >/dev/null",
                                      10'000))
        << "could not add a second source";
  }

  // The daemon's sources as the other tests expect them: "microphone" again,
  // the default, and no second one.
  void TearDown() override {
    if (!testing::PulseServerNamed()) return;
    EXPECT_TRUE(testing::RunHostShell(
        L"pactl unload-module module-remap-source; pactl load-module module-remap-source source_name=microphone "
        L"master=mic_feed.monitor source_properties=device.description=Microphone >/dev/null && "
        L"pactl set-default-source microphone",
        10'000));
  }

  // Reads and mixes every 10 ms until the tone has played for `seconds`
  // since it was first heard, calling change once, `changeAfter` seconds
  // after it was first heard. Returns the frame of the mix at which change
  // was called.
  template <typename Change>
  std::size_t Record(EndpointAudioCapture& capture, double changeAfter, double seconds, Change change) {
    const TestClock clock;
    std::size_t changedAt = 0;
    bool changed = false;
    std::size_t onset = 0;
    while (Seconds(clock.Now()) < TONE_SECONDS) {
      Sleep(10);
      capture.ReadPendingPackets(AudioSourceId::Microphone, clock);
      const MediaTime now = clock.Now();
      if (auto block = capture.MixNextBlock(now)) mixed_.Append(*block);
      if (onset == 0) {
        if (mixed_.Onset() < mixed_.Frames()) onset = mixed_.Onset();
        continue;
      }
      const double heard = Seconds(now) - static_cast<double>(onset) / RATE;
      if (!changed && heard >= changeAfter) {
        changed = true;
        changedAt = static_cast<std::size_t>(now * static_cast<MediaTime>(RATE) / 10'000'000);
        change();
      }
      if (heard >= seconds) break;
    }
    return changedAt;
  }

  // The tone as it sounds over the last second of the mix.
  void ExpectToneAtTheEnd() {
    ASSERT_GE(mixed_.Frames(), RATE + 1);
    const std::size_t first = mixed_.Frames() - RATE - 1;
    const double frequency = mixed_.Frequency(first, RATE);
    const double levelDb = 20.0 * std::log10(mixed_.Rms(first, RATE) / (TONE_AMPLITUDE / std::sqrt(2.0)));
    std::printf("last second: %.3f Hz, %+.3f dB\n", frequency, levelDb);
    EXPECT_NEAR(frequency, TONE_HZ, TONE_HZ * 0.01);
    EXPECT_LE(std::fabs(levelDb), 1.0);
  }

  testing::MtaApartment apartment_;
  testing::MemoryMediaBufferFactory buffers_;
  MixedSound mixed_;
};

TEST_F(MicrophoneDeviceChange, SourceRemovedUnderTheStreamLeavesNoHoleInTheTone) {
  EndpointAudioCapture capture(CreateCoreAudioEndpointApi(), buffers_);
  ASSERT_TRUE(capture.OpenMicrophone());
  const testing::HostTone tone(TONE_HZ, TONE_AMPLITUDE, TONE_SECONDS, L"mic_feed");
  ASSERT_TRUE(tone.Playing());
  bool removed = false;
  Record(capture, 1.5, 4.0, [&removed] {
    removed = testing::RunHostShell(
        L"pactl unload-module $(pactl list short modules | awk '/source_name=microphone /{print $1}')", 5'000);
  });
  ASSERT_TRUE(removed) << "could not remove the source";
  const std::size_t onset = mixed_.Onset();
  ASSERT_LT(onset, mixed_.Frames()) << "no tone arrived";
  const int hole = mixed_.LongestHoleMs(onset, mixed_.Frames());
  std::printf("source removed: longest hole %d ms, reopened %d time(s)\n", hole,
              capture.Reopens(AudioSourceId::Microphone));
  EXPECT_LE(hole, 20);
  ExpectToneAtTheEnd();
}

TEST_F(MicrophoneDeviceChange, InvalidatedStreamIsOpenedAgainAndItsToneResumes) {
  auto owned = std::make_unique<OwningLoggingApi>();
  testing::LoggingAudioEndpointApi& api = owned->Logging();
  EndpointAudioCapture capture(std::move(owned), buffers_);
  ASSERT_TRUE(capture.OpenMicrophone());
  const std::u16string firstDevice = capture.Source(AudioSourceId::Microphone).deviceId;
  const testing::HostTone tone(TONE_HZ, TONE_AMPLITUDE, TONE_SECONDS, L"mic_feed");
  ASSERT_TRUE(tone.Playing());
  std::size_t logAtChange = 0;
  const std::size_t changedAt = Record(capture, 1.5, 4.0, [&] {
    logAtChange = api.log.size();
    api.InvalidateOpenStreams();
  });
  ASSERT_GT(changedAt, 0u) << "the tone was not heard long enough";

  // The lost stream was stopped and given back, and the default
  // communications microphone opened again by its identifier and started.
  const std::vector<std::string> after(api.log.begin() + static_cast<std::ptrdiff_t>(logAtChange), api.log.end());
  const auto at = [&after](const std::string& entry) {
    return std::find(after.begin(), after.end(), entry) - after.begin();
  };
  for (const std::string& entry : after) std::printf("after the loss: %s\n", entry.c_str());
  EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 1);
  EXPECT_LT(at("Stop -> 0x00000000"), at("Release captureClient"));
  EXPECT_LT(at("Release captureClient"), at("GetDefaultAudioEndpoint -> 0x00000000"));
  EXPECT_LT(at("GetDefaultAudioEndpoint -> 0x00000000"), at("GetDevice -> 0x00000000"));
  EXPECT_LT(at("GetDevice -> 0x00000000"), at("Start -> 0x00000000"));
  EXPECT_LT(at("Start -> 0x00000000"), static_cast<std::ptrdiff_t>(after.size()));
  EXPECT_EQ(capture.Source(AudioSourceId::Microphone).deviceId, firstDevice);

  // The gap is silence, as short as reopening takes, and the tone goes on after it.
  const int hole = mixed_.LongestHoleMs(changedAt, mixed_.Frames());
  std::printf("stream invalidated: hole %d ms\n", hole);
  EXPECT_GT(hole, 0) << "sound was mixed from a stream that reported its device gone";
  EXPECT_LE(hole, 500);
  EXPECT_LE(mixed_.LongestHoleMs(mixed_.Onset(), changedAt), 20);
  ExpectToneAtTheEnd();
}

}  // namespace
}  // namespace vantrel
