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
#include "tests/win/tone_figures.h"

namespace vantrel {
namespace {

constexpr double TONE_HZ = 997.0;
constexpr double TONE_AMPLITUDE = 0.5;
constexpr int TONE_SECONDS = 10;
constexpr std::size_t RATE = MIX_SAMPLE_RATE;
constexpr std::size_t WINDOW = RATE / 100;  // 10 ms

double Seconds(MediaTime t) { return static_cast<double>(t) / 1e7; }

// Recording time is the counter time since the clock was made.
class TestClock final : public RecordingClock {
 public:
  TestClock() : origin_(testing::CounterNow()) {}
  MediaTime RecordingTimeAt(MediaTime counterTime) const override { return counterTime - origin_; }
  MediaTime Now() const { return testing::CounterNow() - origin_; }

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

  testing::ToneFigures Measure(std::size_t first, std::size_t count) const {
    return testing::MeasureTone(left_, 1, first, count, static_cast<double>(RATE));
  }

  // First frame of the first 10 ms that carries the tone; Frames() if none.
  std::size_t Onset() const {
    for (std::size_t f = 0; f + WINDOW <= left_.size(); f += WINDOW) {
      if (Measure(f, WINDOW).rms > 0.1) return f;
    }
    return left_.size();
  }

  // Milliseconds of the longest run of quiet 10 ms windows in [first, end).
  int LongestHoleMs(std::size_t first, std::size_t end) const {
    int longest = 0;
    int run = 0;
    for (std::size_t f = first; f + WINDOW <= end; f += WINDOW) {
      run = Measure(f, WINDOW).rms < 0.05 ? run + 10 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

 private:
  std::vector<float> left_;
};

// Milliseconds of the longest stretch in which the device delivered nothing:
// from the end of one packet (its capture position plus its frames at rate)
// to the capture position of the next, whichever stream it came from. Wine
// stamps packets when its timer hands them on, so a few ms either way are
// jitter.
double LongestDeviceGapMs(const std::vector<testing::LoggingAudioEndpointApi::Packet>& packets, double rate) {
  double longest = 0.0;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const double end = static_cast<double>(packets[i - 1].qpcPosition) / 1e4 + packets[i - 1].frames / rate * 1e3;
    longest = std::max(longest, static_cast<double>(packets[i].qpcPosition) / 1e4 - end);
  }
  return longest;
}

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

  struct Run {
    std::size_t changedAt = 0;  // frame of the mix at which the change was made
    MediaTime changeTime = -1;  // recording time of the change
    MediaTime reopenTime = -1;  // recording time of the pass that opened the source again
  };

  // Reads and mixes every 10 ms, calling change once, `changeAfter` seconds
  // after the tone was first heard, until the tone has played for `seconds`
  // since then and has sounded without a break for the last RESUMED frames
  // (the daemon may take a while to deliver on a new stream).
  template <typename Change>
  Run Record(EndpointAudioCapture& capture, double changeAfter, double seconds, Change change) {
    constexpr std::size_t RESUMED = RATE + RATE / 5;
    const TestClock clock;
    Run run;
    std::size_t onset = 0;
    while (Seconds(clock.Now()) < TONE_SECONDS) {
      Sleep(10);
      capture.ReadPendingPackets(AudioSourceId::Microphone, clock, testing::QpcCounterClock{});
      const MediaTime now = clock.Now();
      if (auto block = capture.MixNextBlock(now)) mixed_.Append(*block);
      if (onset == 0) {
        const std::size_t heardAt = mixed_.Onset();
        if (heardAt < mixed_.Frames()) onset = heardAt;
        continue;
      }
      if (run.changeTime >= 0 && run.reopenTime < 0 && capture.Reopens(AudioSourceId::Microphone) > 0) {
        run.reopenTime = now;
      }
      const double heard = Seconds(now) - static_cast<double>(onset) / RATE;
      if (run.changeTime < 0 && heard >= changeAfter) {
        run.changeTime = now;
        run.changedAt = static_cast<std::size_t>(now * static_cast<MediaTime>(RATE) / 10'000'000);
        change();
      }
      const std::size_t frames = mixed_.Frames();
      if (heard >= seconds && frames > RESUMED && mixed_.LongestHoleMs(frames - RESUMED, frames) == 0) break;
    }
    return run;
  }

  // The tone as it sounds over the last second of the mix.
  void ExpectToneAtTheEnd() {
    ASSERT_GE(mixed_.Frames(), RATE + 1);
    const std::size_t first = mixed_.Frames() - RATE - 1;
    const testing::ToneFigures figures = mixed_.Measure(first, RATE);
    const double levelDb = figures.LevelDb(TONE_AMPLITUDE);
    std::printf("last second: %.3f Hz, %+.3f dB\n", figures.frequency, levelDb);
    EXPECT_NEAR(figures.frequency, TONE_HZ, TONE_HZ * 0.01);
    EXPECT_LE(std::fabs(levelDb), 1.0);
  }

  testing::MtaApartment apartment_;
  testing::MemoryMediaBufferFactory buffers_;
  MixedSound mixed_;
};

TEST_F(MicrophoneDeviceChange, SourceRemovedUnderTheStreamLosesNothingTheDeviceDelivered) {
  auto owned = std::make_unique<OwningLoggingApi>();
  testing::LoggingAudioEndpointApi& api = owned->Logging();
  EndpointAudioCapture capture(std::move(owned), buffers_);
  ASSERT_TRUE(capture.OpenMicrophone());
  const double rate = capture.Source(AudioSourceId::Microphone).format.sampleRate;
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
  // Whatever the daemon did with the stream, the mix is quiet only where the
  // device delivered nothing.
  const int hole = mixed_.LongestHoleMs(onset, mixed_.Frames());
  const double deviceGap = LongestDeviceGapMs(api.packets, rate);
  std::printf("source removed: longest hole %d ms, longest gap in what the device delivered %.1f ms, reopened %d "
              "time(s)\n",
              hole, deviceGap, capture.Reopens(AudioSourceId::Microphone));
  EXPECT_LE(hole, deviceGap + 20.0);
  ExpectToneAtTheEnd();
}

TEST_F(MicrophoneDeviceChange, InvalidatedStreamIsOpenedAgainAndItsToneResumes) {
  auto owned = std::make_unique<OwningLoggingApi>();
  testing::LoggingAudioEndpointApi& api = owned->Logging();
  api.readClock = [] { return static_cast<std::int64_t>(testing::CounterNow()); };
  EndpointAudioCapture capture(std::move(owned), buffers_);
  ASSERT_TRUE(capture.OpenMicrophone());
  const std::u16string firstDevice = capture.Source(AudioSourceId::Microphone).deviceId;
  const double rate = capture.Source(AudioSourceId::Microphone).format.sampleRate;
  const testing::HostTone tone(TONE_HZ, TONE_AMPLITUDE, TONE_SECONDS, L"mic_feed");
  ASSERT_TRUE(tone.Playing());
  std::size_t logAtChange = 0;
  const Run run = Record(capture, 1.5, 4.0, [&] {
    logAtChange = api.log.size();
    api.InvalidateOpenStreams();
  });
  ASSERT_GT(run.changedAt, 0u) << "the tone was not heard long enough";

  // The lost stream was stopped and given back, and the default
  // communications microphone opened again by its identifier and started,
  // within the pass that found the loss and the next.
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
  ASSERT_GE(run.reopenTime, 0) << "the source was not opened again";
  const double reopenMs = Seconds(run.reopenTime - run.changeTime) * 1e3;
  EXPECT_LE(reopenMs, 200.0);

  // The gap is silence as long as no stream delivered (the old one reported
  // its device gone, the new one had not begun; the daemon sometimes takes
  // two seconds to begin), and the tone goes on after it. The hole counts
  // only 10 ms windows quiet throughout, and Wine stamps its 10 ms packets
  // at the ticks of a 15.6 ms timer, two packets of one tick alike (printed
  // below): the gap measured from the stamps is off by up to a tick and a
  // packet at each end, so the hole may come out up to 100 ms shorter. A
  // reopened stream's sound joined to the old one's, without the gap, would
  // leave no hole at all.
  const int hole = mixed_.LongestHoleMs(mixed_.Onset(), mixed_.Frames());
  const double deviceGap = LongestDeviceGapMs(api.packets, rate);
  std::printf("stream invalidated: reopened after %.0f ms, hole %d ms, no packet for %.1f ms\n", reopenMs, hole,
              deviceGap);
  // The packets on either side of the longest gap: capture time and read time
  // against the end of the packet before the gap, in ms.
  for (std::size_t i = 1; i < api.packets.size(); ++i) {
    const auto& before = api.packets[i - 1];
    const double end = static_cast<double>(before.qpcPosition) / 1e4 + before.frames / rate * 1e3;
    if (static_cast<double>(api.packets[i].qpcPosition) / 1e4 - end < deviceGap - 0.05) continue;
    for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(api.packets.size(), i + 8); ++j) {
      const auto& p = api.packets[j];
      std::printf("packet %zu of client %d: captured %+.1f ms, read %+.1f ms, %u frames, flags %u\n", j, p.client,
                  static_cast<double>(p.qpcPosition) / 1e4 - end, static_cast<double>(p.readAt) / 1e4 - end, p.frames,
                  p.flags);
    }
    break;
  }
  EXPECT_GT(hole, 0) << "sound was mixed from a stream that reported its device gone";
  EXPECT_LE(hole, deviceGap + 20.0);
  EXPECT_GE(hole, deviceGap - 100.0);
  EXPECT_LE(mixed_.LongestHoleMs(mixed_.Onset(), run.changedAt), 20);
  ExpectToneAtTheEnd();
}

}  // namespace
}  // namespace vantrel
