#pragma once
// Whole recordings on a simulated clock, for the sound scenarios: the capture
// worker runs its real loop against simulated ports, and the audio port is
// the real mixer fed by simulated capture devices that deliver 10 ms packets
// a few milliseconds after their last frame was captured (Recording), or
// the real endpoint code over the scripted endpoints (DeviceRecording).
// Everything is written through the real Mp4Writer over the strict fake sink
// writer (fake_sink_writer_api.h), whose encoder runs on the same clock; a
// run fails when the fake saw a rule broken (a blocked write among them) or
// the file would not play. Time passes only in the platform's Sleep and in
// the screen's grab wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/audio/audio_mixer.h"
#include "capture/audio/endpoint_audio_capture.h"
#include "capture/screen/frame_buffer_pool.h"
#include "control/capture_worker.h"
#include "encode/mp4_writer.h"
#include "tests/support/fake_audio_endpoint_api.h"
#include "tests/support/fake_sink_writer_api.h"
#include "tests/support/forwarding_writer.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel::testing {

constexpr std::int64_t COUNTS_PER_SECOND = 10'000'000;

inline double Seconds(std::int64_t counts) { return static_cast<double>(counts) / COUNTS_PER_SECOND; }
inline std::int64_t Counts(double seconds) { return std::llround(seconds * COUNTS_PER_SECOND); }

// The recording's flags, changed between passes at given times.
struct Schedule {
  RecordingFlags flags;
  double stopAt = 10.0;
  std::optional<double> pauseAt;
  std::optional<double> resumeAt;
  // Counter values at which the worker will see the pause begin and end:
  // the top of the pass after the sleep in which the flag changed.
  std::int64_t pauseSeen = -1;
  std::int64_t resumeSeen = -1;

  void At(std::int64_t now) {
    const double t = Seconds(now);
    if (pauseAt && t >= *pauseAt && pauseSeen < 0) {
      flags.paused = true;
      pauseSeen = now;
    }
    if (resumeAt && t >= *resumeAt && pauseSeen >= 0 && resumeSeen < 0) {
      flags.paused = false;
      resumeSeen = now;
    }
    if (t >= stopAt) flags.recording = false;
  }
};

class SimulatedPlatform final : public WorkerPlatform {
 public:
  explicit SimulatedPlatform(Schedule& schedule) : schedule_(schedule) {}
  void EnterApartment() override {}
  void StartMediaFoundation() override {}
  void ShutdownMediaFoundation() override {}
  void LeaveApartment() override {}
  std::int64_t QueryFrequency() override { return COUNTS_PER_SECOND; }
  std::int64_t QueryCounter() override { return now; }
  void Sleep(int milliseconds) override {
    now += std::int64_t{milliseconds} * (COUNTS_PER_SECOND / 1000);
    // A pass delayed once: the thread did not run for that long.
    if (stallAt >= 0.0 && Seconds(now) >= stallAt) {
      now += Counts(stallSeconds);
      stallAt = -1.0;
    }
    Passed();
    if (onSleep) onSleep(Seconds(now));
    schedule_.At(now);
  }
  // Time has passed: what runs beside the worker (the encoder) catches up.
  void Passed() {
    if (alongside) alongside();
  }
  double stallAt = -1.0;
  double stallSeconds = 0.0;
  std::function<void(double)> onSleep;
  std::function<void()> alongside;
  bool QueryFreeDiskBytes(const std::u16string&, std::uint64_t& bytes) override {
    bytes = std::uint64_t{1} << 40;
    return true;
  }
  // An empty folder: every first name is free.
  FileClaim CreateNewFile(const std::u16string&, HResult&) override { return FileClaim::Claimed; }
  HResult DeleteOutputFile(const std::u16string&) override {
    ++deletions;
    return HR_OK;
  }
  int deletions = 0;
  std::int64_t now = 0;

 private:
  Schedule& schedule_;
};

// A desktop that always has a new image after a grab wait of 2 to 14 ms;
// the packed frame is a token (the recording starts with the first frame
// written), unless frames come from a factory or the frame pool: then each
// is full-size and begins with the counter value of its grab.
class SimulatedScreen final : public ScreenCapture {
 public:
  explicit SimulatedScreen(SimulatedPlatform& platform) : platform_(platform) {}
  bool SelectDesktopOutput(HResult&) override { return true; }
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 32; }
  bool IsOpen() const override { return true; }
  HResult CreateStagingTexture() override { return HR_OK; }
  // The rest of set-up (the writer) takes setupSeconds after the sources open.
  void BeginFrames() override { platform_.now += Counts(setupSeconds); }
  double setupSeconds = 0.0;
  GrabResult GrabFrame(MediaTime) override {
    grabs_ = (grabs_ * 1103515245u + 12345u) & 0x7FFFFFFFu;
    platform_.now += Counts((2.0 + static_cast<double>(grabs_ % 13)) / 1000.0);
    platform_.Passed();
    grabbedAt_ = platform_.now;
    hasFrame_ = true;
    return GrabResult::FrameCopied;
  }
  bool HasFrame() const override { return hasFrame_; }
  bool ReopenScreenSource(HResult&) override { return true; }
  void RenewStagingTexture() override {}
  // A token frame unless a factory is set: a recording starts with its first
  // video sample, so every pass packs one.
  MediaBufferPtr PackFrame() override {
    MediaBufferFactory* factory = pool ? pool : frames;
    if (!factory) return std::make_unique<testing::MemoryMediaBuffer>(4);
    MediaBufferPtr frame = factory->CreateMemoryBuffer(64 * 32 * 4);
    if (std::uint8_t* bytes = frame ? frame->Lock() : nullptr) {
      std::memcpy(bytes, &grabbedAt_, sizeof grabbedAt_);
      frame->Unlock();
      frame->SetCurrentLength(64 * 32 * 4);
    }
    return frame;
  }
  bool HasFreeFrameBuffer() const override { return !pool || pool->HasFreeBuffer(); }
  // When set, each pass packs a full-size frame.
  MediaBufferFactory* frames = nullptr;
  // When set, frames come from this pool, as the recorder's do.
  FrameBufferPool* pool = nullptr;
  void ReleaseStagingTexture() override {}
  void ReleaseScreenSource() override {}

 private:
  SimulatedPlatform& platform_;
  std::uint32_t grabs_ = 1;
  std::int64_t grabbedAt_ = 0;
  bool hasFrame_ = false;
};

// A capture device: frame n is captured at n / (rate x speed) seconds of the
// computer's clock (speed 1.002 is a device clock 0.2 % fast), and each
// packet becomes readable 1 to 6 ms after its last frame was captured.
struct SimulatedDevice {
  int rate = 48000;
  std::uint32_t packetFrames = 480;
  double speed = 1.0;
  std::function<float(double)> signal = [](double) { return 0.25f; };  // by capture time
  std::function<bool(double)> delivering = [](double) { return true; };  // loopback: only while playing
  std::int64_t lastFrame = -1;  // deliver no frame beyond this (a source that stops)

  std::int64_t nextFrame = 0;
  std::uint64_t packets = 0;
  std::vector<float> samples_;
  std::vector<std::uint8_t> bytes_;

  double CaptureTime(std::int64_t frame) const { return static_cast<double>(frame) / (rate * speed); }

  // Hands every packet readable at now to take (float stereo bytes, frames).
  template <typename Take>
  void Pending(std::int64_t now, Take&& take) {
    for (;;) {
      std::int64_t end = nextFrame + packetFrames;
      if (lastFrame >= 0) end = std::min(end, lastFrame + 1);
      if (end <= nextFrame) return;
      const double lateness = (1.0 + static_cast<double>((packets * 7919u) % 6u)) / 1000.0;
      if (CaptureTime(end) + lateness > Seconds(now)) return;
      ++packets;
      const auto frames = static_cast<std::uint32_t>(end - nextFrame);
      if (delivering(CaptureTime(nextFrame))) {
        // The signals are steps: a packet whose ends agree is one value.
        const float first = signal(CaptureTime(nextFrame));
        const bool constant = first == signal(CaptureTime(end - 1));
        samples_.resize(2 * frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
          samples_[2 * i] = samples_[2 * i + 1] = constant ? first : signal(CaptureTime(nextFrame + i));
        }
        bytes_.resize(samples_.size() * 4);
        std::memcpy(bytes_.data(), samples_.data(), bytes_.size());
        take(bytes_.data(), frames, CaptureTime(nextFrame));
      }
      nextFrame = end;
    }
  }
};

// The sound written to the file, left channel, from frame keepFrom on.
struct WrittenSound {
  std::int64_t frames = 0;
  std::int64_t keepFrom = 0;
  std::vector<std::int16_t> left;
  int gaps = 0;  // blocks not starting where the last one ended

  std::int16_t At(double seconds) const {
    return left.at(static_cast<std::size_t>(std::llround(seconds * 48000.0) - keepFrom));
  }
  // Seconds of the first frame from `from` on whose value passes the test.
  std::optional<double> First(double from, const std::function<bool(std::int16_t)>& test) const {
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(0, std::llround(from * 48000.0) - keepFrom));
         i < left.size(); ++i) {
      if (test(left[i])) return static_cast<double>(static_cast<std::int64_t>(i) + keepFrom) / 48000.0;
    }
    return std::nullopt;
  }
};

class SimulatedAudio final : public AudioCapture {
 public:
  SimulatedAudio(SimulatedPlatform& platform, Schedule& schedule) : platform_(platform), schedule_(schedule) {}

  bool OpenLoopback() override { return loopbackOpens; }
  bool OpenMicrophone() override { return microphoneOpens; }
  void DrainAndDiscard(AudioSourceId source) override {
    if (!Opens(source)) return;
    Device(source).Pending(platform_.now, [](const std::uint8_t*, std::uint32_t, double) {});
    mixer.SourceDrained(source);
  }
  void ReadPendingPackets(AudioSourceId source, const RecordingClock& clock, const CounterClock&) override {
    if (!Opens(source)) return;
    PacketFormat format;
    format.isFloat = true;
    format.bitsPerSample = 32;
    format.channels = 2;
    format.sampleRate = Device(source).rate;
    Device(source).Pending(platform_.now, [&](const std::uint8_t* data, std::uint32_t frames, double captured) {
      mixer.Input(source).AppendPacket(format, data, frames, 0, clock.RecordingTimeAt(Counts(captured)));
    });
  }
  std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) override {
    EXPECT_FALSE(schedule_.flags.paused.load()) << "mixing on a paused pass";
    heldMost = std::max({heldMost, mixer.Accumulator(AudioSourceId::Loopback).Size(),
                         mixer.Accumulator(AudioSourceId::Microphone).Size()});
    std::optional<AudioBlock> block = mixer.MixNextBlock(loopbackOpens, microphoneOpens, recordingTime);
    const double unwritten =
        static_cast<double>(recordingTime) / 1e7 - static_cast<double>(mixer.Clock().FramesWritten()) / 48000.0;
    if (recordingTime > 300'0000 && unwritten > mostUnwritten) mostUnwritten = unwritten;
    lastRecordingTime = recordingTime;
    return block;
  }
  std::optional<AudioBlock> MixFinalBlock(MediaTime) override { return std::nullopt; }
  bool IsSourceOpen(AudioSourceId source) const override { return Opens(source); }
  bool IsSourceMissing(AudioSourceId) const override { return false; }
  void CloseSource(AudioSourceId) override {}

  SimulatedDevice& Device(AudioSourceId source) {
    return source == AudioSourceId::Loopback ? loopback : microphone;
  }
  bool Opens(AudioSourceId source) const {
    return source == AudioSourceId::Loopback ? loopbackOpens : microphoneOpens;
  }

  MemoryMediaBufferFactory buffers;
  AudioMixer mixer{buffers};
  SimulatedDevice loopback;
  SimulatedDevice microphone;
  bool loopbackOpens = true;
  bool microphoneOpens = true;
  std::size_t heldMost = 0;       // values, either accumulator, before any pass's block
  double mostUnwritten = 0.0;     // seconds between a pass's time and the written end, after 0.3 s
  MediaTime lastRecordingTime = 0;

 private:
  SimulatedPlatform& platform_;
  Schedule& schedule_;
};

// The file's writer: the real Mp4Writer over the strict fake sink writer.
// Keeps the left channel of the sound the sink accepted, and, for video
// frames that carry one, the counter value of their grab. onVideoWrite runs
// before each video sample is handed over (a test may let the write take
// time there).
// The writer of a scenario's recording: the real Mp4Writer over the strict
// fake sink writer, held ahead of the forwarding so that it is made first.
struct ScenarioSinkWriter {
  SinkWriterRecord sink;
  Mp4Writer inner{std::make_unique<FakeSinkWriterApi>(sink)};
};

class SoundWriter final : public ScenarioSinkWriter, public testing::ForwardingWriter {
 public:
  struct VideoMark {
    MediaTime sampleTime;
    std::int64_t grabbedAt;  // counter value
  };

  explicit SoundWriter(WrittenSound& sound) : ForwardingWriter(inner), sound_(sound) {
    sink.onAccepted = [this](const SinkWriterRecord::SampleRecord& sample, const MediaBuffer& buffer) {
      if (inner.AudioEnabled() && sample.stream == inner.AudioStream()) {
        KeepSound(buffer, sample.time, sample.duration);
      } else if (sample.stream == inner.VideoStream() && AsMemory(buffer).currentLength >= sizeof(std::int64_t)) {
        std::int64_t grabbedAt = 0;
        std::memcpy(&grabbedAt, AsMemory(buffer).Bytes().data(), sizeof grabbedAt);
        videoMarks.push_back({sample.time, grabbedAt});
      }
    };
  }
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) override {
    if (stream == inner.VideoStream() && onVideoWrite) onVideoWrite(sampleTime);
    return ForwardingWriter::WriteBuffer(stream, buffer, sampleTime, duration);
  }

  // Called for each video sample written (the encoder may hold the writer).
  std::function<void(MediaTime)> onVideoWrite;
  std::vector<VideoMark> videoMarks;

 private:
  void KeepSound(const MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) {
    const auto& memory = AsMemory(buffer);
    const std::int64_t frames = memory.currentLength / 4;
    if (sampleTime != sound_.frames * 10'000'000 / 48000 || duration != frames * 10'000'000 / 48000) ++sound_.gaps;
    for (std::int64_t i = std::max<std::int64_t>(0, sound_.keepFrom - sound_.frames); i < frames; ++i) {
      const auto at = static_cast<std::size_t>(4 * i);
      sound_.left.push_back(static_cast<std::int16_t>(memory.Bytes()[at] | (memory.Bytes()[at + 1] << 8)));
    }
    sound_.frames += frames;
  }

  WrittenSound& sound_;
};

class NoReports final : public FailureReporter {
 public:
  void ReportFailure(TextId, HResult) override { ADD_FAILURE() << "set-up failed"; }
};

// The sink's encoder runs on the platform's clock. Its call log is not kept:
// hour-long runs would fill memory with it.
inline void Attach(SimulatedPlatform& platform, SoundWriter& writer) {
  writer.sink.clock = [&platform] { return platform.now; };
  platform.alongside = [&writer] {
    writer.sink.RunEncoder();
    writer.sink.log.clear();
  };
}

// The sink saw no rule broken and could finalize the file; the sound it took
// runs without gaps.
inline void ExpectAPlayableFile(const SoundWriter& writer, const WrittenSound& sound) {
  EXPECT_TRUE(writer.sink.faults.empty()) << writer.sink.faults.front();
  EXPECT_EQ(writer.sink.blockedWrites, 0);
  EXPECT_TRUE(writer.sink.playable);
  EXPECT_EQ(sound.gaps, 0) << "sample times must stay contiguous";
}

// One recording, from set-up to the end of the schedule.
struct Recording {
  Schedule schedule;
  SimulatedPlatform platform{schedule};
  SimulatedScreen screen{platform};
  SimulatedAudio audio{platform, schedule};
  WrittenSound sound;
  SoundWriter writer{sound};
  NoReports reporter;

  void Run() {
    schedule.flags.recording = true;
    Attach(platform, writer);
    CapturePorts ports{platform, screen, audio, writer, reporter};
    EXPECT_EQ(RunCaptureWorker(u"C:\\out.mp4", schedule.flags, ports), WorkerOutcome::Saved);
    EXPECT_EQ(platform.deletions, 0) << "a saved recording keeps its file";
    ExpectAPlayableFile(writer, sound);
  }
};

inline bool Sounding(std::int16_t v) { return v > 8000; }
inline bool Quiet(std::int16_t v) { return v < 8000; }

// Whole recordings through the real endpoint code: the endpoint port is the
// fake with capture devices on the simulated clock (packets stamped with
// their capture instant, an endpoint buffer that loses what it cannot hold).

constexpr double TONE_HZ = 441.0;
constexpr double CLICK_AT = 3.1;

// A 441 Hz tone at 0.4 with a 1 ms click at 0.95 captured at CLICK_AT.
inline float ToneWithClick(double t) {
  if (t >= CLICK_AT && t < CLICK_AT + 0.001) return 0.95f;
  return static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * TONE_HZ * t));
}

struct DeviceRecording {
  Schedule schedule;
  SimulatedPlatform platform{schedule};
  SimulatedScreen screen{platform};
  testing::FakeAudioEndpointApi api;
  MemoryMediaBufferFactory buffers;
  EndpointAudioCapture audio{std::make_unique<testing::BorrowedApi>(api), buffers};
  WrittenSound sound;
  SoundWriter writer{sound};
  NoReports reporter;
  std::shared_ptr<testing::FakeCaptureDevice> microphone = std::make_shared<testing::FakeCaptureDevice>();
  std::shared_ptr<testing::FakeCaptureDevice> loopback = std::make_shared<testing::FakeCaptureDevice>();

  DeviceRecording() {
    // A counter of 0 is no capture instant (GetBuffer gives 0 when it has
    // none): the simulated counter starts one tick later.
    platform.now = 1;
    api.capture.mixFormat = testing::WaveFormatBytes(0xFFFE, 2, 48000, 32, testing::SUBFORMAT_FLOAT);
    microphone->clock = &platform.now;
    microphone->signal = ToneWithClick;
    api.capture.device = microphone;
    loopback->clock = &platform.now;
    loopback->signal = [](double) { return 0.0f; };
    api.render.device = loopback;
  }

  void Run() {
    schedule.flags.recording = true;
    // Recording time 0 is the instant of the first video sample.
    writer.onVideoWrite = [this, inner = writer.onVideoWrite](MediaTime sampleTime) {
      if (origin < 0.0) origin = Seconds(platform.now) - static_cast<double>(sampleTime) / 1e7;
      if (inner) inner(sampleTime);
    };
    Attach(platform, writer);
    CapturePorts ports{platform, screen, audio, writer, reporter};
    EXPECT_EQ(RunCaptureWorker(u"C:\\out.mp4", schedule.flags, ports), WorkerOutcome::Saved);
    EXPECT_EQ(platform.deletions, 0) << "a saved recording keeps its file";
    ExpectAPlayableFile(writer, sound);
  }
  double origin = -1.0;  // counter seconds of recording time 0

  // The longest run, from 0.5 s to `until`, of 5 ms windows in which the
  // tone is missing (RMS below half of its 0.4 / sqrt 2), in seconds.
  double LongestHole(double until, double from = 0.5) const {
    const std::size_t window = 240;
    double longest = 0.0;
    double current = 0.0;
    const auto last = static_cast<std::size_t>(until * 48000.0);
    for (auto at = static_cast<std::size_t>(from * 48000.0); at + window <= std::min(last, sound.left.size());
         at += window) {
      double energy = 0.0;
      for (std::size_t i = at; i < at + window; ++i) {
        const double v = sound.left[i] / 32767.0;
        energy += v * v;
      }
      const bool missing = std::sqrt(energy / window) < 0.5 * 0.4 / std::sqrt(2.0);
      current = missing ? current + window / 48000.0 : 0.0;
      longest = std::max(longest, current);
    }
    return longest;
  }

  // Where the click landed, in recording seconds.
  std::optional<double> Click() const {
    const auto at = sound.First(CLICK_AT - 0.5, [](std::int16_t v) { return v > 26000; });
    return at ? std::optional<double>(*at + origin) : std::nullopt;
  }
};

}  // namespace vantrel::testing
