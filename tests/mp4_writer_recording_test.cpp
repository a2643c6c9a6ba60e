// Whole recordings through the capture worker, the real mixer and the real
// Mp4Writer, with only the platform faked: the MPEG-4 sink refuses to
// finalize a file in which a declared stream received no sample, so every
// stream the writer declares must be fed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "capture/audio/audio_mixer.h"
#include "control/capture_worker.h"
#include "encode/mp4_writer.h"
#include "tests/support/fake_capture_ports.h"
#include "tests/support/fake_sink_writer_api.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

constexpr MediaTime VIDEO_DURATION = 333333;

// Sources that open and never deliver a packet: nothing plays and nobody
// speaks. What reaches the writer is what the mixer makes of that.
class SilentSources final : public AudioCapture {
 public:
  SilentSources(MediaBufferFactory& buffers, bool loopbackOpens, bool microphoneOpens)
      : mixer_(buffers), loopbackOpens_(loopbackOpens), microphoneOpens_(microphoneOpens) {}

  bool OpenLoopback() override { return loopbackOpens_; }
  bool OpenMicrophone() override { return microphoneOpens_; }
  void DrainAndDiscard(AudioSourceId) override {}
  void ReadPendingPackets(AudioSourceId, const RecordingClock&) override {}
  std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) override {
    return mixer_.MixNextBlock(loopbackOpens_, microphoneOpens_, recordingTime);
  }
  std::optional<AudioBlock> MixFinalBlock(MediaTime) override { return std::nullopt; }
  bool IsSourceOpen(AudioSourceId source) const override {
    return source == AudioSourceId::Loopback ? loopbackOpens_ : microphoneOpens_;
  }
  void CloseSource(AudioSourceId) override {}

 private:
  AudioMixer mixer_;
  bool loopbackOpens_;
  bool microphoneOpens_;
};

struct Recording {
  WorkerOutcome outcome;
  std::vector<testing::SinkWriterRecord::SampleRecord> video;
  std::vector<testing::SinkWriterRecord::SampleRecord> audio;
  bool audioEnabled;
};

// About one second of running passes with a desktop image from the first.
Recording Record(bool loopbackOpens, bool microphoneOpens, testing::SinkWriterRecord& sink) {
  testing::CallLog log;
  testing::FakeWorkerPlatform platform(log);
  testing::FakeScreenCapture screen(log);
  screen.grabs = {GrabResult::FrameCopied};
  testing::FakeFailureReporter reporter(log);
  testing::MemoryMediaBufferFactory buffers;
  SilentSources audio(buffers, loopbackOpens, microphoneOpens);
  Mp4Writer writer(std::make_unique<testing::FakeSinkWriterApi>(sink));
  CapturePorts ports{platform, screen, audio, writer, reporter};
  RecordingFlags flags;
  flags.recording = true;
  log.When("Sleep", 30, [&flags] { flags.recording = false; });

  Recording result{RunCaptureWorker(u"C:\\Videos\\Rec_20240102_030405.mp4", flags, ports), {}, {}, false};
  result.audioEnabled = writer.AudioEnabled();
  for (const auto& sample : sink.samples) {
    if (sample.stream == static_cast<std::int64_t>(writer.VideoStream())) result.video.push_back(sample);
    else if (result.audioEnabled && sample.stream == static_cast<std::int64_t>(writer.AudioStream())) result.audio.push_back(sample);
  }
  return result;
}

TEST(RecordingWithoutSound, TheAudioStreamIsFedWithSilenceAlongsideThePicture) {
  for (const auto& [loopback, microphone] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "loopback " << loopback << ", microphone " << microphone);
    testing::SinkWriterRecord sink;
    const Recording recording = Record(loopback, microphone, sink);
    EXPECT_EQ(recording.outcome, WorkerOutcome::Saved);
    ASSERT_TRUE(recording.audioEnabled);
    ASSERT_FALSE(recording.video.empty());
    ASSERT_FALSE(recording.audio.empty());

    // Audio runs from 0 without gaps and keeps up with the picture, so the
    // sink can interleave the two streams.
    MediaTime end = 0;
    for (const auto& block : recording.audio) {
      EXPECT_EQ(block.time, end);
      EXPECT_GT(block.duration, 0);
      end = block.time + block.duration;
    }
    const MediaTime videoEnd = recording.video.back().time + VIDEO_DURATION;
    EXPECT_GE(end, videoEnd - 2 * MEDIA_TIME_PER_SECOND / 10) << "audio ends " << end << ", video " << videoEnd;
  }
}

// The same recording when the encoder refuses PCM input: the writer is
// rebuilt with video only, so no declared stream is left without samples.
TEST(RecordingWithoutSound, RefusedAudioInputLeavesNoDeclaredStreamEmpty) {
  testing::SinkWriterRecord sink;
  sink.Fail("SetInputMediaType", 2, static_cast<HResult>(0xC00D36B4u));  // MF_E_INVALIDMEDIATYPE
  const Recording recording = Record(true, true, sink);
  EXPECT_EQ(recording.outcome, WorkerOutcome::Saved);
  EXPECT_FALSE(recording.audioEnabled);
  EXPECT_FALSE(recording.video.empty());
  // Every sample went to the one stream the rebuilt writer declared.
  for (const auto& sample : sink.samples) EXPECT_EQ(sample.stream, 20);
}

// A writer made again without audio fails in one of the calls it repeats:
// the user sees that call's own message with its code, as when it fails the
// first time, not the message of starting to write.
TEST(RecordingWithoutSound, FailedRebuildIsReportedAsTheRepeatedCallsFailure) {
  constexpr HResult ACCESS_DENIED = static_cast<HResult>(0x80070005u);
  struct Case {
    const char* call;
    int nth;  // the rebuild's own call: the first attempt made one (two) before
    TextId message;
  };
  for (const Case& c : {Case{"CreateSinkWriterFromURL", 2, TextId::ErrCreateOutput},
                        Case{"AddStream", 3, TextId::ErrH264Unsupported},
                        Case{"SetInputMediaType", 3, TextId::ErrVideoInputType}}) {
    SCOPED_TRACE(c.call);
    testing::SinkWriterRecord sink;
    sink.Fail("SetInputMediaType", 2, static_cast<HResult>(0xC00D36B4u));  // audio input refused
    sink.Fail(c.call, c.nth, ACCESS_DENIED);
    testing::CallLog log;
    testing::FakeWorkerPlatform platform(log);
    testing::FakeScreenCapture screen(log);
    testing::FakeFailureReporter reporter(log);
    testing::MemoryMediaBufferFactory buffers;
    SilentSources audio(buffers, true, true);
    Mp4Writer writer(std::make_unique<testing::FakeSinkWriterApi>(sink));
    CapturePorts ports{platform, screen, audio, writer, reporter};
    RecordingFlags flags;
    flags.recording = true;

    EXPECT_EQ(RunCaptureWorker(u"C:\\Videos\\Rec.mp4", flags, ports), WorkerOutcome::SetupFailed);
    EXPECT_EQ(log.Matching({"ReportFailure"}),
              std::vector<std::string>{"ReportFailure(" + std::to_string(static_cast<int>(c.message)) + "," +
                                       testing::HexCode(ACCESS_DENIED) + ")"});
  }
}

}  // namespace
}  // namespace vantrel
