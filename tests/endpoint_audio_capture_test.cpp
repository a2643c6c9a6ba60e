#include "capture/audio/endpoint_audio_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/counter_time_clock.h"
#include "tests/support/fake_audio_endpoint_api.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

// Capture instants taken as they come: these tests place nothing by them
// (their packets carry none), so the read instant does not matter either.
const testing::CounterTimeClock CLOCK;
const testing::FixedCounterClock READ_AT{0};

using testing::FakeAudioEndpointApi;
using testing::FakePacket;
using testing::MemoryMediaBufferFactory;
using Log = std::vector<std::string>;

// A packet of frames stereo float frames, every sample equal to value.
FakePacket FloatPacket(std::uint32_t frames, float value) {
  FakePacket packet;
  packet.frames = frames;
  packet.bytes.resize(frames * 2u * sizeof(float));
  for (std::size_t i = 0; i < frames * 2u; ++i) {
    std::memcpy(packet.bytes.data() + i * sizeof(float), &value, sizeof(float));
  }
  return packet;
}

class EndpointAudioCaptureTest : public ::testing::Test {
 protected:
  EndpointAudioCaptureTest() {
    fake.render.mixFormat =
        testing::WaveFormatBytes(0xFFFE, 2, 48000, 32, testing::SUBFORMAT_FLOAT);
    fake.capture.mixFormat =
        testing::WaveFormatBytes(0xFFFE, 2, 48000, 32, testing::SUBFORMAT_FLOAT);
    capture = std::make_unique<EndpointAudioCapture>(std::make_unique<testing::BorrowedApi>(fake), buffers);
  }

  std::size_t Held(AudioSourceId source) const {
    return capture->Mixer().Accumulator(source).Size();
  }

  MemoryMediaBufferFactory buffers;
  FakeAudioEndpointApi fake;
  std::unique_ptr<EndpointAudioCapture> capture;
};

TEST_F(EndpointAudioCaptureTest, EachSourceReadsItsOwnEndpointIntoItsOwnAccumulator) {
  ASSERT_TRUE(capture->OpenLoopback());
  ASSERT_TRUE(capture->OpenMicrophone());
  fake.render.packets = {FloatPacket(480, 0.25f)};
  fake.capture.packets = {FloatPacket(240, -0.5f), FloatPacket(240, -0.5f)};

  capture->ReadPendingPackets(AudioSourceId::Loopback, CLOCK, READ_AT);
  EXPECT_EQ(Held(AudioSourceId::Loopback), 960u);
  EXPECT_EQ(Held(AudioSourceId::Microphone), 0u);
  EXPECT_EQ(capture->Mixer().Accumulator(AudioSourceId::Loopback)[0], 0.25f);

  capture->ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
  EXPECT_EQ(Held(AudioSourceId::Microphone), 960u);
  EXPECT_EQ(capture->Mixer().Accumulator(AudioSourceId::Microphone)[0], -0.5f);
  EXPECT_TRUE(fake.render.packets.empty());
  EXPECT_TRUE(fake.capture.packets.empty());
}

// A paused pass throws away what was captured during the pause and leaves
// what the accumulators held before it.
TEST_F(EndpointAudioCaptureTest, PausedPassConsumesEveryPacketAndKeepsTheAccumulators) {
  ASSERT_TRUE(capture->OpenLoopback());
  ASSERT_TRUE(capture->OpenMicrophone());
  fake.render.packets = {FloatPacket(480, 0.25f)};
  fake.capture.packets = {FloatPacket(480, 0.5f)};
  capture->ReadPendingPackets(AudioSourceId::Loopback, CLOCK, READ_AT);
  capture->ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);

  fake.render.packets = {FloatPacket(100, 0.9f), FloatPacket(100, 0.9f)};
  fake.capture.packets = {FloatPacket(300, 0.9f)};
  capture->DrainAndDiscard(AudioSourceId::Loopback);
  capture->DrainAndDiscard(AudioSourceId::Microphone);

  EXPECT_TRUE(fake.render.packets.empty());
  EXPECT_TRUE(fake.capture.packets.empty());
  const SampleAccumulator& loopback = capture->Mixer().Accumulator(AudioSourceId::Loopback);
  const SampleAccumulator& microphone = capture->Mixer().Accumulator(AudioSourceId::Microphone);
  ASSERT_EQ(loopback.Size(), 960u);
  ASSERT_EQ(microphone.Size(), 960u);
  EXPECT_EQ(loopback[959], 0.25f);
  EXPECT_EQ(microphone[959], 0.5f);
}

// From an endpoint packet to a block of 16-bit PCM: the microphone's packets
// reach the mixer that MixNextBlock asks.
TEST_F(EndpointAudioCaptureTest, PacketsReadReachTheMixedBlock) {
  ASSERT_TRUE(capture->OpenMicrophone());
  fake.capture.packets = {FloatPacket(480, 0.5f), FloatPacket(480, 0.5f)};
  capture->ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);

  // 960 frames delivered, and the recording is 960 frames (20 ms) in.
  std::optional<AudioBlock> block = capture->MixNextBlock(200000);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->sampleTime, 0);
  EXPECT_EQ(block->duration, 200000);
  const testing::MemoryMediaBuffer& memory = testing::AsMemory(*block->buffer);
  ASSERT_EQ(memory.currentLength, 1920u * 2u);
  std::vector<std::int16_t> values(1920);
  std::memcpy(values.data(), memory.Bytes().data(), 1920u * 2u);
  EXPECT_EQ(values, std::vector<std::int16_t>(1920, 16383));  // 0.5 x 32767, truncated
}

// Sound captured in the last moments of a pause is still pending when the
// recording resumes; the drain tells the mixer so, and none of it is written.
TEST_F(EndpointAudioCaptureTest, SoundFromTheEndOfAPauseNeverReachesTheFile) {
  ASSERT_TRUE(capture->OpenMicrophone());
  constexpr MediaTime PASS = 330000;  // one 33 ms worker pass
  MediaTime t = PASS;
  fake.capture.packets = {FloatPacket(1584, 0.5f)};
  capture->ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
  ASSERT_TRUE(capture->MixNextBlock(t).has_value());

  // Paused passes drop what is pending; the packet that arrives after the
  // last of them was captured during the pause.
  capture->DrainAndDiscard(AudioSourceId::Microphone);
  fake.capture.packets = {FloatPacket(1584, 0.9f)};

  std::vector<std::int16_t> written;
  for (int pass = 0; pass < 40; ++pass) {
    t += PASS;  // the recording time leaves the pause out
    capture->ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
    if (std::optional<AudioBlock> block = capture->MixNextBlock(t)) {
      const testing::MemoryMediaBuffer& memory = testing::AsMemory(*block->buffer);
      const std::size_t count = memory.currentLength / 2u;
      const std::size_t at = written.size();
      written.resize(at + count);
      std::memcpy(written.data() + at, memory.Bytes().data(), count * 2u);
    }
  }
  ASSERT_FALSE(written.empty());  // the stream goes on, with silence
  for (std::int16_t value : written) ASSERT_NE(value, 29490);  // 0.9 x 32767, truncated
}

TEST_F(EndpointAudioCaptureTest, ClosingOneSourceLeavesTheOtherAndDestructionClosesTheRest) {
  ASSERT_TRUE(capture->OpenLoopback());
  ASSERT_TRUE(capture->OpenMicrophone());

  fake.log.clear();
  capture->CloseSource(AudioSourceId::Microphone);
  capture->CloseSource(AudioSourceId::Microphone);  // harmless a second time
  EXPECT_EQ(fake.log,
            (Log{"capture:Stop", "capture:Release captureClient", "capture:Release audioClient",
                 "capture:Release endpoint", "capture:CoTaskMemFree"}));
  EXPECT_TRUE(capture->Source(AudioSourceId::Loopback).started);

  // A capture object given up without CloseSource still stops and releases
  // what it holds.
  fake.log.clear();
  capture.reset();
  EXPECT_EQ(fake.log,
            (Log{"render:Stop", "render:Release captureClient", "render:Release audioClient",
                 "render:Release endpoint", "render:CoTaskMemFree", "Release enumerator"}));
}

constexpr MediaTime PASS = 330'000;  // one 33 ms worker pass

std::size_t Count(const Log& log, const std::string& entry) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

// Any lasting failure of a stream's reads loses it: it is opened again every
// 500 ms for the first 2 s, then every 5 s, and a loss of 2 s shows as a
// missing source until the source is back. Codes from IAudioCaptureClient::
// GetNextPacketSize and GetBuffer.
TEST(EndpointAudioCaptureRecovery, AnyFailingReadReopensTheSourceAndALongLossShowsAsMissing) {
  struct Case {
    const char* name;
    HResult code;
  };
  const Case cases[] = {
      {"device invalidated", HR_AUDCLNT_E_DEVICE_INVALIDATED},
      {"service not running", static_cast<HResult>(0x88890010u)},    // AUDCLNT_E_SERVICE_NOT_RUNNING
      {"resources invalidated", static_cast<HResult>(0x88890026u)},  // AUDCLNT_E_RESOURCES_INVALIDATED
      {"any other failure", HR_E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMediaBufferFactory buffers;
    FakeAudioEndpointApi fake;
    EndpointAudioCapture capture(std::make_unique<testing::BorrowedApi>(fake), buffers);
    ASSERT_TRUE(capture.OpenMicrophone());
    MediaTime t = 0;
    int attemptsInTwoSeconds = -1;
    bool missingEarly = false;
    bool missingLate = false;
    for (int pass = 0; pass < 300; ++pass, t += PASS) {  // about 10 s
      if (pass == 3) {
        fake.capture.InvalidateStreams(c.code);
        fake.capture.present = false;  // gone for 3 s
      }
      if (pass == 3 + 91) fake.capture.present = true;
      capture.ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
      capture.MixNextBlock(t);
      const int lostPasses = pass - 3;
      if (lostPasses == 59) {  // 1.95 s
        attemptsInTwoSeconds = capture.ReopenAttempts(AudioSourceId::Microphone);
        missingEarly = capture.IsSourceMissing(AudioSourceId::Microphone);
      }
      if (lostPasses == 64) missingLate = capture.IsSourceMissing(AudioSourceId::Microphone);  // 2.1 s
    }
    EXPECT_GE(attemptsInTwoSeconds, 3);
    EXPECT_LE(attemptsInTwoSeconds, 5);
    EXPECT_FALSE(missingEarly);
    EXPECT_TRUE(missingLate);
    // Back after 3 s: found at the next attempt, 5 s after the last.
    EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 1);
    EXPECT_FALSE(capture.IsSourceMissing(AudioSourceId::Microphone));
    EXPECT_EQ(fake.capture.activations, 2);
    EXPECT_EQ(Count(fake.log, "CoCreateInstance"), 1u) << "one enumerator serves the recording";
  }
}

// A device that is there but whose stream cannot be made, and each attempt
// holds the worker's pass for 100 ms (a Bluetooth headset still connecting):
// after one slow attempt the next comes only 5 s later, so the picture loses
// at most one frame in that time. Attempts that fail at once keep to 500 ms.
TEST(EndpointAudioCaptureRecovery, ASlowOpenIsTriedAgainOnlyAfterFiveSeconds) {
  // The counter moves on 100 ms with each stream activated.
  class ActivationCost final : public CounterClock {
   public:
    ActivationCost(const int& activations, MediaTime cost) : activations_(activations), cost_(cost) {}
    MediaTime Now() const override { return activations_ * cost_; }

   private:
    const int& activations_;
    MediaTime cost_;
  };
  for (const MediaTime cost : {MediaTime{0}, MediaTime{1'000'000}}) {
    SCOPED_TRACE(cost);
    MemoryMediaBufferFactory buffers;
    FakeAudioEndpointApi fake;
    EndpointAudioCapture capture(std::make_unique<testing::BorrowedApi>(fake), buffers);
    ASSERT_TRUE(capture.OpenMicrophone());
    const ActivationCost clock{fake.capture.activations, cost};
    MediaTime t = 0;
    int attemptsInTwoSeconds = 0;
    for (int pass = 0; pass < 303; ++pass, t += PASS) {  // 10 s lost
      if (pass == 3) {
        fake.capture.InvalidateStreams(HR_AUDCLNT_E_DEVICE_INVALIDATED);
        fake.capture.initialize = static_cast<HResult>(0x8889000Au);  // AUDCLNT_E_DEVICE_IN_USE
      }
      capture.ReadPendingPackets(AudioSourceId::Microphone, CLOCK, clock);
      capture.MixNextBlock(t);
      if (pass == 3 + 59) attemptsInTwoSeconds = capture.ReopenAttempts(AudioSourceId::Microphone);
    }
    const int attempts = capture.ReopenAttempts(AudioSourceId::Microphone);
    if (cost == 0) {
      EXPECT_GE(attemptsInTwoSeconds, 3);
    } else {
      // At the loss, 5 s and 10 s after it.
      EXPECT_EQ(attemptsInTwoSeconds, 1);
      EXPECT_GE(attempts, 2);
      EXPECT_LE(attempts, 3);
    }
    EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 0);
  }
}

// A single failing GetBuffer while the device is there: opened again on the
// next pass, never reported missing.
TEST(EndpointAudioCaptureRecovery, AFailedGetBufferReopensAtOnce) {
  MemoryMediaBufferFactory buffers;
  FakeAudioEndpointApi fake;
  EndpointAudioCapture capture(std::make_unique<testing::BorrowedApi>(fake), buffers);
  ASSERT_TRUE(capture.OpenMicrophone());
  fake.capture.packets = {FloatPacket(480, 0.5f)};
  fake.capture.failGetBufferCall = 1;
  capture.ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
  capture.MixNextBlock(PASS);
  EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 0);
  capture.ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
  EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 1);
  EXPECT_FALSE(capture.IsSourceMissing(AudioSourceId::Microphone));
}

// A new default microphone that cannot be opened (taken in exclusive mode)
// leaves the working one recording; it is tried again 5 s later, and swapped
// in once it opens. One enumerator serves every check and open, and goes
// with the last source closed.
TEST(EndpointAudioCaptureRecovery, ANewDefaultDeviceIsSwappedInOnlyOnceItRecords) {
  MemoryMediaBufferFactory buffers;
  FakeAudioEndpointApi fake;
  fake.capture.mixFormat = testing::WaveFormatBytes(0xFFFE, 2, 48000, 32, testing::SUBFORMAT_FLOAT);
  EndpointAudioCapture capture(std::make_unique<testing::BorrowedApi>(fake), buffers);
  ASSERT_TRUE(capture.OpenLoopback());
  ASSERT_TRUE(capture.OpenMicrophone());
  const std::u16string first = capture.Source(AudioSourceId::Microphone).deviceId;
  MediaTime t = 0;
  std::int64_t written = 0;
  auto pass = [&] {
    fake.capture.packets.push_back(FloatPacket(1584, 0.5f));
    fake.render.packets.push_back(FloatPacket(1584, 0.25f));
    capture.ReadPendingPackets(AudioSourceId::Loopback, CLOCK, READ_AT);
    capture.ReadPendingPackets(AudioSourceId::Microphone, CLOCK, READ_AT);
    t += PASS;
    if (std::optional<AudioBlock> block = capture.MixNextBlock(t)) {
      written += static_cast<std::int64_t>(testing::AsMemory(*block->buffer).currentLength);
    }
  };
  for (int i = 0; i < 10; ++i) pass();
  fake.capture.id = u"{0.0.1.00000000}.{headset}";
  fake.capture.initialize = static_cast<HResult>(0x8889000Au);  // AUDCLNT_E_DEVICE_IN_USE
  const std::size_t initializesBefore = Count(fake.log, "capture:Initialize(shared,0,10000000,0)");
  for (int i = 0; i < 120; ++i) pass();  // 4 s
  EXPECT_EQ(Count(fake.log, "capture:Initialize(shared,0,10000000,0)") - initializesBefore, 1u);
  EXPECT_EQ(capture.Source(AudioSourceId::Microphone).deviceId, first);
  EXPECT_TRUE(capture.Source(AudioSourceId::Microphone).started);
  EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 0);
  const std::int64_t writtenWhileRefused = written;
  for (int i = 0; i < 10; ++i) pass();
  EXPECT_GT(written, writtenWhileRefused) << "the old microphone goes on";

  fake.capture.initialize = HR_OK;
  for (int i = 0; i < 60; ++i) pass();  // 2 s
  EXPECT_EQ(capture.Source(AudioSourceId::Microphone).deviceId, u"{0.0.1.00000000}.{headset}");
  EXPECT_EQ(capture.Reopens(AudioSourceId::Microphone), 1);
  EXPECT_EQ(Count(fake.log, "CoCreateInstance"), 1u);

  capture.CloseSource(AudioSourceId::Loopback);
  EXPECT_EQ(Count(fake.log, "Release enumerator"), 0u);
  capture.CloseSource(AudioSourceId::Microphone);
  EXPECT_EQ(fake.log.back(), "Release enumerator");
}

}  // namespace
}  // namespace vantrel
