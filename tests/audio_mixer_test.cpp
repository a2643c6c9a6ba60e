#include "capture/audio/audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <utility>
#include <limits>
#include <optional>
#include <vector>

#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::AsMemory;
using testing::MemoryMediaBufferFactory;

TEST(ChooseTakeCount, TakeTable) {
  struct Case {
    bool loopbackOpen;
    bool microphoneOpen;
    std::size_t sys;
    std::size_t mic;
    std::size_t take;
  };
  const Case cases[] = {
      // Both open, one with nothing beyond the written end: nothing, however
      // much the other holds (a quiet source delivers silence instead).
      {true, true, 0, 9602, 0},
      {true, true, 96000, 0, 0},
      // Both hold something: as far as both have delivered.
      {true, true, 3 * 960, 2 * 960, 2 * 960},
      {true, true, 2 * 960, 2 * 960, 2 * 960},
      {true, true, 500, 900, 0},
      {true, true, 961 * 2 + 1, 5000, 961 * 2},
      // One open: everything from 960 values on, rounded down to even.
      {true, false, 958, 5000, 0},
      {true, false, 960, 0, 960},
      {true, false, 1001, 0, 1000},
      {false, true, 5000, 1920, 1920},
      {false, false, 5000, 5000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTakeCount(c.loopbackOpen, c.microphoneOpen, c.sys, c.mic), c.take)
        << c.loopbackOpen << c.microphoneOpen << " " << c.sys << " " << c.mic;
  }
}

TEST(MixBlock, ClampAndTruncation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float a;
    float b;
    std::int16_t value;
  };
  const Case cases[] = {
      {0.75f, 0.5f, 32767},   {-0.75f, -0.5f, -32767}, {0.5f, 0.0f, 16383},  {-0.5f, 0.0f, -16383},
      {1.0f, 0.0f, 32767},    {-1.0f, 0.0f, -32767},   {nan, 0.25f, 0},      {0.25f, nan, 0},
      {inf, 0.0f, 32767},     {-inf, 0.0f, -32767},    {inf, -inf, 0},       {0.00002f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    std::int16_t out = 1234;
    MixBlock(&c.a, 1, &c.b, 1, 1, &out);
    EXPECT_EQ(out, c.value) << c.a << " + " << c.b;
  }
}

TEST(MixBlock, MissingValuesCountAsSilence) {
  const float loopback[] = {0.5f, 0.5f, 0.5f, 0.5f};
  const float microphone[] = {0.25f, 0.25f};
  std::int16_t out[6] = {};
  MixBlock(loopback, 4, microphone, 2, 6, out);
  const std::int16_t expected[] = {24575, 24575, 16383, 16383, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(AudioClock, TimesComeFromTheRunningTotal) {
  AudioClock clock;
  const BlockTimes first = clock.Advance(480);
  EXPECT_EQ(first.sampleTime, 0);
  EXPECT_EQ(first.duration, 100000);
  EXPECT_EQ(clock.Advance(480).sampleTime, 100000);
  clock.Advance(48000 - 960);
  EXPECT_EQ(clock.Advance(480).sampleTime, 10000000);

  // 7 frames last 1458.33 units: each duration is truncated, the times are
  // not, so after 100 such blocks the next begins at 145833, not 145800.
  AudioClock odd;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(odd.Advance(7).duration, 1458);
  EXPECT_EQ(odd.Advance(7).sampleTime, 145833);
}

TEST(MediaTimeToFrames, TruncatesAndNeverOverflows) {
  EXPECT_EQ(MediaTimeToFrames(-5), 0);
  EXPECT_EQ(MediaTimeToFrames(10000000), 48000);
  EXPECT_EQ(MediaTimeToFrames(208), 0);  // 0.998 frames
  EXPECT_EQ(MediaTimeToFrames(209), 1);
  EXPECT_EQ(MediaTimeToFrames(std::numeric_limits<MediaTime>::max()), 44272185776902923);
}

// Feeds a 48 kHz stereo float packet of one value to a mixer input, with the
// capture time of its first frame when one is given.
void Feed(AudioMixer& mixer, AudioSourceId source, std::size_t frames, float value,
          std::optional<MediaTime> captured = std::nullopt, std::int32_t rate = 48000) {
  std::vector<float> samples(2 * frames, value);
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  PacketFormat format;
  format.isFloat = true;
  format.bitsPerSample = 32;
  format.sampleRate = rate;
  mixer.Input(source).AppendPacket(format, bytes.data(), static_cast<std::uint32_t>(frames), 0, captured);
}

std::vector<std::int16_t> Values(const AudioBlock& block) {
  const auto& memory = AsMemory(*block.buffer);
  std::vector<std::int16_t> values(memory.currentLength / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::int16_t>(memory.Bytes()[2 * i] | (memory.Bytes()[2 * i + 1] << 8));
  }
  return values;
}

constexpr MediaTime MS = 10000;

TEST(MixNextBlock, BothOpenWritesAsFarAsBothDeliveredAndTheLargerKeepsItsSurplus) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  Feed(mixer, AudioSourceId::Loopback, 960, 0.5f);
  Feed(mixer, AudioSourceId::Loopback, 480, 0.25f);
  Feed(mixer, AudioSourceId::Microphone, 960, 0.125f);
  const auto block = mixer.MixNextBlock(true, true, 30 * MS);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->sampleTime, 0);
  EXPECT_EQ(block->duration, 200000);
  EXPECT_EQ(AsMemory(*block->buffer).currentLength, 3840u);
  EXPECT_EQ(buffers.requestedLengths, std::vector<std::uint32_t>{3840});
  const std::vector<std::int16_t> values = Values(*block);
  ASSERT_EQ(values.size(), 1920u);
  EXPECT_EQ(values.front(), 20479);  // 0.625 * 32767, truncated
  EXPECT_EQ(values.back(), 20479);
  EXPECT_EQ(mixer.Accumulator(AudioSourceId::Loopback).Size(), 960u);
  EXPECT_EQ(mixer.Accumulator(AudioSourceId::Loopback)[0], 0.25f);
  EXPECT_EQ(mixer.Accumulator(AudioSourceId::Microphone).Size(), 0u);
  EXPECT_EQ(mixer.Clock().FramesWritten(), 960);
}

TEST(MixNextBlock, NegativeValuesAreLittleEndian) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  Feed(mixer, AudioSourceId::Microphone, 480, -0.5f);
  const auto block = mixer.MixNextBlock(false, true, 10 * MS);
  ASSERT_TRUE(block);
  const auto& bytes = AsMemory(*block->buffer).Bytes();
  EXPECT_EQ(bytes[0], 0x01);  // -16383 = 0xC001
  EXPECT_EQ(bytes[1], 0xC0);
}

TEST(MixNextBlock, NoBufferOrNoLockKeepsEverythingForTheNextPass) {
  for (bool failCreate : {true, false}) {
    MemoryMediaBufferFactory buffers;
    buffers.failCreate = failCreate;
    buffers.failLock = !failCreate;
    AudioMixer mixer(buffers);
    Feed(mixer, AudioSourceId::Loopback, 480, 0.5f);
    EXPECT_FALSE(mixer.MixNextBlock(true, false, 10 * MS));
    EXPECT_EQ(mixer.Accumulator(AudioSourceId::Loopback).Size(), 960u);
    EXPECT_EQ(mixer.Clock().FramesWritten(), 0);

    buffers.failCreate = buffers.failLock = false;
    const auto block = mixer.MixNextBlock(true, false, 20 * MS);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->sampleTime, 0);
    EXPECT_EQ(Values(*block).front(), 16383);
  }
}

TEST(MixNextBlock, LessThanABlockWritesNothingAndKeepsIt) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  Feed(mixer, AudioSourceId::Loopback, 479, 0.5f);
  EXPECT_FALSE(mixer.MixNextBlock(true, false, 10 * MS));
  EXPECT_TRUE(buffers.requestedLengths.empty());
  Feed(mixer, AudioSourceId::Loopback, 1, 0.5f);
  const auto block = mixer.MixNextBlock(true, false, 10 * MS);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->duration, 100000);
}

// Where the first sound of a source lands, by what it holds against the
// recording time of the pass that read it: the newest sound belongs just
// before that time.
TEST(MixNextBlock, SoundIsPlacedByTheRecordingTimeAtWhichItWasRead) {
  struct Case {
    const char* name;
    MediaTime recordingTime;
    std::size_t deliveredFrames;
    std::size_t silenceBefore;  // frames of silence written before the sound
    std::size_t soundFrames;    // frames of the sound written
  };
  const Case cases[] = {
      // 30 ms read at 30 ms: written from 0 as it is.
      {"in step", 30 * MS, 1440, 0, 1440},
      // 20 ms read at 50 ms: within the tolerance, written from 0.
      {"30 ms early is tolerated", 50 * MS, 960, 0, 960},
      // 20 ms read at 2 s: silence up to 10 ms before the sound's end.
      {"after a quiet start", 2000 * MS, 960, 96000 - 960 - 480, 960},
      // 100 ms read at 40 ms: what was captured before the recording began
      // is dropped, down to 10 ms behind the recording time.
      {"captured before the start", 40 * MS, 4800, 0, 1920 - 480},
  };
  for (const Case& c : cases) {
    MemoryMediaBufferFactory buffers;
    AudioMixer mixer(buffers);
    Feed(mixer, AudioSourceId::Loopback, c.deliveredFrames, 0.5f);
    const auto block = mixer.MixNextBlock(true, false, c.recordingTime);
    ASSERT_TRUE(block) << c.name;
    const std::vector<std::int16_t> values = Values(*block);
    ASSERT_EQ(values.size(), 2 * (c.silenceBefore + c.soundFrames)) << c.name;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(values[i], i < 2 * c.silenceBefore ? 0 : 16383) << c.name << " value " << i;
    }
  }
}

// Packets with capture times land at them, whenever they are read.
TEST(MixNextBlock, SoundIsPlacedByItsCaptureTime) {
  struct Packet {
    MediaTime captured;
    std::size_t frames;
    bool reopenedBefore = false;  // the source's stream was opened again before it
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    MediaTime recordingTime;
    std::vector<std::pair<std::size_t, bool>> runs;  // frames, sounding
  };
  const Case cases[] = {
      {"in step", {{0, 480}, {10 * MS, 480}}, 30 * MS, {{960, true}}},
      {"lost packets leave silence in their place", {{0, 480}, {50 * MS, 480}}, 70 * MS,
       {{480, true}, {1920, false}, {480, true}}},
      {"a few ms off is left to the drift control", {{0, 480}, {12 * MS, 480}}, 30 * MS, {{960, true}}},
      {"sound captured before the recording began is dropped", {{-100 * MS, 9600}}, 110 * MS, {{4800, true}}},
      {"read long after it was captured: still at its time", {{0, 480}, {10 * MS, 48000}}, 1500 * MS,
       {{48480, true}}},
      {"a quiet start", {{2000 * MS, 480}}, 2020 * MS, {{96000, false}, {480, true}}},
      // A stream's first packet lands exactly, though within the limits left
      // to the drift control once the sound flows.
      {"the first packet, captured 8 ms before the origin", {{-8 * MS, 960}}, 30 * MS, {{576, true}}},
      {"the first packet, captured 5 ms after the origin", {{5 * MS, 480}}, 30 * MS, {{240, false}, {480, true}}},
      {"a reopened stream's first packet, 5 ms after the sound ends", {{0, 480}, {10 * MS, 480}, {25 * MS, 480, true}},
       50 * MS, {{960, true}, {240, false}, {480, true}}},
      {"a reopened stream's first packet, 5 ms before the sound ends", {{0, 480}, {10 * MS, 480}, {15 * MS, 480, true}},
       50 * MS, {{1200, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMediaBufferFactory buffers;
    AudioMixer mixer(buffers);
    for (const Packet& p : c.packets) {
      if (p.reopenedBefore) mixer.SourceRestarted(AudioSourceId::Loopback);
      Feed(mixer, AudioSourceId::Loopback, p.frames, 0.5f, p.captured);
    }
    const auto block = mixer.MixNextBlock(true, false, c.recordingTime);
    ASSERT_TRUE(block);
    const std::vector<std::int16_t> values = Values(*block);
    std::size_t at = 0;
    for (const auto& [frames, sounding] : c.runs) {
      for (std::size_t i = 0; i < 2 * frames; ++i, ++at) {
        ASSERT_LT(at, values.size());
        ASSERT_EQ(values[at], sounding ? 16383 : 0) << "value " << at;
      }
    }
    EXPECT_EQ(at, values.size());
  }
}

TEST(MixNextBlock, AQuietSourceCountsAsSilenceUpTo100msOrASecondAfterItsLastSound) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  // Nothing playing: silence is written, 100 ms behind.
  auto block = mixer.MixNextBlock(true, false, 1000 * MS);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->sampleTime, 0);
  EXPECT_EQ(block->duration, 900 * MS);
  EXPECT_EQ(Values(*block), std::vector<std::int16_t>(2 * 43200, 0));

  // Both open, the microphone speaking, the loopback holding a remainder
  // too small for a block and then silent: it may be between two bursts, so
  // the microphone is held back, for a second at most.
  AudioMixer both(buffers);
  Feed(both, AudioSourceId::Loopback, 250, 0.25f, 0);
  Feed(both, AudioSourceId::Microphone, 250, 0.5f, 0);
  EXPECT_FALSE(both.MixNextBlock(true, true, 5 * MS));
  Feed(both, AudioSourceId::Microphone, 27595, 0.5f, MediaTime{250} * 10000000 / 48000);
  Feed(both, AudioSourceId::Microphone, 27595, 0.5f, MediaTime{27845} * 10000000 / 48000);
  EXPECT_FALSE(both.MixNextBlock(true, true, 1000 * MS));
  block = both.MixNextBlock(true, true, 1155 * MS);
  ASSERT_TRUE(block);
  const std::vector<std::int16_t> values = Values(*block);
  ASSERT_EQ(values.size(), 2u * 50640);  // quiet for over a second: up to 100 ms before 1155 ms
  EXPECT_EQ(values[0], 24575);           // the loopback's remainder is mixed in
  EXPECT_EQ(values[2 * 250], 16383);     // then it counts as silence
  EXPECT_EQ(both.Accumulator(AudioSourceId::Microphone).Frames(), 55440u - 50640u);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// All final blocks at recordingEnd, in order, and the values they hold.
std::vector<std::int16_t> FinalValues(AudioMixer& mixer, bool loopbackOpen, bool microphoneOpen, MediaTime end,
                                      std::vector<AudioBlock>* blocks = nullptr) {
  std::vector<std::int16_t> all;
  for (int i = 0; i < 100; ++i) {
    std::optional<AudioBlock> block = mixer.MixFinalBlock(loopbackOpen, microphoneOpen, end);
    if (!block) return all;
    const std::vector<std::int16_t> values = Values(*block);
    all.insert(all.end(), values.begin(), values.end());
    if (blocks) blocks->push_back(std::move(*block));
  }
  ADD_FAILURE() << "MixFinalBlock never ran out";
  return all;
}

// At Stop the sound reaches the end of the video whatever the sources did:
// held sound is written, a source that held less (or nothing, or was never
// open) counts as silence up to the end, and nothing is written past it.
TEST(MixFinalBlock, TheSoundReachesTheEndWithQuietSourcesAsSilence) {
  struct Case {
    const char* what;
    bool loopbackOpen;
    bool microphoneOpen;
    std::size_t loopbackFrames;
    std::size_t microphoneFrames;
    std::int32_t microphoneRate;
    // Frames of the 4800 written that carry sound: every one delivered.
    std::size_t soundingAtLeast;
    std::size_t soundingAtMost;
  };
  const Case cases[] = {
      {"nothing delivered", true, true, 0, 0, 48000, 0, 0},
      {"the microphone spoke, the loopback was quiet", true, true, 0, 2400, 48000, 2400, 2400},
      {"both, less than the end", true, true, 1200, 2400, 48000, 2400, 2400},
      {"microphone only, shorter than a block", false, true, 0, 300, 48000, 300, 300},
      {"the loopback never opened", false, true, 0, 4800, 48000, 4800, 4800},
      // 100 ms at 44.1 kHz: what the resampler still holds at Stop is let out,
      // not written as silence.
      {"a 44.1 kHz microphone", false, true, 0, 4410, 44100, 4798, 4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMediaBufferFactory buffers;
    AudioMixer mixer(buffers);
    if (c.loopbackFrames) Feed(mixer, AudioSourceId::Loopback, c.loopbackFrames, 0.25f);
    if (c.microphoneFrames) {
      Feed(mixer, AudioSourceId::Microphone, c.microphoneFrames, 0.5f, std::nullopt, c.microphoneRate);
    }
    std::vector<AudioBlock> blocks;
    const std::vector<std::int16_t> values =
        FinalValues(mixer, c.loopbackOpen, c.microphoneOpen, 100 * MS, &blocks);
    EXPECT_EQ(mixer.Clock().FramesWritten(), 4800);
    ASSERT_EQ(values.size(), 9600u);
    MediaTime next = 0;
    for (const AudioBlock& block : blocks) {
      EXPECT_EQ(block.sampleTime, next);
      next = block.sampleTime + block.duration;
    }
    // Every frame delivered is in the file, the rest is silence.
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < values.size(); i += 2) sounding += values[i] != 0 ? 1 : 0;
    EXPECT_GE(sounding, c.soundingAtLeast);
    EXPECT_LE(sounding, c.soundingAtMost);
    EXPECT_FALSE(mixer.MixFinalBlock(c.loopbackOpen, c.microphoneOpen, 100 * MS));
  }
}

// Far behind (a first image that came late), the rest comes in bounded
// blocks: the first as any pass's catch-up, then up to 10 s each.
TEST(MixFinalBlock, ALongStretchComesInBoundedBlocks) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  std::vector<AudioBlock> blocks;
  FinalValues(mixer, true, true, 25'000 * MS, &blocks);
  ASSERT_GE(blocks.size(), 3u);
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i].duration, 10'000 * MS);
  EXPECT_EQ(blocks.back().sampleTime + blocks.back().duration, 25'000 * MS);
}

TEST(MixFinalBlock, NothingOnceTheClockHasReachedTheEnd) {
  MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  Feed(mixer, AudioSourceId::Microphone, 4800, 0.5f);
  ASSERT_TRUE(mixer.MixNextBlock(false, true, 110 * MS));
  EXPECT_EQ(mixer.Clock().FramesWritten(), 4800);
  EXPECT_FALSE(mixer.MixFinalBlock(false, true, 100 * MS));
  EXPECT_EQ(mixer.Clock().FramesWritten(), 4800);
}

}  // namespace
}  // namespace vantrel
