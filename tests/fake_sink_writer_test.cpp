// The strict fake sink writer keeps each documented rule: a writer that
// breaks one is refused with the platform's code, and what Windows might not
// answer with a code is written to faults. Each case breaks one rule, next to
// the nearest call that keeps it, so that dropping the rule from the fake
// fails here.
#include "tests/support/fake_sink_writer_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "encode/media_type_descriptions.h"

namespace vantrel::testing {
namespace {

constexpr std::uint32_t VIDEO = 10;
constexpr std::uint32_t AUDIO = 11;

// writer1 of a fresh record, with a video stream (10) and an audio stream (11);
// made as the recorder makes it, with throttling off, unless told otherwise.
struct StrictWriter {
  explicit StrictWriter(bool throttlingOff = true) {
    WriterAttributeStorePtr attributes;
    EXPECT_EQ(api.CreateAttributes(1, attributes), HR_OK);
    if (throttlingOff) attributes->SetUINT32(WriterAttribute::DisableThrottling, 1);
    EXPECT_EQ(api.CreateSinkWriterFromURL(u"C:\\Videos\\Rec.mp4", attributes.get(), writer), HR_OK);
    for (const MediaTypeDescription& type : {VideoOutputType(64, 32), AudioOutputType()}) {
      MediaTypePtr made;
      EXPECT_EQ(api.CreateMediaType(made), HR_OK);
      ApplyMediaType(*made, type);
      std::uint32_t index = 0;
      EXPECT_EQ(writer->AddStream(*made, index), HR_OK);
    }
  }

  HResult Write(std::uint32_t stream, MediaTime time, MediaTime duration, bool timed = true,
                bool discontinuity = false) {
    MediaSamplePtr sample;
    EXPECT_EQ(api.CreateTrackedSample(sample), HR_OK);
    if (timed) sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    if (discontinuity) sample->SetUINT32(SampleAttribute::Discontinuity, 1);
    return writer->WriteSample(stream, *sample);
  }
  // Both streams fed from 0 to seconds, in 100 ms steps.
  void Feed(double seconds) {
    for (MediaTime t = 0; t < static_cast<MediaTime>(seconds * 1e7); t += 1'000'000) {
      EXPECT_EQ(Write(VIDEO, t, 1'000'000), HR_OK);
      EXPECT_EQ(Write(AUDIO, t, 1'000'000), HR_OK);
    }
  }

  SinkWriterRecord record;
  FakeSinkWriterApi api{record};
  SinkWriterPtr writer;
};

TEST(StrictSinkWriter, EachRuleRefusesWithThePlatformsCode) {
  struct Case {
    const char* rule;
    std::function<HResult(StrictWriter&)> act;
    HResult expected;
    bool fault;  // also noted, since Windows may not answer with the code
    bool playable = false;
  };
  const std::vector<Case> cases = {
      {"sample before BeginWriting", [](auto& t) { return t.Write(VIDEO, 0, 333333); }, HR_MF_E_INVALIDREQUEST,
       false},
      {"tick before BeginWriting", [](auto& t) { return t.writer->SendStreamTick(VIDEO, 0); },
       HR_MF_E_INVALIDREQUEST, false},
      {"Finalize before BeginWriting", [](auto& t) { return t.writer->Finalize(); }, HR_MF_E_INVALIDREQUEST, false},
      {"BeginWriting twice",
       [](auto& t) {
         EXPECT_EQ(t.writer->BeginWriting(), HR_OK);
         return t.writer->BeginWriting();
       },
       HR_MF_E_INVALIDREQUEST, false},
      {"sample after Finalize",
       [](auto& t) {
         t.writer->BeginWriting();
         t.Feed(0.1);
         EXPECT_EQ(t.writer->Finalize(), HR_OK);
         return t.Write(VIDEO, 1'000'000, 333333);
       },
       HR_MF_E_INVALIDREQUEST, false, true},
      {"tick after Finalize",
       [](auto& t) {
         t.writer->BeginWriting();
         t.Feed(0.1);
         EXPECT_EQ(t.writer->Finalize(), HR_OK);
         return t.writer->SendStreamTick(VIDEO, 1'000'000);
       },
       HR_MF_E_INVALIDREQUEST, false, true},
      {"sample on an undeclared stream",
       [](auto& t) {
         t.writer->BeginWriting();
         return t.Write(12, 0, 333333);
       },
       HR_MF_E_INVALIDSTREAMNUMBER, false},
      {"tick on an undeclared stream",
       [](auto& t) {
         t.writer->BeginWriting();
         return t.writer->SendStreamTick(0, 0);
       },
       HR_MF_E_INVALIDSTREAMNUMBER, false},
      {"video time going back",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.Write(VIDEO, 333333, 333333), HR_OK);
         EXPECT_EQ(t.Write(VIDEO, 333333, 333333), HR_OK);  // the same time is not going back
         return t.Write(VIDEO, 333332, 333333);
       },
       HR_MF_E_INVALID_TIMESTAMP, true},
      {"tick before the last sample",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.Write(VIDEO, 666666, 333333), HR_OK);
         return t.writer->SendStreamTick(VIDEO, 333333);
       },
       HR_MF_E_INVALID_TIMESTAMP, true},
      {"sample before the last tick",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.writer->SendStreamTick(VIDEO, 666666), HR_OK);
         return t.Write(VIDEO, 333333, 333333);
       },
       HR_MF_E_INVALID_TIMESTAMP, true},
      {"negative time",
       [](auto& t) {
         t.writer->BeginWriting();
         return t.Write(AUDIO, -1'000, 100'000);
       },
       HR_MF_E_INVALID_TIMESTAMP, true},
      {"sample without a time",
       [](auto& t) {
         t.writer->BeginWriting();
         return t.Write(VIDEO, 0, 333333, false);
       },
       HR_MF_E_NO_SAMPLE_TIMESTAMP, true},
      {"audio sample of no length",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.Write(AUDIO, 0, 1), HR_OK);
         return t.Write(AUDIO, 1, 0);
       },
       HR_MF_E_NO_SAMPLE_DURATION, true},
      {"a second owner for a tracked sample",
       [](auto& t) {
         MediaSamplePtr sample;
         EXPECT_EQ(t.api.CreateTrackedSample(sample), HR_OK);
         EXPECT_EQ(sample->SetAllocator(nullptr), HR_OK);
         return sample->SetAllocator(nullptr);
       },
       HR_MF_E_NOTACCEPTING, false},
      {"video sample after a gap, not marked",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.Write(VIDEO, 0, 333333), HR_OK);
         EXPECT_EQ(t.writer->SendStreamTick(VIDEO, 333333), HR_OK);
         EXPECT_EQ(t.Write(VIDEO, 666666, 333333, true, true), HR_OK);  // marked: kept
         EXPECT_EQ(t.writer->SendStreamTick(VIDEO, 999999), HR_OK);
         return t.Write(VIDEO, 1333332, 333333);
       },
       HR_OK, true},
      {"Finalize with a declared stream that got nothing",
       [](auto& t) {
         t.writer->BeginWriting();
         EXPECT_EQ(t.Write(VIDEO, 0, 333333), HR_OK);
         EXPECT_EQ(t.writer->SendStreamTick(AUDIO, 0), HR_OK);  // a tick is not a sample
         return t.writer->Finalize();
       },
       HR_MF_E_SINK_NO_SAMPLES_PROCESSED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    StrictWriter local;
    EXPECT_EQ(c.act(local), c.expected);
    EXPECT_EQ(!local.record.faults.empty(), c.fault) << (local.record.faults.empty() ? "" : local.record.faults[0]);
    EXPECT_EQ(local.record.playable, c.playable);
  }
}

TEST(StrictSinkWriter, AWriterWithNoStreamCannotBegin) {
  SinkWriterRecord record;
  FakeSinkWriterApi api{record};
  SinkWriterPtr empty;
  ASSERT_EQ(api.CreateSinkWriterFromURL(u"C:\\Videos\\Other.mp4", nullptr, empty), HR_OK);
  EXPECT_EQ(empty->BeginWriting(), HR_MF_E_INVALIDREQUEST);
}

TEST(StrictSinkWriter, OnlyAFinalizeWithEveryStreamFedGivesAPlayableFile) {
  StrictWriter w;
  ASSERT_EQ(w.writer->BeginWriting(), HR_OK);
  w.Feed(0.3);
  EXPECT_EQ(w.writer->Finalize(), HR_OK);
  EXPECT_TRUE(w.record.playable);
  EXPECT_TRUE(w.record.faults.empty());
  EXPECT_EQ(w.record.Accepted(VIDEO).size(), 3u);
  EXPECT_EQ(w.writer->Finalize(), HR_MF_E_INVALIDREQUEST);  // once only
}

// A stream left more than a second of the other stream's time behind, with
// neither samples nor ticks, stalls the interleave; ticks for every missing
// frame keep it going.
TEST(StrictSinkWriter, AStreamLeftBehindStallsTheInterleave) {
  struct Case {
    const char* what;
    bool ticks;
    MediaTime gap;
    bool stalled;
  };
  for (const Case& c : {Case{"video silent for 1 s", false, 10'000'000, false},
                        Case{"video silent for 1 s and 100 ns", false, 10'000'001, true},
                        Case{"video ticked through a 30 s gap", true, 300'000'000, false},
                        Case{"video silent for 30 s", false, 300'000'000, true}}) {
    SCOPED_TRACE(c.what);
    StrictWriter local;
    ASSERT_EQ(local.writer->BeginWriting(), HR_OK);
    ASSERT_EQ(local.Write(VIDEO, 0, 333333), HR_OK);
    // Sound goes on in 20 ms blocks until it is gap ahead of the video's end.
    const MediaTime last = 333333 + c.gap;
    MediaTime nextTick = 333333;
    for (MediaTime t = 0; t < last; t += 200'000) {
      for (; c.ticks && nextTick <= t; nextTick += 333333) {
        ASSERT_EQ(local.writer->SendStreamTick(VIDEO, nextTick), HR_OK);
      }
      ASSERT_EQ(local.Write(AUDIO, t, std::min<MediaTime>(200'000, last - t)), HR_OK);
    }
    ASSERT_EQ(local.Write(AUDIO, last, 200'000), HR_OK);
    EXPECT_EQ(!local.record.faults.empty(), c.stalled);
    if (c.stalled && !local.record.faults.empty()) {
      EXPECT_NE(local.record.faults[0].find("stalled interleave"), std::string::npos);
    }
  }
}

// Made without MF_SINK_WRITER_DISABLE_THROTTLING, the sink writer blocks a
// write that runs more than THROTTLE_LIMIT ahead of the other stream: the
// fake notes the blocked write, which fails any recording test. With the
// attribute the same writes go through.
TEST(StrictSinkWriter, AThrottledWriterBlocksAWriteFarAheadOfTheOtherStream) {
  struct Case {
    const char* what;
    bool throttlingOff;
    MediaTime ahead;  // video time past the end of the sound
    int blocked;
  };
  for (const Case& c : {Case{"throttled, 500 ms ahead", false, THROTTLE_LIMIT, 0},
                        Case{"throttled, 500 ms and 100 ns ahead", false, THROTTLE_LIMIT + 1, 1},
                        Case{"throttling off, 900 ms ahead", true, 9'000'000, 0}}) {
    SCOPED_TRACE(c.what);
    StrictWriter local(c.throttlingOff);
    ASSERT_EQ(local.writer->BeginWriting(), HR_OK);
    ASSERT_EQ(local.Write(AUDIO, 0, 1'000'000), HR_OK);
    ASSERT_EQ(local.Write(VIDEO, 1'000'000 + c.ahead, 333333), HR_OK);
    EXPECT_EQ(local.record.blockedWrites, c.blocked);
    EXPECT_EQ(local.record.faults.size(), static_cast<std::size_t>(c.blocked));
  }
}

// A tracked sample's owner learns it is free only when the caller and the
// writer both let go: at once for sound, after videoHold of the clock for
// each video sample in turn, and at Finalize for whatever is still encoding.
TEST(StrictSinkWriter, ATrackedSampleIsLetGoOfWhenItsEncoderIsDone) {
  StrictWriter local;
  MediaTime now = 0;
  local.record.clock = [&now] { return now; };
  local.record.videoHold = 500'000;
  ASSERT_EQ(local.writer->BeginWriting(), HR_OK);
  std::vector<bool> freed(3, false);
  for (std::size_t i = 0; i < 3; ++i) {
    MediaSamplePtr sample;
    ASSERT_EQ(local.api.CreateTrackedSample(sample), HR_OK);
    sample->SetSampleTime(i == 2 ? 0 : static_cast<MediaTime>(i) * 333333);
    sample->SetSampleDuration(333333);
    ASSERT_EQ(sample->SetAllocator(MakeLease([&freed, i] { freed[i] = true; })), HR_OK);
    ASSERT_EQ(local.writer->WriteSample(i == 2 ? AUDIO : VIDEO, *sample), HR_OK);
    EXPECT_FALSE(freed[i]);  // the caller still holds it
  }
  EXPECT_EQ(freed, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(local.record.mostVideoHeld, 2u);
  now = 500'000;
  local.record.RunEncoder();
  EXPECT_EQ(freed, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(local.writer->Finalize(), HR_OK);
  EXPECT_EQ(freed, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace vantrel::testing
