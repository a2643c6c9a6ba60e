#include "capture/audio/audio_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_audio_endpoint_api.h"

namespace vantrel {
namespace {

using testing::FakeAudioEndpointApi;
using testing::FakePacket;
using testing::SUBFORMAT_FLOAT;
using testing::SUBFORMAT_PCM;
using testing::WaveFormatBytes;
using Log = std::vector<std::string>;

struct AppendedPacket {
  PacketFormat format;
  const std::uint8_t* data;
  std::uint32_t frames;
  std::uint32_t flags;
  std::optional<MediaTime> captureTime;
};

class RecordingSink final : public PacketSink {
 public:
  void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames,
                    std::uint32_t flags, std::optional<MediaTime> captureTime) override {
    packets.push_back({format, data, frames, flags, captureTime});
  }
  std::vector<AppendedPacket> packets;
};

// Counter time as recording time, except for one pause from pauseStart to
// pauseEnd, during which the recording clock stands still.
class PausedClock final : public RecordingClock {
 public:
  MediaTime pauseStart = INT64_MAX / 4;
  MediaTime pauseEnd = INT64_MAX / 4;
  MediaTime RecordingTimeAt(MediaTime t) const override {
    if (t < pauseStart) return t;
    if (t < pauseEnd) return pauseStart;
    return t - (pauseEnd - pauseStart);
  }
};
const PausedClock CLOCK;

Log Since(const Log& log, std::size_t from) {
  return Log(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
}

void ExpectFreshFormat(const PacketFormat& f) {
  EXPECT_FALSE(f.isFloat);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.sampleRate, 48000);
}

TEST(AudioSourceOpen, MicrophoneOpensTheCommunicationsEndpointAndOptsOutOfDucking) {
  FakeAudioEndpointApi api;
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));

  // The default communications device is opened again by its identifier, and
  // the stream says it is no call before it is initialized.
  EXPECT_EQ(api.log, (Log{"CoCreateInstance", "GetDefaultAudioEndpoint(capture:2)", "capture:GetId",
                          "GetDevice(capture:)", "capture:Release endpoint", "Release enumerator",
                          "capture:Activate", "capture:GetMixFormat", "capture:QueryInterface(IAudioClient2)",
                          "capture:SetClientProperties(0)", "capture:Release audioClient2",
                          "capture:Initialize(shared,0,10000000,0)",
                          "capture:GetService(IAudioCaptureClient)",
                          "capture:GetService(IAudioClientDuckingControl)",
                          "capture:SetDuckingOptionsForCurrentStream(1)",
                          "capture:Release duckingControl", "capture:Start"}));
  EXPECT_TRUE(mic.started);
  EXPECT_TRUE(mic.endpoint && mic.audioClient && mic.captureClient && mic.mixFormat);
  // The stream is initialized with the endpoint's own format memory.
  EXPECT_EQ(api.capture.initializedWith, mic.mixFormat->Bytes());
  EXPECT_TRUE(mic.format.isFloat);
  EXPECT_EQ(mic.format.bitsPerSample, 32);
  EXPECT_EQ(mic.format.channels, 2);
  EXPECT_EQ(mic.format.sampleRate, 44100);
  CloseSource(mic);
}

TEST(AudioSourceOpen, LoopbackOpensTheConsolePlaybackEndpointInLoopbackModeWithoutDuckingCalls) {
  FakeAudioEndpointApi api;
  AudioSource loopback;
  ASSERT_TRUE(OpenLoopback(loopback, api));

  EXPECT_EQ(api.log, (Log{"CoCreateInstance", "GetDefaultAudioEndpoint(render:0)", "render:GetId",
                          "Release enumerator", "render:Activate", "render:GetMixFormat",
                          "render:Initialize(shared,131072,10000000,0)",
                          "render:GetService(IAudioCaptureClient)", "render:Start"}));
  EXPECT_TRUE(loopback.started);
  EXPECT_EQ(loopback.format.sampleRate, 48000);
  EXPECT_EQ(loopback.deviceId, api.render.id);
  CloseSource(loopback);
}

// Where the platform has no ducking control, or refuses the option, the
// microphone still opens.
TEST(AudioSourceOpen, MicrophoneOpensWhereDuckingCannotBeChanged) {
  struct Case {
    const char* name;
    HResult getDucking;
    HResult setDucking;
    Log duckingCalls;
  };
  const Case cases[] = {
      {"no ducking service", HR_E_NOINTERFACE, HR_OK,
       {"capture:GetService(IAudioClientDuckingControl)"}},
      {"option refused", HR_OK, HR_E_FAIL,
       {"capture:GetService(IAudioClientDuckingControl)",
        "capture:SetDuckingOptionsForCurrentStream(1)", "capture:Release duckingControl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioEndpointApi api;
    api.capture.getDuckingControl = c.getDucking;
    api.capture.setDucking = c.setDucking;
    AudioSource mic;
    EXPECT_TRUE(OpenMicrophone(mic, api));
    Log expected = {"capture:GetService(IAudioCaptureClient)"};
    expected.insert(expected.end(), c.duckingCalls.begin(), c.duckingCalls.end());
    expected.push_back("capture:Start");
    const auto from = std::find(api.log.begin(), api.log.end(), "capture:GetService(IAudioCaptureClient)");
    EXPECT_EQ(Log(from, api.log.end()), expected);
    CloseSource(mic);
  }
}

// Each failing step: the open returns false at once, keeps what it obtained,
// and CloseSource gives that back in order without stopping the stream.
TEST(AudioSourceOpen, FailedStepKeepsWhatWasObtainedUntilClose) {
  struct Case {
    const char* name;
    void (*arrange)(FakeAudioEndpointApi&);
    Log lastCalls;  // the tail of the open's log
    bool endpoint, audioClient, captureClient, mixFormat;
    bool formatFilled;
    Log closeLog;
  };
  const Case cases[] = {
      {"enumerator not created", [](FakeAudioEndpointApi& a) { a.createEnumerator = HR_E_FAIL; },
       {"CoCreateInstance"}, false, false, false, false, false, {}},
      {"default endpoint fails",
       [](FakeAudioEndpointApi& a) { a.capture.getDefaultEndpoint = HR_E_FAIL; },
       {"GetDefaultAudioEndpoint(capture:2)", "Release enumerator"}, false, false, false, false,
       false, {}},
      {"no microphone", [](FakeAudioEndpointApi& a) { a.capture.present = false; },
       {"GetDefaultAudioEndpoint(capture:2)", "Release enumerator"}, false, false, false, false,
       false, {}},
      {"activate fails",
       [](FakeAudioEndpointApi& a) { a.capture.activate = HR_AUDCLNT_E_DEVICE_INVALIDATED; },
       {"capture:Activate"}, true, false, false, false, false, {"capture:Release endpoint"}},
      {"mix format fails", [](FakeAudioEndpointApi& a) { a.capture.getMixFormat = HR_E_FAIL; },
       {"capture:GetMixFormat"}, true, true, false, false, false,
       {"capture:Release audioClient", "capture:Release endpoint"}},
      {"initialize fails", [](FakeAudioEndpointApi& a) { a.capture.initialize = HR_E_INVALIDARG; },
       {"capture:Initialize(shared,0,10000000,0)"}, true, true, false, true, true,
       {"capture:Release audioClient", "capture:Release endpoint", "capture:CoTaskMemFree"}},
      {"capture client fails",
       [](FakeAudioEndpointApi& a) {
         a.capture.getCaptureClient = HR_AUDCLNT_E_WRONG_ENDPOINT_TYPE;
       },
       {"capture:GetService(IAudioCaptureClient)"}, true, true, false, true, true,
       {"capture:Release audioClient", "capture:Release endpoint", "capture:CoTaskMemFree"}},
      {"start fails", [](FakeAudioEndpointApi& a) { a.capture.start = HR_E_FAIL; },
       {"capture:Start"}, true, true, true, true, true,
       {"capture:Release captureClient", "capture:Release audioClient", "capture:Release endpoint",
        "capture:CoTaskMemFree"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioEndpointApi api;
    api.capture.mixFormat = WaveFormatBytes(0xFFFE, 6, 96000, 24, SUBFORMAT_PCM);
    c.arrange(api);
    AudioSource mic;
    EXPECT_FALSE(OpenMicrophone(mic, api));

    ASSERT_GE(api.log.size(), c.lastCalls.size());
    EXPECT_EQ(Since(api.log, api.log.size() - c.lastCalls.size()), c.lastCalls);
    EXPECT_FALSE(mic.started);
    EXPECT_EQ(static_cast<bool>(mic.endpoint), c.endpoint);
    EXPECT_EQ(static_cast<bool>(mic.audioClient), c.audioClient);
    EXPECT_EQ(static_cast<bool>(mic.captureClient), c.captureClient);
    EXPECT_EQ(static_cast<bool>(mic.mixFormat), c.mixFormat);
    if (c.formatFilled) {
      EXPECT_EQ(mic.format.channels, 6);
      EXPECT_EQ(mic.format.sampleRate, 96000);
      EXPECT_EQ(mic.format.bitsPerSample, 24);
      EXPECT_FALSE(mic.format.isFloat);
    } else {
      ExpectFreshFormat(mic.format);
    }

    // A failed source is never read.
    RecordingSink sink;
    const std::size_t beforeRead = api.log.size();
    ReadPendingPackets(mic, sink, CLOCK);
    DrainAndDiscard(mic);
    EXPECT_EQ(api.log.size(), beforeRead);

    const std::size_t beforeClose = api.log.size();
    CloseSource(mic);
    EXPECT_EQ(Since(api.log, beforeClose), c.closeLog);
    EXPECT_FALSE(mic.endpoint || mic.audioClient || mic.captureClient || mic.mixFormat);
    EXPECT_EQ(mic.format.channels, c.formatFilled ? 6 : 2);  // fields stay as they were
  }
}

TEST(AudioSourceOpen, FloatTestReadsTheTagAndTheWholeExtensibleSubFormat) {
  std::vector<std::uint8_t> almostFloat = SUBFORMAT_FLOAT;
  almostFloat[15] ^= 0x01;  // differs only in the last byte
  std::vector<std::uint8_t> tooShort = WaveFormatBytes(0xFFFE, 2, 48000, 32, SUBFORMAT_FLOAT);
  tooShort.resize(30);
  tooShort[16] = 12;  // cbSize says the SubFormat is missing

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool isFloat;
    std::int32_t bits, channels, rate;
  };
  const Case cases[] = {
      {"extensible float", WaveFormatBytes(0xFFFE, 2, 44100, 32, SUBFORMAT_FLOAT), true, 32, 2,
       44100},
      {"extensible integer", WaveFormatBytes(0xFFFE, 2, 48000, 32, SUBFORMAT_PCM), false, 32, 2,
       48000},
      {"extensible, last GUID byte off", WaveFormatBytes(0xFFFE, 2, 48000, 32, almostFloat), false,
       32, 2, 48000},
      {"plain IEEE float tag", WaveFormatBytes(3, 1, 22050, 32), true, 32, 1, 22050},
      {"plain PCM tag", WaveFormatBytes(1, 8, 192000, 16), false, 16, 8, 192000},
      {"extensible without room for a SubFormat", tooShort, false, 32, 2, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioEndpointApi api;
    api.capture.mixFormat = c.bytes;
    AudioSource mic;
    ASSERT_TRUE(OpenMicrophone(mic, api));
    EXPECT_EQ(mic.format.isFloat, c.isFloat);
    EXPECT_EQ(mic.format.bitsPerSample, c.bits);
    EXPECT_EQ(mic.format.channels, c.channels);
    EXPECT_EQ(mic.format.sampleRate, c.rate);
    CloseSource(mic);
  }
}

class AudioSourceReading : public ::testing::Test {
 protected:
  void SetUp() override {
    api.capture.packets = {
        {3, 0, std::vector<std::uint8_t>(24, 0x11), {}},
        {0, 0, {}, 1},  // announced, then handed out empty
        {2, PACKET_FLAG_SILENT, std::vector<std::uint8_t>(16, 0x22), {}},
    };
    ASSERT_TRUE(OpenMicrophone(mic, api));
    opened = api.log.size();
  }
  void TearDown() override { CloseSource(mic); }

  FakeAudioEndpointApi api;
  AudioSource mic;
  std::size_t opened = 0;
};

TEST_F(AudioSourceReading, EveryPendingPacketWithFramesReachesTheSinkAndEveryPacketIsGivenBack) {
  const std::uint8_t* first = api.capture.packets[0].bytes.data();
  const std::uint8_t* third = api.capture.packets[2].bytes.data();
  RecordingSink sink;
  ReadPendingPackets(mic, sink, CLOCK);

  EXPECT_EQ(Since(api.log, opened),
            (Log{"capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(3)",
                 "capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(0)",
                 "capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(2)",
                 "capture:GetNextPacketSize"}));
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0].data, first);
  EXPECT_EQ(sink.packets[0].frames, 3u);
  EXPECT_EQ(sink.packets[0].flags, 0u);
  EXPECT_EQ(sink.packets[1].data, third);
  EXPECT_EQ(sink.packets[1].frames, 2u);
  EXPECT_EQ(sink.packets[1].flags, PACKET_FLAG_SILENT);
  for (const AppendedPacket& p : sink.packets) {
    EXPECT_TRUE(p.format.isFloat);
    EXPECT_EQ(p.format.bitsPerSample, 32);
    EXPECT_EQ(p.format.channels, 2);
    EXPECT_EQ(p.format.sampleRate, 44100);
  }
}

TEST_F(AudioSourceReading, DrainingConsumesEveryPendingPacketAndHandsNothingOn) {
  DrainAndDiscard(mic);
  EXPECT_EQ(Since(api.log, opened),
            (Log{"capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(3)",
                 "capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(0)",
                 "capture:GetNextPacketSize", "capture:GetBuffer", "capture:ReleaseBuffer(2)",
                 "capture:GetNextPacketSize"}));
  EXPECT_TRUE(api.capture.packets.empty());

  // Nothing captured during the pause is left for the next reading pass.
  RecordingSink sink;
  ReadPendingPackets(mic, sink, CLOCK);
  EXPECT_TRUE(sink.packets.empty());
}

// A failing call ends the source's reading for this pass only; the next pass
// starts again with GetNextPacketSize and takes what is still pending.
TEST_F(AudioSourceReading, FailingCallEndsOnlyThisPass) {
  struct Case {
    const char* name;
    int failNextPacketSize, failGetBuffer;
    std::vector<std::uint32_t> firstPass, secondPass;
  };
  const Case cases[] = {
      {"first GetNextPacketSize", 1, 0, {}, {3, 2}},
      {"second GetNextPacketSize", 2, 0, {3}, {2}},
      {"first GetBuffer", 0, 1, {}, {3, 2}},
      {"third GetBuffer", 0, 3, {3}, {2}},
  };
  const auto packets = api.capture.packets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.capture.packets = packets;
    api.capture.nextPacketSizeCalls = 0;
    api.capture.getBufferCalls = 0;
    api.capture.failNextPacketSizeCall = c.failNextPacketSize;
    api.capture.failGetBufferCall = c.failGetBuffer;
    RecordingSink first;
    RecordingSink second;
    ReadPendingPackets(mic, first, CLOCK);
    ReadPendingPackets(mic, second, CLOCK);
    std::vector<std::uint32_t> firstFrames, secondFrames;
    for (const AppendedPacket& p : first.packets) firstFrames.push_back(p.frames);
    for (const AppendedPacket& p : second.packets) secondFrames.push_back(p.frames);
    EXPECT_EQ(firstFrames, c.firstPass);
    EXPECT_EQ(secondFrames, c.secondPass);
    EXPECT_TRUE(mic.started);
  }
}

TEST(AudioSourceClose, StopsThenReleasesInOrderAndIsHarmlessAgainOrOnAFreshRecord) {
  FakeAudioEndpointApi api;
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));
  const std::size_t opened = api.log.size();

  CloseSource(mic);
  EXPECT_EQ(Since(api.log, opened),
            (Log{"capture:Stop", "capture:Release captureClient", "capture:Release audioClient",
                 "capture:Release endpoint", "capture:CoTaskMemFree"}));
  EXPECT_FALSE(mic.started);
  EXPECT_EQ(mic.format.sampleRate, 44100);

  const std::size_t closed = api.log.size();
  CloseSource(mic);
  EXPECT_EQ(api.log.size(), closed);
  EXPECT_FALSE(mic.started);

  AudioSource fresh;
  CloseSource(fresh);
  EXPECT_EQ(api.log.size(), closed);
  EXPECT_FALSE(fresh.started);
  ExpectFreshFormat(fresh.format);

  // A closed source reads nothing.
  RecordingSink sink;
  ReadPendingPackets(mic, sink, CLOCK);
  DrainAndDiscard(mic);
  EXPECT_EQ(api.log.size(), closed);
}

// Where the identifier or the device by identifier cannot be had, the role's
// own device is recorded; where IAudioClient2 is missing or refuses the
// category, the stream opens all the same.
TEST(AudioSourceOpen, MicrophoneFallsBackStepByStepAndStillOpens) {
  struct Case {
    const char* name;
    void (*arrange)(FakeAudioEndpointApi&);
    Log present;
    Log absent;
  };
  const Case cases[] = {
      {"no identifier", [](FakeAudioEndpointApi& a) { a.capture.getId = HR_E_FAIL; }, {"capture:GetId"},
       {"GetDevice(capture:)"}},
      {"no device by identifier", [](FakeAudioEndpointApi& a) { a.capture.getDevice = HR_E_NOTFOUND; },
       {"GetDevice(capture:)"}, {"capture:Release endpoint"}},
      {"no IAudioClient2", [](FakeAudioEndpointApi& a) { a.capture.getAudioClient2 = HR_E_NOINTERFACE; },
       {"capture:QueryInterface(IAudioClient2)"}, {"capture:SetClientProperties(0)"}},
      {"category refused", [](FakeAudioEndpointApi& a) { a.capture.setClientProperties = HR_E_INVALIDARG; },
       {"capture:SetClientProperties(0)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioEndpointApi api;
    c.arrange(api);
    AudioSource mic;
    EXPECT_TRUE(OpenMicrophone(mic, api));
    for (const std::string& call : c.present) EXPECT_NE(std::find(api.log.begin(), api.log.end(), call), api.log.end()) << call;
    // Before the stream is made, nothing of the role's object is released.
    const auto activate = std::find(api.log.begin(), api.log.end(), "capture:Activate");
    for (const std::string& call : c.absent) EXPECT_EQ(std::find(api.log.begin(), activate, call), activate) << call;
    EXPECT_EQ(api.log.back(), "capture:Start");
    CloseSource(mic);
  }
}

// Reading hands each packet's capture time on: the QPC position mapped by the
// recording clock. Of a packet captured partly during a pause (the clock
// stands still there) only the frames after the pause go on, with the time
// of the first of them.
TEST(AudioSourcePackets, CaptureTimesComeFromTheQpcPositionAndPausedFramesAreLeftOut) {
  FakeAudioEndpointApi api;  // the microphone: 44.1 kHz float stereo
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));
  PausedClock clock;
  clock.pauseStart = 20'000'000;  // 2 s
  clock.pauseEnd = 50'000'000;    // 5 s
  auto packet = [](std::uint64_t qpc, std::uint32_t flags) {
    FakePacket p{441, flags, std::vector<std::uint8_t>(441 * 8, 0), {}, qpc};
    return p;
  };
  api.capture.packets = {packet(10'000'000, 0), packet(30'000'000, 0), packet(49'960'000, 0),
                         packet(60'000'000, PACKET_FLAG_TIMESTAMP_ERROR), packet(0, 0)};
  RecordingSink sink;
  EXPECT_EQ(ReadPendingPackets(mic, sink, clock), HR_OK);
  ASSERT_EQ(sink.packets.size(), 4u);
  EXPECT_EQ(sink.packets[0].captureTime, MediaTime{10'000'000});
  EXPECT_EQ(sink.packets[0].frames, 441u);
  // The packet wholly inside the pause is gone; the one ending 6 ms after it
  // keeps those 6 ms: 264 frames, from the resume on.
  EXPECT_EQ(sink.packets[1].frames, 264u);
  EXPECT_NEAR(static_cast<double>(*sink.packets[1].captureTime), 20'000'000.0 + 60'000.0 - 264.0 / 44100 * 1e7, 1.0);
  EXPECT_FALSE(sink.packets[2].captureTime) << "an uncertain time is no time";
  EXPECT_FALSE(sink.packets[3].captureTime) << "no position given";
  CloseSource(mic);
}

// A capture time is judged against the instant its own packet was read. A
// read that takes a while (the worker preempted, the other source read first)
// meets packets captured after it began: their times are the device's own and
// stay, where one instant taken before the read would have judged five of
// them impossible and put the stream on read times for good. A time later
// than its read, or older than the endpoint buffer and 100 ms, is not kept.
TEST(AudioSourcePackets, EachCaptureTimeIsJudgedAgainstTheInstantItsPacketWasRead) {
  FakeAudioEndpointApi api;
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));
  // Read instants 2 ms after each packet's capture, 10 ms apart.
  class SlowRead final : public CounterClock {
   public:
    MediaTime Now() const override { return next_ += 100'000; }

   private:
    mutable MediaTime next_ = 20'000'000 - 80'000;
  };
  auto packet = [](std::uint64_t qpc) { return FakePacket{441, 0, std::vector<std::uint8_t>(441 * 8, 0), {}, qpc}; };
  for (int i = 0; i < 6; ++i) api.capture.packets.push_back(packet(20'000'000 + i * 100'000));
  // Then one stamped 8 ms after its read, one older than the endpoint buffer
  // and the slack at its read, and two with one time (a clock that stands
  // still): the first of them is possible, the second not.
  api.capture.packets.push_back(packet(20'000'000 + 7 * 100'000));
  api.capture.packets.push_back(packet(20'000'000 + 7 * 100'000 - ENDPOINT_BUFFER_DURATION - CAPTURE_TIME_SLACK - 1));
  api.capture.packets.push_back(packet(20'000'000 + 8 * 100'000));
  api.capture.packets.push_back(packet(20'000'000 + 8 * 100'000));
  RecordingSink sink;
  const SlowRead reads;
  EXPECT_EQ(ReadPendingPackets(mic, sink, CLOCK, &reads), HR_OK);
  ASSERT_EQ(sink.packets.size(), 10u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sink.packets[i].captureTime, MediaTime{20'000'000 + i * 100'000}) << i;
  EXPECT_FALSE(sink.packets[6].captureTime) << "captured after it was read";
  EXPECT_FALSE(sink.packets[7].captureTime) << "older than the endpoint buffer can hold";
  EXPECT_EQ(sink.packets[8].captureTime, MediaTime{20'000'000 + 8 * 100'000});
  EXPECT_FALSE(sink.packets[9].captureTime) << "the same time as the packet before";
  EXPECT_FALSE(mic.readTimeOnly);
  CloseSource(mic);
}

// WASAPI's pairing: a GetBuffer while a packet is held, or a ReleaseBuffer
// with none held, fails with AUDCLNT_E_OUT_OF_ORDER; a reader that forgot to
// give a packet back fails at once instead of reading it again forever.
TEST(AudioSourcePackets, TheFakeKeepsGetBufferAndReleaseBufferPaired) {
  FakeAudioEndpointApi api;
  AudioSource mic;
  ASSERT_TRUE(OpenMicrophone(mic, api));
  api.capture.packets = {FakePacket{3, 0, std::vector<std::uint8_t>(24, 0), {}, 0},
                         FakePacket{2, 0, std::vector<std::uint8_t>(16, 0), {}, 0}};
  AudioCaptureClient& reader = *mic.captureClient;
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0, flags = 0;
  std::uint64_t qpc = 0;
  EXPECT_EQ(reader.ReleaseBuffer(0), HR_AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(reader.GetBuffer(data, frames, flags, qpc), HR_OK);
  EXPECT_EQ(reader.GetBuffer(data, frames, flags, qpc), HR_AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(reader.ReleaseBuffer(2), testing::HR_AUDCLNT_E_INVALID_SIZE);
  EXPECT_EQ(reader.ReleaseBuffer(0), HR_OK);  // nothing read: the packet stays
  EXPECT_EQ(reader.GetBuffer(data, frames, flags, qpc), HR_OK);
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(reader.ReleaseBuffer(3), HR_OK);
  EXPECT_EQ(reader.ReleaseBuffer(3), HR_AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(api.capture.packets.size(), 1u);
  CloseSource(mic);
}

}  // namespace
}  // namespace vantrel
