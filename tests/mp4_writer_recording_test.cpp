// Whole recordings through the real capture worker, the real sound sources
// and mixer (over the scripted audio endpoints) and the real Mp4Writer over
// the strict fake sink writer, on a simulated clock. The MPEG-4 sink refuses
// to finalize a file in which a declared stream received no sample, writes
// no edit list, and stalls when one stream runs far ahead of the other, so
// every declared stream must be fed from 0 to the end of the video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio/endpoint_audio_capture.h"
#include "control/capture_worker.h"
#include "encode/mp4_writer.h"
#include "tests/support/fake_audio_endpoint_api.h"
#include "tests/support/fake_capture_ports.h"
#include "tests/support/fake_sink_writer_api.h"
#include "tests/support/forwarding_writer.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::FakeEndpointScript;
using testing::FakePacket;
using testing::SinkWriterRecord;

constexpr MediaTime MS = 10'000;  // media time and counter (10 MHz) per millisecond
constexpr MediaTime VIDEO_DURATION = 333333;
constexpr MediaTime AUDIO_BLOCK = 10 * MS;  // the mixer's smallest block

// A capture endpoint that delivers 10 ms packets of float stereo as the
// simulated clock passes their end; signal gives a packet's value by the
// counter time at which it began.
struct SimulatedEndpoint {
  FakeEndpointScript* script = nullptr;
  std::uint32_t rate = 48000;
  bool delivering = true;  // loopback delivers nothing while nothing plays
  std::function<float(MediaTime)> signal = [](MediaTime) { return 0.25f; };
  std::int64_t packets = 0;

  void Feed(MediaTime now) {
    const std::uint32_t frames = rate / 100;
    for (; (packets + 1) * 10 * MS <= now; ++packets) {
      if (!delivering) continue;
      FakePacket packet;
      packet.frames = frames;
      const float value = signal(packets * 10 * MS);
      packet.bytes.resize(std::size_t{frames} * 8);
      for (std::uint32_t i = 0; i < 2 * frames; ++i) std::memcpy(packet.bytes.data() + 4 * i, &value, 4);
      script->packets.push_back(std::move(packet));
    }
  }
};

// Passes the real writer everything and keeps the left channel of the sound.
class SoundKeepingWriter final : public testing::ForwardingWriter {
 public:
  explicit SoundKeepingWriter(Mp4Writer& inner) : ForwardingWriter(inner), inner_(inner) {}
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) override {
    if (inner_.AudioEnabled() && stream == inner_.AudioStream()) {
      const auto& memory = testing::AsMemory(buffer);
      for (std::uint32_t at = 0; at + 3 < memory.currentLength; at += 4) {
        left.push_back(static_cast<std::int16_t>(memory.Bytes()[at] | (memory.Bytes()[at + 1] << 8)));
      }
    }
    return ForwardingWriter::WriteBuffer(stream, buffer, sampleTime, duration);
  }

  std::vector<std::int16_t> left;  // 48 kHz, in the order written

 private:
  Mp4Writer& inner_;
};

// One recording: a screen whose grabs take 5 ms and bring what the test
// scripts, the loopback (48 kHz) and the microphone (44.1 kHz).
struct Recording {
  explicit Recording(bool loopbackOpens, bool microphoneOpens) {
    auto api = std::make_unique<testing::FakeAudioEndpointApi>();
    endpoints = api.get();
    endpoints->render.present = loopbackOpens;
    endpoints->capture.present = microphoneOpens;
    loopback.script = &endpoints->render;
    microphone.script = &endpoints->capture;
    microphone.rate = 44100;
    audio = std::make_unique<EndpointAudioCapture>(std::move(api), buffers);
    log.When("GrabFrame", 0, [this] {
      platform.now += 5 * MS;
      Feed();
    });
    log.When("Sleep", 0, [this] { Feed(); });
    flags.recording = true;
  }
  void Feed() {
    loopback.Feed(platform.now);
    microphone.Feed(platform.now);
  }
  WorkerOutcome Run() {
    CapturePorts ports{platform, screen, *audio, keeping, reporter};
    return testing::RunKeepingSavedFile(flags, ports, log);
  }
  std::vector<SinkWriterRecord::SampleRecord> Video() const { return sink.Accepted(writer.VideoStream()); }
  std::vector<SinkWriterRecord::SampleRecord> Audio() const {
    return writer.AudioEnabled() ? sink.Accepted(writer.AudioStream()) : std::vector<SinkWriterRecord::SampleRecord>{};
  }
  MediaTime VideoEnd() const {
    MediaTime end = Video().empty() ? 0 : Video().back().time + VIDEO_DURATION;
    for (const auto& tick : sink.ticks) end = std::max(end, tick.time + VIDEO_DURATION);
    return end;
  }

  testing::CallLog log;
  testing::FakeWorkerPlatform platform{log};
  testing::FakeScreenCapture screen{log};
  testing::FakeFailureReporter reporter{log};
  testing::MemoryMediaBufferFactory buffers;
  testing::FakeAudioEndpointApi* endpoints = nullptr;
  std::unique_ptr<EndpointAudioCapture> audio;
  SimulatedEndpoint loopback;
  SimulatedEndpoint microphone;
  SinkWriterRecord sink;
  Mp4Writer writer{std::make_unique<testing::FakeSinkWriterApi>(sink)};
  SoundKeepingWriter keeping{writer};
  RecordingFlags flags;
};

// Every declared stream holds samples from 0; the sound runs without gaps
// and ends within one audio block of the video's end.
void ExpectEveryStreamCoversTheVideo(const Recording& r) {
  EXPECT_TRUE(r.sink.faults.empty()) << r.sink.faults.front();
  EXPECT_TRUE(r.sink.playable);
  const auto video = r.Video();
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video.front().time, 0);
  if (!r.writer.AudioEnabled()) return;
  const auto audio = r.Audio();
  ASSERT_FALSE(audio.empty());
  MediaTime end = 0;
  for (const auto& block : audio) {
    // Times come from the frames written; single durations are truncated.
    EXPECT_NEAR(static_cast<double>(block.time), static_cast<double>(end), 1.0);
    EXPECT_GT(block.duration, 0);
    end = block.time + block.duration;
  }
  EXPECT_NEAR(static_cast<double>(end), static_cast<double>(r.VideoEnd()), static_cast<double>(AUDIO_BLOCK));
}

// Stop in any of the first ten passes, whichever sources opened: the file
// plays. The loopback is quiet (nothing plays), the microphone speaks.
TEST(ShortRecording, StopInAnyOfTheFirstPassesGivesAPlayableFile) {
  struct Sources {
    const char* name;
    bool loopback;
    bool microphone;
  };
  for (const Sources& sources : {Sources{"both", true, true}, Sources{"loopback only", true, false},
                                 Sources{"microphone only", false, true}, Sources{"none", false, false}}) {
    for (int pass = 1; pass <= 10; ++pass) {
      SCOPED_TRACE(::testing::Message() << sources.name << ", Stop in pass " << pass);
      Recording r(sources.loopback, sources.microphone);
      r.loopback.delivering = false;
      r.screen.grabs.assign(10, GrabResult::FrameCopied);
      r.log.When("Sleep", pass, [&r] { r.flags.recording = false; });
      EXPECT_EQ(r.Run(), WorkerOutcome::Saved);
      EXPECT_EQ(r.writer.AudioEnabled(), sources.loopback || sources.microphone);
      EXPECT_EQ(static_cast<int>(r.Video().size()), pass);
      ExpectEveryStreamCoversTheVideo(r);
    }
  }
}

// The first image is the origin of both streams: the first video sample is
// at 0, and a sound captured with the first image lands within one audio
// block of 0 in the sound stream.
TEST(ShortRecording, PictureAndSoundStartTogether) {
  Recording r(true, true);
  r.loopback.delivering = false;
  // The first image comes on the sixth pass, after set-up and sound that
  // waited since the sources opened.
  r.screen.grabs = {GrabResult::NoNewFrame, GrabResult::NoNewFrame, GrabResult::NoNewFrame, GrabResult::NoNewFrame,
                    GrabResult::NoNewFrame, GrabResult::FrameCopied};
  std::optional<MediaTime> firstImage;
  r.log.When("PackFrame", 1, [&] { firstImage = r.platform.now; });
  // The microphone hears a click in the 10 ms captured from the first image.
  r.microphone.signal = [&](MediaTime captured) {
    return firstImage && captured >= *firstImage && captured < *firstImage + 10 * MS ? 0.5f : 0.0f;
  };
  r.log.When("Sleep", 20, [&r] { r.flags.recording = false; });
  ASSERT_EQ(r.Run(), WorkerOutcome::Saved);
  ExpectEveryStreamCoversTheVideo(r);
  ASSERT_TRUE(firstImage);
  std::size_t at = 0;
  while (at < r.keeping.left.size() && r.keeping.left[at] < 8000) ++at;
  ASSERT_LT(at, r.keeping.left.size()) << "the click never reached the file";
  const double clickMs = static_cast<double>(at) / 48.0;
  // The click was captured from the first image on, whose time is 0.
  EXPECT_NEAR(clickMs, 0.0, 10.0);
}

// A gap in the picture of 30 s (access lost, every re-open failing) with
// continuous sound: the video stream is ticked through it, so the sink never
// waits for video; Stop during the gap ends the recording at once, and the
// samples and ticks cover the whole timeline.
TEST(GapInThePicture, ThirtySecondsWithoutImagesNeverStallTheFile) {
  struct Case {
    const char* what;
    MediaTime stopAt;  // counter time of the Stop
  };
  for (const Case& c : {Case{"Stop in the gap", 30'000 * MS}, Case{"Stop after the picture came back", 33'000 * MS}}) {
    SCOPED_TRACE(c.what);
    Recording r(true, true);
    r.screen.grabs = {GrabResult::FrameCopied, GrabResult::NoNewFrame, GrabResult::AccessLost};
    // Re-opens keep failing for 31 s: one at once, then every 500 ms.
    r.screen.reopens.assign(63, false);
    MediaTime stopped = -1;
    r.log.When("Sleep", 0, [&] {
      if (stopped < 0 && r.platform.now >= c.stopAt) {
        r.flags.recording = false;
        stopped = r.platform.now;
      }
    });
    MediaTime ended = -1;
    r.log.When("CloseSource(loopback)", 1, [&] { ended = r.platform.now; });
    EXPECT_EQ(r.Run(), WorkerOutcome::Saved);
    ExpectEveryStreamCoversTheVideo(r);
    EXPECT_GE(r.sink.ticks.size(), 800u);
    EXPECT_LT(ended - stopped, 1000 * MS);
    // No stretch of the video timeline without a sample or a tick.
    std::vector<MediaTime> marks;
    for (const auto& sample : r.Video()) marks.push_back(sample.time);
    for (const auto& tick : r.sink.ticks) marks.push_back(tick.time);
    std::sort(marks.begin(), marks.end());
    for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_LE(marks[i] - marks[i - 1], 100 * MS) << marks[i];
    EXPECT_GE(marks.back() + VIDEO_DURATION, stopped - 100 * MS - r.Video().front().time);
  }
}

// When the encoder refuses PCM input the writer is rebuilt with video only,
// so no declared stream is left without samples.
TEST(RecordingWithoutSound, RefusedAudioInputLeavesNoDeclaredStreamEmpty) {
  Recording r(true, true);
  r.sink.Fail("SetInputMediaType", 2, static_cast<HResult>(0xC00D36B4u));  // MF_E_INVALIDMEDIATYPE
  r.screen.grabs = {GrabResult::FrameCopied};
  r.log.When("Sleep", 30, [&r] { r.flags.recording = false; });
  EXPECT_EQ(r.Run(), WorkerOutcome::Saved);
  EXPECT_FALSE(r.writer.AudioEnabled());
  ExpectEveryStreamCoversTheVideo(r);
  // Every sample went to the one stream the rebuilt writer declared.
  for (const auto& sample : r.sink.samples) EXPECT_EQ(sample.stream, 20);
}

// A hardware encoder that fails on its first frame: the writer is made again
// without hardware for the same file name and the frame written to it. The
// recording goes on with no failure box, and no second file is made or left.
TEST(FirstFrame, RefusedByAHardwareEncoderGoesToTheSoftwareOne) {
  Recording r(true, true);
  r.sink.Fail("WriteSample", 1, static_cast<HResult>(0xC00D5212u));  // MF_E_TOPO_CODEC_NOT_FOUND
  r.screen.grabs = {GrabResult::FrameCopied};
  r.log.When("Sleep", 10, [&r] { r.flags.recording = false; });
  EXPECT_EQ(r.Run(), WorkerOutcome::Saved);
  ExpectEveryStreamCoversTheVideo(r);
  EXPECT_EQ(r.sink.paths, (std::vector<std::u16string>{u"C:\\Videos\\Rec.mp4", u"C:\\Videos\\Rec.mp4"}));
  EXPECT_EQ(r.sink.made["writer"], 2);
  EXPECT_TRUE(r.log.Matching({"DeleteOutputFile", "ReportFailure"}).empty());
  EXPECT_EQ(r.Video().front().time, 0);
}

// A writer made again without audio fails in one of the calls it repeats:
// the user sees that call's own message with its code, as when it fails the
// first time, and the file that writer created is deleted.
TEST(RecordingWithoutSound, FailedRebuildIsReportedAsTheRepeatedCallsFailure) {
  struct Case {
    const char* call;
    int nth;  // the rebuild's own call: the first attempt made one (two) before
    TextId message;
  };
  for (const Case& c : {Case{"CreateSinkWriterFromURL", 2, TextId::ErrCreateOutput},
                        Case{"AddStream", 3, TextId::ErrH264Unsupported},
                        Case{"SetInputMediaType", 3, TextId::ErrVideoInputType}}) {
    SCOPED_TRACE(c.call);
    Recording r(true, true);
    r.sink.Fail("SetInputMediaType", 2, static_cast<HResult>(0xC00D36B4u));  // audio input refused
    r.sink.Fail(c.call, c.nth, HR_E_ACCESSDENIED);
    r.log.When("Sleep", 1, [&r] { r.flags.recording = false; });  // should set-up pass after all
    EXPECT_EQ(r.Run(), WorkerOutcome::SetupFailed);
    EXPECT_EQ(r.log.Matching({"DeleteOutputFile", "ReportFailure"}),
              (std::vector<std::string>{"DeleteOutputFile", "ReportFailure(" +
                                                                std::to_string(static_cast<int>(c.message)) + "," +
                                                                testing::HexCode(HR_E_ACCESSDENIED) + ")"}));
  }
}

}  // namespace
}  // namespace vantrel
