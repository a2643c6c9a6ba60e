#include "encode/mp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encode/media_type_descriptions.h"
#include "tests/support/fake_sink_writer_api.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSinkWriterApi;
using testing::SinkWriterRecord;

constexpr HResult MF_E_INVALIDMEDIATYPE_CODE = static_cast<HResult>(0xC00D36B4u);
constexpr HResult MF_E_TOPO_CODEC_NOT_FOUND_CODE = static_cast<HResult>(0xC00D5212u);
constexpr HResult MF_E_SINK_NO_SAMPLES_PROCESSED_CODE = static_cast<HResult>(0xC00D4A44u);

class Mp4WriterTest : public ::testing::Test {
 protected:
  // The worker's set-up up to the first failure, as the capture worker runs
  // it; a failure is followed only by Close.
  HResult SetUpWriter(bool anySourceOpen) {
    HResult hr = writer.Open(PATH);
    if (Failed(hr)) return hr;
    for (auto step : {&Mp4Writer::AddVideoStream, &Mp4Writer::SetVideoInput}) {
      hr = (writer.*step)(800, 600);
      if (Failed(hr)) return Closed(hr);
    }
    writer.AddAudioStream(anySourceOpen);
    hr = writer.StartWriting();
    return Failed(hr) ? Closed(hr) : hr;
  }
  HResult Closed(HResult hr) {
    writer.Close();
    return hr;
  }
  // Log lines from the first one that starts with prefix on.
  std::vector<std::string> LogFrom(const std::string& prefix) const {
    for (auto it = platform.log.begin(); it != platform.log.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) return {it, platform.log.end()};
    }
    return {};
  }

  static inline const std::u16string PATH = u"C:\\Videos\\Rec_20240102_030405.mp4";
  SinkWriterRecord platform;
  Mp4Writer writer{std::make_unique<FakeSinkWriterApi>(platform)};
};

TEST_F(Mp4WriterTest, OpenReleasesTheAttributeStoreAndHandsBackTheCreationResult) {
  struct Case {
    const char* name;
    const char* failCall;
    HResult code;
    HResult result;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"created", nullptr, HR_OK, HR_OK,
       {"CreateAttributes(3) -> attrs1", "attrs1.SetUINT32(EnableHardwareTransforms, 1)",
        "attrs1.SetUINT32(LowLatency, 1)", "attrs1.SetUINT32(DisableThrottling, 1)",
        "CreateSinkWriterFromURL(attrs1) -> writer1", "release attrs1"}},
      {"folder not writable", "CreateSinkWriterFromURL", HR_E_ACCESSDENIED, HR_E_ACCESSDENIED,
       {"CreateAttributes(3) -> attrs1", "attrs1.SetUINT32(EnableHardwareTransforms, 1)",
        "attrs1.SetUINT32(LowLatency, 1)", "attrs1.SetUINT32(DisableThrottling, 1)",
        "CreateSinkWriterFromURL(attrs1) -> failed", "release attrs1"}},
      // The store is an optimisation hint; without it the writer is still made.
      {"no attribute store", "CreateAttributes", HR_E_OUTOFMEMORY, HR_OK,
       {"CreateAttributes(3) -> failed", "CreateSinkWriterFromURL(no attributes) -> writer1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkWriterRecord local;
    if (c.failCall) local.Fail(c.failCall, 1, c.code);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    EXPECT_EQ(fresh.Open(PATH), c.result);
    EXPECT_EQ(local.log, c.log);
    EXPECT_THAT(local.paths, ElementsAre(PATH));
  }
}

TEST_F(Mp4WriterTest, AfterAFailedOpenNothingIsAskedOfThePlatform) {
  platform.Fail("CreateSinkWriterFromURL", 1, HR_E_ACCESSDENIED);
  ASSERT_EQ(writer.Open(PATH), HR_E_ACCESSDENIED);
  const std::size_t before = platform.log.size();
  EXPECT_EQ(writer.AddVideoStream(800, 600), HR_MF_E_INVALIDREQUEST);
  EXPECT_EQ(writer.StartWriting(), HR_MF_E_INVALIDREQUEST);
  EXPECT_EQ(writer.Finish(), HR_MF_E_INVALIDREQUEST);
  writer.Close();
  EXPECT_EQ(platform.log.size(), before);
}

TEST_F(Mp4WriterTest, FullSetUpDeclaresVideoThenAudioAndStarts) {
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  EXPECT_THAT(LogFrom("CreateMediaType"),
              ElementsAre("CreateMediaType -> type1", "writer1.AddStream(type1) -> 10", "release type1",
                          "CreateMediaType -> type2", "writer1.SetInputMediaType(10, type2)", "release type2",
                          "CreateMediaType -> type3", "writer1.AddStream(type3) -> 11", "CreateMediaType -> type4",
                          "writer1.SetInputMediaType(11, type4)", "release type4", "release type3",
                          "writer1.BeginWriting"));
  EXPECT_EQ(writer.VideoStream(), 10u);
  EXPECT_EQ(writer.AudioStream(), 11u);
  EXPECT_TRUE(writer.AudioEnabled());
}

TEST_F(Mp4WriterTest, MediaTypesHandedToTheWriterAreTheTabledOnes) {
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  using A = MediaAttribute;
  using G = MediaGuid;
  const MediaTypeDescription videoOut = {
      {A::MajorType, G::MediaTypeVideo},      {A::Subtype, G::VideoH264},
      {A::AvgBitrate, 8000000u},              {A::InterlaceMode, 2u},
      {A::Mpeg2Profile, 77u},                 {A::FrameSize, std::uint64_t{800} * (1ull << 32) + 600},
      {A::FrameRate, 0x0000001E00000001ull},  {A::PixelAspectRatio, 0x0000000100000001ull}};
  const MediaTypeDescription videoIn = {
      {A::MajorType, G::MediaTypeVideo},     {A::Subtype, G::VideoRgb32},
      {A::InterlaceMode, 2u},                {A::FrameSize, std::uint64_t{800} * (1ull << 32) + 600},
      {A::FrameRate, 0x0000001E00000001ull}, {A::PixelAspectRatio, 0x0000000100000001ull},
      // -3200 as the platform keeps an INT32 in a UINT32: rows bottom-up
      {A::DefaultStride, 0xFFFFF380u}};
  const MediaTypeDescription audioOut = {
      {A::MajorType, G::MediaTypeAudio},    {A::Subtype, G::AudioAac},     {A::AudioBitsPerSample, 16u},
      {A::AudioSamplesPerSecond, 48000u},   {A::AudioNumChannels, 2u},     {A::AudioAvgBytesPerSecond, 24000u}};
  const MediaTypeDescription audioIn = {
      {A::MajorType, G::MediaTypeAudio},  {A::Subtype, G::AudioPcm},         {A::AudioBitsPerSample, 16u},
      {A::AudioSamplesPerSecond, 48000u}, {A::AudioNumChannels, 2u},         {A::AudioBlockAlignment, 4u},
      {A::AudioAvgBytesPerSecond, 192000u}};
  ASSERT_EQ(platform.handedTypes.size(), 4u);
  EXPECT_EQ(platform.handedTypes[0].call, "AddStream");
  EXPECT_EQ(platform.handedTypes[0].entries, videoOut);
  EXPECT_EQ(platform.handedTypes[1].call, "SetInputMediaType");
  EXPECT_EQ(platform.handedTypes[1].entries, videoIn);
  EXPECT_EQ(platform.handedTypes[2].call, "AddStream");
  EXPECT_EQ(platform.handedTypes[2].entries, audioOut);
  EXPECT_EQ(platform.handedTypes[3].call, "SetInputMediaType");
  EXPECT_EQ(platform.handedTypes[3].entries, audioIn);
}

// Each examined set-up failure hands back its code unchanged, and only the
// release of the writer follows it. (Without the attribute store no hardware
// encoder was asked for, so nothing is made again without it.)
TEST_F(Mp4WriterTest, ExaminedSetUpFailuresStopTheSetUp) {
  struct Case {
    const char* failCall;
    HResult code;
    std::vector<std::string> tail;  // the failing call as logged, and all that follows it
  };
  const std::vector<Case> cases = {
      {"AddStream", MF_E_TOPO_CODEC_NOT_FOUND_CODE,
       {"writer1.AddStream(type1) -> failed", "release type1", "release writer1"}},
      {"SetInputMediaType", MF_E_INVALIDMEDIATYPE_CODE,
       {"writer1.SetInputMediaType(10, type2) -> failed", "release type2", "release writer1"}},
      {"BeginWriting", HR_E_FAIL, {"writer1.BeginWriting -> failed", "release writer1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failCall);
    SinkWriterRecord local;
    local.Fail("CreateAttributes", 1, HR_E_OUTOFMEMORY);
    local.Fail(c.failCall, 1, c.code);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    HResult hr = fresh.Open(PATH);
    if (Succeeded(hr)) hr = fresh.AddVideoStream(800, 600);
    if (Succeeded(hr)) hr = fresh.SetVideoInput(800, 600);
    if (Succeeded(hr)) {
      fresh.AddAudioStream(false);
      hr = fresh.StartWriting();
    }
    EXPECT_EQ(hr, c.code);
    // Nothing later in the order is accepted once set-up failed.
    EXPECT_EQ(fresh.StartWriting(), HR_MF_E_INVALIDREQUEST);
    EXPECT_EQ(fresh.Finish(), HR_MF_E_INVALIDREQUEST);
    fresh.Close();
    ASSERT_GE(local.log.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(local.log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), local.log.end()),
              c.tail);
  }
}

TEST_F(Mp4WriterTest, AVideoTypeThatCannotBeMadeIsNeverHandedOver) {
  platform.Fail("CreateMediaType", 1, HR_E_OUTOFMEMORY);
  ASSERT_EQ(writer.Open(PATH), HR_OK);
  EXPECT_EQ(writer.AddVideoStream(800, 600), HR_E_OUTOFMEMORY);
  EXPECT_THAT(platform.handedTypes, IsEmpty());
}

TEST_F(Mp4WriterTest, AudioDecision) {
  struct Case {
    const char* name;
    bool anySourceOpen;
    const char* failCall;
    int nth;
    bool enabled;
    std::uint32_t audioStream;
    std::vector<std::string> audioLog;  // from after the video input to BeginWriting
  };
  const std::vector<Case> cases = {
      {"no source open", false, nullptr, 0, false, 0, {}},
      {"audio stream refused", true, "AddStream", 2, false, 0,
       {"CreateMediaType -> type3", "writer1.AddStream(type3) -> failed", "release type3"}},
      {"no audio output type", true, "CreateMediaType", 3, false, 0, {"CreateMediaType -> failed"}},
      {"accepted", true, nullptr, 0, true, 11,
       {"CreateMediaType -> type3", "writer1.AddStream(type3) -> 11", "CreateMediaType -> type4",
        "writer1.SetInputMediaType(11, type4)", "release type4", "release type3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkWriterRecord local;
    if (c.failCall) local.Fail(c.failCall, c.nth, HR_E_ACCESSDENIED);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    const std::size_t before = local.log.size();
    fresh.AddAudioStream(c.anySourceOpen);
    // The recording goes on with the same writer either way.
    EXPECT_EQ(fresh.StartWriting(), HR_OK);
    std::vector<std::string> audioLog(local.log.begin() + static_cast<std::ptrdiff_t>(before), local.log.end() - 1);
    EXPECT_EQ(audioLog, c.audioLog);
    EXPECT_EQ(local.log.back(), "writer1.BeginWriting");
    EXPECT_EQ(fresh.AudioEnabled(), c.enabled);
    EXPECT_EQ(fresh.AudioStream(), c.audioStream);
    EXPECT_EQ(fresh.VideoStream(), 10u);
  }
}

// An audio stream that is declared but never fed would make finalizing fail
// and lose the file, so a refused audio input rebuilds the writer with video
// only.
TEST_F(Mp4WriterTest, RefusedAudioInputRebuildsTheWriterWithVideoOnly) {
  platform.Fail("SetInputMediaType", 2, MF_E_INVALIDMEDIATYPE_CODE);
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  EXPECT_THAT(LogFrom("writer1.SetInputMediaType(11"),
              ElementsAre("writer1.SetInputMediaType(11, type4) -> failed", "release type4", "release type3",
                          "release writer1", "CreateAttributes(3) -> attrs2",
                          "attrs2.SetUINT32(EnableHardwareTransforms, 1)", "attrs2.SetUINT32(LowLatency, 1)",
                          "attrs2.SetUINT32(DisableThrottling, 1)",
                          "CreateSinkWriterFromURL(attrs2) -> writer2", "release attrs2", "CreateMediaType -> type5",
                          "writer2.AddStream(type5) -> 20", "release type5", "CreateMediaType -> type6",
                          "writer2.SetInputMediaType(20, type6)", "release type6", "writer2.BeginWriting"));
  EXPECT_THAT(platform.paths, ElementsAre(PATH, PATH));
  EXPECT_FALSE(writer.AudioEnabled());
  EXPECT_EQ(writer.AudioStream(), 0u);
  EXPECT_EQ(writer.VideoStream(), 20u);
  // The rebuilt writer is given the very same video types.
  ASSERT_EQ(platform.handedTypes.size(), 6u);
  EXPECT_EQ(platform.handedTypes[4].entries, platform.handedTypes[0].entries);
  EXPECT_EQ(platform.handedTypes[5].entries, platform.handedTypes[1].entries);

  // Video samples go to the rebuilt writer and the file can be finalized.
  testing::MemoryMediaBuffer frame(16);
  writer.WriteBuffer(writer.VideoStream(), frame, 0, 333333);
  EXPECT_EQ(writer.Finish(), HR_OK);
  writer.Close();
  EXPECT_THAT(LogFrom("writer2.WriteSample"),
              ElementsAre("writer2.WriteSample(20, sample1)", "release sample1", "writer2.Finalize",
                          "release writer2"));
}

// A failure while rebuilding reaches the worker through StartWriting, with
// the failing call's own code; BeginWriting is never called and Close gives
// back whatever the rebuild made.
TEST_F(Mp4WriterTest, FailedRebuildIsReportedByStartWriting) {
  struct Case {
    const char* failCall;
    int nth;
    std::vector<std::string> afterStart;  // what Close releases
  };
  const std::vector<Case> cases = {
      {"CreateSinkWriterFromURL", 2, {}},
      {"AddStream", 3, {"release writer2"}},
      {"SetInputMediaType", 3, {"release writer2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failCall);
    SinkWriterRecord local;
    local.Fail("SetInputMediaType", 2, MF_E_INVALIDMEDIATYPE_CODE);
    local.Fail(c.failCall, c.nth, HR_E_ACCESSDENIED);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(true);
    const std::size_t before = local.log.size();
    EXPECT_EQ(fresh.StartWriting(), HR_E_ACCESSDENIED);
    EXPECT_EQ(local.log.size(), before);
    EXPECT_FALSE(fresh.AudioEnabled());
    EXPECT_EQ(fresh.Finish(), HR_MF_E_INVALIDREQUEST);
    fresh.Close();
    EXPECT_EQ(std::vector<std::string>(local.log.begin() + static_cast<std::ptrdiff_t>(before), local.log.end()),
              c.afterStart);
    for (const std::string& line : local.log) EXPECT_EQ(line.find("BeginWriting"), std::string::npos);
  }
}

TEST_F(Mp4WriterTest, EachWriteIsOneFreshSampleWithOneBufferAndItsTiming) {
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  testing::MemoryMediaBuffer frame(800 * 600 * 4);
  testing::MemoryMediaBuffer block(1920);
  writer.WriteBuffer(writer.VideoStream(), frame, 1'234'567, 333333);
  writer.WriteBuffer(writer.AudioStream(), block, 0, 100'000);
  writer.WriteBuffer(writer.VideoStream(), frame, 1'567'900, 333333);

  EXPECT_THAT(LogFrom("CreateTrackedSample"),
              ElementsAre("CreateTrackedSample -> sample1", "sample1.AddBuffer", "sample1.SetSampleTime(1234567)",
                          "sample1.SetSampleDuration(333333)", "sample1.SetAllocator",
                          "writer1.WriteSample(10, sample1)", "release sample1", "CreateTrackedSample -> sample2",
                          "sample2.AddBuffer", "sample2.SetSampleTime(0)", "sample2.SetSampleDuration(100000)",
                          "sample2.SetAllocator", "writer1.WriteSample(11, sample2)", "release sample2",
                          "CreateTrackedSample -> sample3", "sample3.AddBuffer", "sample3.SetSampleTime(1567900)",
                          "sample3.SetSampleDuration(333333)", "sample3.SetAllocator",
                          "writer1.WriteSample(10, sample3)", "release sample3"));
  ASSERT_EQ(platform.samples.size(), 3u);
  EXPECT_THAT(platform.samples[0].buffers, ElementsAre(&frame));
  EXPECT_THAT(platform.samples[1].buffers, ElementsAre(&block));
  EXPECT_THAT(platform.samples[2].buffers, ElementsAre(&frame));
}

// A sample that cannot be made, or that the sink writer refuses, hands its
// failure back: a full disk or a failed encoder ends the recording.
TEST_F(Mp4WriterTest, AWriteThatFailsHandsBackItsCode) {
  // Without hardware encoders: a first frame refused by one is made again
  // (see below).
  platform.Fail("CreateAttributes", 1, HR_E_OUTOFMEMORY);
  ASSERT_EQ(SetUpWriter(false), HR_OK);
  platform.Fail("CreateTrackedSample", 1, HR_E_OUTOFMEMORY);
  platform.Fail("WriteSample", 1, static_cast<HResult>(0x80070070u));  // disk full
  testing::MemoryMediaBuffer frame(16);
  EXPECT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 0, 333333), HR_E_OUTOFMEMORY);
  EXPECT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 333333, 333333), static_cast<HResult>(0x80070070u));
  EXPECT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 666666, 333333), HR_OK);
  EXPECT_THAT(LogFrom("CreateTrackedSample"),
              ElementsAre("CreateTrackedSample -> failed", "CreateTrackedSample -> sample1", "sample1.AddBuffer",
                          "sample1.SetSampleTime(333333)", "sample1.SetSampleDuration(333333)",
                          "sample1.SetAllocator", "writer1.WriteSample(10, sample1) -> failed", "release sample1",
                          "CreateTrackedSample -> sample2", "sample2.AddBuffer", "sample2.SetSampleTime(666666)",
                          "sample2.SetSampleDuration(333333)", "sample2.SetAllocator",
                          "writer1.WriteSample(10, sample2)", "release sample2"));
  EXPECT_TRUE(platform.faults.empty());
}

TEST_F(Mp4WriterTest, WritesAndTicksBeforeStartingOrAfterFinishingAreRefused) {
  testing::MemoryMediaBuffer frame(16);
  ASSERT_EQ(writer.Open(PATH), HR_OK);
  EXPECT_EQ(writer.WriteBuffer(0, frame, 0, 333333), HR_MF_E_INVALIDREQUEST);
  EXPECT_EQ(writer.SendVideoTick(0), HR_MF_E_INVALIDREQUEST);
  ASSERT_EQ(writer.AddVideoStream(800, 600), HR_OK);
  ASSERT_EQ(writer.SetVideoInput(800, 600), HR_OK);
  writer.AddAudioStream(false);
  ASSERT_EQ(writer.StartWriting(), HR_OK);
  ASSERT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 0, 333333), HR_OK);
  ASSERT_EQ(writer.Finish(), HR_OK);
  EXPECT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 333333, 333333), HR_MF_E_INVALIDREQUEST);
  EXPECT_EQ(writer.SendVideoTick(333333), HR_MF_E_INVALIDREQUEST);
  EXPECT_EQ(platform.Accepted(writer.VideoStream()).size(), 1u);
}

// A tick goes to the video stream, whichever index it has, and the first
// video sample after one or more ticks is marked as the first after a gap.
TEST_F(Mp4WriterTest, AVideoTickIsAStreamTickAndTheNextFrameMarksTheGap) {
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  testing::MemoryMediaBuffer frame(16);
  testing::MemoryMediaBuffer block(16);
  ASSERT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 0, 333333), HR_OK);
  EXPECT_EQ(writer.SendVideoTick(333333), HR_OK);
  EXPECT_EQ(platform.log.back(), "writer1.SendStreamTick(10, 333333)");
  EXPECT_EQ(writer.SendVideoTick(666666), HR_OK);
  ASSERT_EQ(writer.WriteBuffer(writer.AudioStream(), block, 0, 100000), HR_OK);
  ASSERT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 999999, 333333), HR_OK);
  ASSERT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 1333332, 333333), HR_OK);
  std::vector<bool> marked;
  for (const auto& sample : platform.samples) marked.push_back(sample.discontinuity);
  EXPECT_THAT(marked, ElementsAre(false, false, true, false));
  EXPECT_TRUE(platform.faults.empty()) << platform.faults.front();
}

// Every sample is tracked: its owner callback keeps the buffer's lease and a
// place among its stream's samples in flight until the sink writer and the
// caller both let go of it.
TEST_F(Mp4WriterTest, ASampleStaysInFlightUntilTheEncoderLetGoOfIt) {
  MediaTime now = 0;
  platform.clock = [&now] { return now; };
  platform.videoHold = 500'000;  // 50 ms per video sample
  ASSERT_EQ(SetUpWriter(true), HR_OK);
  bool frameFree = false;
  testing::MemoryMediaBuffer frame(16);
  frame.AttachLease(MakeLease([&frameFree] { frameFree = true; }));
  testing::MemoryMediaBuffer block(16);
  ASSERT_EQ(writer.WriteBuffer(writer.VideoStream(), frame, 0, 333333), HR_OK);
  ASSERT_EQ(writer.WriteBuffer(writer.AudioStream(), block, 0, 100000), HR_OK);
  frame.AttachLease(nullptr);  // the caller's own copy goes with its handle
  EXPECT_EQ(writer.SamplesInFlight(writer.VideoStream()), 1u);
  EXPECT_EQ(writer.AudioSamplesInFlight(), 0u);  // no encoder time for sound here
  EXPECT_FALSE(frameFree);
  now = 499'999;
  platform.RunEncoder();
  EXPECT_FALSE(frameFree);
  now = 500'000;
  platform.RunEncoder();
  EXPECT_TRUE(frameFree);
  EXPECT_EQ(writer.SamplesInFlight(writer.VideoStream()), 0u);
}

// Finish finalizes once and hands back what finalizing answered: the
// platform's own failure, or the refusal of a file in which a declared
// stream got no sample.
TEST_F(Mp4WriterTest, FinishFinalizesOnceAndHandsBackTheResult) {
  struct Case {
    const char* what;
    HResult scripted;
    bool feedAudio;
    HResult result;
  };
  for (const Case& c : {Case{"both streams fed", HR_OK, true, HR_OK},
                        Case{"the platform fails", HR_E_FAIL, true, HR_E_FAIL},
                        Case{"the audio stream got nothing", HR_OK, false, MF_E_SINK_NO_SAMPLES_PROCESSED_CODE}}) {
    SCOPED_TRACE(c.what);
    SinkWriterRecord local;
    local.Fail("Finalize", 1, c.scripted);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(true);
    ASSERT_EQ(fresh.StartWriting(), HR_OK);
    testing::MemoryMediaBuffer buffer(16);
    ASSERT_EQ(fresh.WriteBuffer(fresh.VideoStream(), buffer, 0, 333333), HR_OK);
    if (c.feedAudio) {
      ASSERT_EQ(fresh.WriteBuffer(fresh.AudioStream(), buffer, 0, 100000), HR_OK);
    }
    EXPECT_EQ(fresh.Finish(), c.result);
    EXPECT_EQ(fresh.Finish(), HR_MF_E_INVALIDREQUEST);
    fresh.Close();
    EXPECT_EQ(local.playable, c.result == HR_OK);
    EXPECT_THAT(std::vector<std::string>(local.log.end() - 2, local.log.end()),
                ElementsAre(c.result == HR_OK ? "writer1.Finalize" : "writer1.Finalize -> failed", "release writer1"));
  }
}

// A hardware encoder that refuses the RGB32 input, fails to start, or fails
// on its first frame, is not the end: the writer is made once more without
// the hardware attribute, for the same path and types, with the audio
// stream again when it was accepted, and the first frame goes to it.
TEST_F(Mp4WriterTest, RefusedWithHardwareTheWriterIsRebuiltWithoutIt) {
  // The second writer's attributes and calls; its media types are numbered
  // on from those the first writer made before it failed.
  const auto rebuilt = [](int firstType) {
    const auto type = [firstType](int n) { return "type" + std::to_string(firstType + n); };
    return std::vector<std::string>{"CreateAttributes(3) -> attrs2",
                                    "attrs2.SetUINT32(LowLatency, 1)",
                                    "attrs2.SetUINT32(DisableThrottling, 1)",
                                    "CreateSinkWriterFromURL(attrs2) -> writer2",
                                    "release attrs2",
                                    "CreateMediaType -> " + type(0),
                                    "writer2.AddStream(" + type(0) + ") -> 20",
                                    "release " + type(0),
                                    "CreateMediaType -> " + type(1),
                                    "writer2.SetInputMediaType(20, " + type(1) + ")",
                                    "release " + type(1),
                                    "CreateMediaType -> " + type(2),
                                    "writer2.AddStream(" + type(2) + ") -> 21",
                                    "CreateMediaType -> " + type(3),
                                    "writer2.SetInputMediaType(21, " + type(3) + ")",
                                    "release " + type(3),
                                    "release " + type(2),
                                    "writer2.BeginWriting"};
  };
  struct Case {
    const char* failCall;
    int nth;
    int firstType;  // of the second writer
  };
  const std::vector<Case> cases = {
      {"WriteSample", 1, 5},
      {"SetInputMediaType", 1, 3},
      {"BeginWriting", 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failCall);
    SinkWriterRecord local;
    local.Fail(c.failCall, c.nth, MF_E_TOPO_CODEC_NOT_FOUND_CODE);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(true);
    ASSERT_EQ(fresh.StartWriting(), HR_OK);
    testing::MemoryMediaBuffer frame(16);
    EXPECT_EQ(fresh.WriteBuffer(fresh.VideoStream(), frame, 0, 333333), HR_OK);
    EXPECT_TRUE(fresh.AudioEnabled());
    EXPECT_EQ(fresh.VideoStream(), 20u);
    // One file name, and the first frame in the writer made without hardware.
    EXPECT_THAT(local.paths, ElementsAre(PATH, PATH));
    EXPECT_EQ(local.Accepted(20).size(), 1u);
    auto from = std::find(local.log.begin(), local.log.end(), "release writer1");
    auto begun = std::find(local.log.begin(), local.log.end(), "writer2.BeginWriting");
    ASSERT_NE(from, local.log.end());
    ASSERT_NE(begun, local.log.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, begun + 1), rebuilt(c.firstType));
    // The same video types as the first time.
    ASSERT_GE(local.handedTypes.size(), 4u);
    const std::size_t n = local.handedTypes.size();
    EXPECT_EQ(local.handedTypes[n - 4].entries, local.handedTypes[0].entries);
    EXPECT_EQ(local.handedTypes[n - 3].entries, local.handedTypes[1].entries);
  }
}

// Refused again without hardware, the failure is reported: the software
// input type's own refusal, or the failed start with the call it stands for.
// Made without hardware from the start, nothing is made again.
TEST_F(Mp4WriterTest, RefusedAlsoWithoutHardwareTheFailureIsHandedBack) {
  {
    SinkWriterRecord local;
    local.Fail("SetInputMediaType", 1, MF_E_TOPO_CODEC_NOT_FOUND_CODE);
    local.Fail("SetInputMediaType", 2, MF_E_INVALIDMEDIATYPE_CODE);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    EXPECT_EQ(fresh.SetVideoInput(800, 600), MF_E_INVALIDMEDIATYPE_CODE);
    EXPECT_EQ(local.made["writer"], 2);
  }
  {
    SinkWriterRecord local;
    local.Fail("BeginWriting", 1, HR_E_FAIL);
    local.Fail("BeginWriting", 2, HR_E_ACCESSDENIED);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(false);
    EXPECT_EQ(fresh.StartWriting(), HR_E_ACCESSDENIED);
    EXPECT_EQ(fresh.StartWritingFailedStep(), WriterSetupStep::StartWriting);
    EXPECT_EQ(local.made["writer"], 2);
  }
  {
    SinkWriterRecord local;
    local.Fail("CreateAttributes", 1, HR_E_OUTOFMEMORY);
    local.Fail("BeginWriting", 1, HR_E_FAIL);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(false);
    EXPECT_EQ(fresh.StartWriting(), HR_E_FAIL);
    EXPECT_EQ(local.made["writer"], 1);
  }
}

// Only a first frame gets the rebuild: once the encoder took a frame, a
// failing write is the recording's end; a rebuilt writer that refuses the
// frame too hands its refusal back.
TEST_F(Mp4WriterTest, AFailedWriteIsMadeAgainOnlyForTheFirstFrameWithHardware) {
  struct Case {
    const char* what;
    std::vector<int> failingWrites;  // WriteSample calls that fail
    int frames;                      // frames written
    HResult last;                    // what the last write returns
    int writers;
  };
  const HResult failure = MF_E_TOPO_CODEC_NOT_FOUND_CODE;
  for (const Case& c : {Case{"after a frame was taken", {2}, 2, failure, 1},
                        Case{"the rebuilt writer refuses it too", {1, 2}, 1, failure, 2}}) {
    SCOPED_TRACE(c.what);
    SinkWriterRecord local;
    for (int nth : c.failingWrites) local.Fail("WriteSample", nth, failure);
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(local));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
    ASSERT_EQ(fresh.AddVideoStream(800, 600), HR_OK);
    ASSERT_EQ(fresh.SetVideoInput(800, 600), HR_OK);
    fresh.AddAudioStream(false);
    ASSERT_EQ(fresh.StartWriting(), HR_OK);
    testing::MemoryMediaBuffer frame(16);
    HResult last = HR_OK;
    for (int i = 0; i < c.frames; ++i) last = fresh.WriteBuffer(fresh.VideoStream(), frame, i * 333333, 333333);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(local.made["writer"], c.writers);
  }
}

TEST_F(Mp4WriterTest, DestroyingAnOpenWriterReleasesIt) {
  {
    Mp4Writer fresh(std::make_unique<FakeSinkWriterApi>(platform));
    ASSERT_EQ(fresh.Open(PATH), HR_OK);
  }
  EXPECT_EQ(platform.log.back(), "release writer1");
}

}  // namespace
}  // namespace vantrel
