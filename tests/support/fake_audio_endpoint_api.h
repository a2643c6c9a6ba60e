#pragma once
// A scripted audio-endpoint port for the native tests of the audio sources.
//
// One script per data flow says what each call returns, which mix format the
// endpoint reports and which packets are pending; or, with a FakeCaptureDevice,
// a device on a simulated clock produces the packets. Every call and every
// release goes into one log, each entry prefixed with the flow of the object
// ("render:" or "capture:"), so tests can check orders across both sources.
//
// Rules of the platform it keeps (Microsoft documentation):
// - IAudioCaptureClient::GetBuffer: a GetBuffer while the previous packet is
//   still held, and IAudioCaptureClient::ReleaseBuffer without a held packet,
//   fail with AUDCLNT_E_OUT_OF_ORDER; ReleaseBuffer takes the packet's frame
//   count or 0 (the packet then stays pending), anything else fails with
//   AUDCLNT_E_INVALID_SIZE. pu64QPCPosition is the performance counter, in
//   100-ns units, at which the packet's first frame was recorded.
// - IAudioClient::Initialize: hnsBufferDuration is the capacity of the
//   endpoint buffer. Capturing a Stream / _AUDCLNT_BUFFERFLAGS: what the buffer
//   cannot hold because the client did not read in time is lost, and the next
//   packet carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY (the device model
//   below drops a packet that does not fit).
// - AUDCLNT_E_DEVICE_INVALIDATED from every stream call once the endpoint was
//   unplugged or reconfigured (IAudioCaptureClient::ReleaseBuffer, GetBuffer,
//   GetNextPacketSize return codes). "Recovering from an Invalid-Device
//   Error": the stream stays invalid; the client releases it and activates a
//   new one, which gets the endpoint's format of that moment. So the fake
//   keeps both per stream: InvalidateStreams fails the streams made so far,
//   never a later one, and each stream delivers in the format it was
//   initialized with.
// - IMMDeviceEnumerator::GetDevice fails with E_NOTFOUND for an identifier
//   no endpoint has.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/audio/audio_endpoint_api.h"

namespace vantrel::testing {

constexpr HResult HR_AUDCLNT_E_INVALID_SIZE = static_cast<HResult>(0x88890011u);

struct FakePacket {
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;
  // What GetNextPacketSize reports while this packet is next; frames when
  // unset. Lets a packet be announced and then come back empty.
  std::optional<std::uint32_t> announced;
  // What GetBuffer reports as the QPC position (0: none known).
  std::uint64_t qpcPosition = 0;
};

// A capture device on a simulated clock (*clock: the performance counter in
// 100-ns units). From the stream's Start, frame n is captured at
// start + n / (rate x speed) seconds; each packet of packetFrames becomes
// pending latency(packet number) seconds after its last frame, in float
// stereo samples of signal(capture seconds), and carries its capture instant
// as QPC position. While delivering(capture seconds) is false it produces no
// packets (loopback while nothing plays). A packet that finds the endpoint
// buffer full is lost.
struct FakeCaptureDevice {
  const std::int64_t* clock = nullptr;
  std::uint32_t packetFrames = 480;
  double speed = 1.0;
  std::function<float(double)> signal = [](double) { return 0.25f; };
  std::function<bool(double)> delivering = [](double) { return true; };
  std::function<double(std::uint64_t)> latency = [](std::uint64_t n) {
    return (1.0 + static_cast<double>((n * 7919u) % 6u)) / 1000.0;
  };
  // The capture instant the device reports for a packet whose first frame
  // was captured at that many seconds (a device whose time stamps are off).
  std::function<double(double)> reported = [](double seconds) { return seconds; };

  // State of the running stream.
  std::int64_t startedAt = 0;
  std::int64_t nextFrame = 0;
  std::uint64_t packets = 0;
  std::uint64_t lostFrames = 0;
  bool discontinuity = false;
  std::uint32_t capacityFrames = 0;
  // Breaks the rule that Initialize's duration sets the capacity, to show
  // what a smaller buffer loses: used instead when not 0.
  std::uint32_t capacityOverride = 0;
  bool running = false;

  double CaptureSeconds(std::int64_t frame, int rate) const {
    return static_cast<double>(startedAt) / 1e7 + static_cast<double>(frame) / (rate * speed);
  }

  // Moves every packet pending at the clock's now into queue, its samples in
  // the mix format (32-bit float or 16-bit integer, every channel alike).
  void Pump(std::deque<FakePacket>& queue, const std::vector<std::uint8_t>& mixFormat) {
    const int rate = static_cast<int>(mixFormat[4] | mixFormat[5] << 8 | mixFormat[6] << 16 | mixFormat[7] << 24);
    const int channels = mixFormat[2] | mixFormat[3] << 8;
    const int bits = mixFormat[14] | mixFormat[15] << 8;
    if (!running || clock == nullptr) return;
    const double now = static_cast<double>(*clock) / 1e7;
    for (;;) {
      const std::int64_t end = nextFrame + packetFrames;
      if (CaptureSeconds(end, rate) + latency(packets) > now) return;
      const double first = CaptureSeconds(nextFrame, rate);
      ++packets;
      if (delivering(first)) {
        std::uint32_t held = 0;
        for (const FakePacket& p : queue) held += p.frames;
        if (held + packetFrames > (capacityOverride != 0 ? capacityOverride : capacityFrames)) {
          lostFrames += packetFrames;
          discontinuity = true;
        } else {
          FakePacket packet;
          packet.frames = packetFrames;
          packet.flags = discontinuity ? 0x1u : 0u;  // AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY
          discontinuity = false;
          packet.qpcPosition = static_cast<std::uint64_t>(std::max<long long>(1, std::llround(reported(first) * 1e7)));
          const std::size_t width = static_cast<std::size_t>(bits / 8);
          packet.bytes.resize(static_cast<std::size_t>(packetFrames) * static_cast<std::size_t>(channels) * width);
          std::uint8_t* at = packet.bytes.data();
          for (std::uint32_t i = 0; i < packetFrames; ++i) {
            const float value = signal(CaptureSeconds(nextFrame + i, rate));
            const auto pcm = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
            for (int c = 0; c < channels; ++c, at += width) {
              if (bits == 16) {
                std::memcpy(at, &pcm, 2);
              } else {
                std::memcpy(at, &value, 4);
              }
            }
          }
          queue.push_back(std::move(packet));
        }
      }
      nextFrame = end;
    }
  }
};

struct FakeEndpointScript {
  bool present = true;  // false: GetDefaultAudioEndpoint succeeds with no endpoint
  HResult getDefaultEndpoint = HR_OK;
  HResult activate = HR_OK;
  HResult getMixFormat = HR_OK;
  HResult initialize = HR_OK;
  HResult getCaptureClient = HR_OK;
  HResult getDuckingControl = HR_OK;
  HResult setDucking = HR_OK;
  HResult start = HR_OK;
  HResult getAudioClient2 = HR_OK;
  HResult setClientProperties = HR_OK;
  HResult getId = HR_OK;
  HResult getDevice = HR_OK;
  // The default endpoint's identifier; GetDevice finds it only by this.
  std::u16string id = u"{0.0.0.00000000}.{default}";
  std::vector<std::uint8_t> mixFormat;
  std::deque<FakePacket> packets;
  // When set, the packets come from this device instead of the script.
  std::shared_ptr<FakeCaptureDevice> device;
  // Streams (audio clients) activated so far; those numbered up to
  // invalidatedThrough fail every stream call with invalidation.
  int activations = 0;
  int invalidatedThrough = 0;
  HResult invalidation = HR_AUDCLNT_E_DEVICE_INVALIDATED;
  // The device was unplugged or reconfigured (or, with another code, the
  // audio service stopped or the stream's resources went): every stream made
  // so far fails from now on with code.
  void InvalidateStreams(HResult code = HR_AUDCLNT_E_DEVICE_INVALIDATED) {
    invalidatedThrough = activations;
    invalidation = code;
  }
  // 1-based call numbers (counted over the whole test) that fail.
  int failNextPacketSizeCall = 0;
  int failGetBufferCall = 0;

  int nextPacketSizeCalls = 0;
  int getBufferCalls = 0;
  // What the last InitializeShared was given, to check the format is the
  // endpoint's own memory.
  const std::uint8_t* initializedWith = nullptr;
};

// WAVEFORMATEX bytes, little endian; extensible adds the 22 extra bytes with
// the given SubFormat.
inline std::vector<std::uint8_t> WaveFormatBytes(std::uint16_t tag, std::uint16_t channels,
                                                 std::uint32_t rate, std::uint16_t bits,
                                                 const std::vector<std::uint8_t>& subFormat = {}) {
  std::vector<std::uint8_t> b;
  auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t blockAlign = channels * bits / 8u;
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * blockAlign);
  u16(blockAlign);
  u16(bits);
  if (tag == 0xFFFE) {
    u16(22);    // cbSize
    u16(bits);  // wValidBitsPerSample
    u32(channels == 1 ? 0x4u : channels == 2 ? 0x3u : channels == 6 ? 0x3Fu : channels == 8 ? 0x63Fu : 0u);  // dwChannelMask
    b.insert(b.end(), subFormat.begin(), subFormat.end());
  } else {
    u16(0);
  }
  return b;
}

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT and KSDATAFORMAT_SUBTYPE_PCM in memory order.
inline const std::vector<std::uint8_t> SUBFORMAT_FLOAT = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline const std::vector<std::uint8_t> SUBFORMAT_PCM = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class FakeAudioEndpointApi final : public AudioEndpointApi {
 public:
  FakeAudioEndpointApi() {
    render.mixFormat = WaveFormatBytes(0xFFFE, 2, 48000, 32, SUBFORMAT_FLOAT);
    capture.mixFormat = WaveFormatBytes(0xFFFE, 2, 44100, 32, SUBFORMAT_FLOAT);
    render.id = u"{0.0.0.00000000}.{speakers}";
    capture.id = u"{0.0.1.00000000}.{microphone}";
  }

  HResult createEnumerator = HR_OK;
  HResult stop = HR_OK;
  FakeEndpointScript render;
  FakeEndpointScript capture;
  std::vector<std::string> log;

  FakeEndpointScript& Script(DataFlow flow) { return flow == DataFlow::Render ? render : capture; }

  HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) override {
    log.push_back("CoCreateInstance");
    if (Failed(createEnumerator)) return createEnumerator;
    enumerator = std::make_unique<Enumerator>(*this);
    return HR_OK;
  }

 private:
  static std::string Prefix(DataFlow flow) {
    return flow == DataFlow::Render ? "render:" : "capture:";
  }

  struct Node {
    FakeAudioEndpointApi& api;
    DataFlow flow;
    void Log(const std::string& what) const { api.log.push_back(Prefix(flow) + what); }
    FakeEndpointScript& Script() const { return api.Script(flow); }
  };

  class Format final : public MixFormat {
   public:
    explicit Format(Node node) : node_(node), bytes_(node.Script().mixFormat) {}
    ~Format() override { node_.Log("CoTaskMemFree"); }
    const std::uint8_t* Bytes() const override { return bytes_.data(); }
    std::size_t Size() const override { return bytes_.size(); }

   private:
    Node node_;
    std::vector<std::uint8_t> bytes_;
  };

  class CaptureClient final : public AudioCaptureClient {
   public:
    CaptureClient(Node node, int serial, std::vector<std::uint8_t> format)
        : node_(node), serial_(serial), format_(std::move(format)) {}
    ~CaptureClient() override { node_.Log("Release captureClient"); }
    HResult GetNextPacketSize(std::uint32_t& frames) override {
      FakeEndpointScript& s = node_.Script();
      node_.Log("GetNextPacketSize");
      if (++s.nextPacketSizeCalls == s.failNextPacketSizeCall) return HR_E_FAIL;
      if (Invalid()) return s.invalidation;
      Pump(s);
      frames = 0;
      if (!s.packets.empty()) {
        const FakePacket& p = s.packets.front();
        frames = p.announced.value_or(p.frames);
      }
      return HR_OK;
    }
    HResult GetBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags,
                      std::uint64_t& qpcPosition) override {
      FakeEndpointScript& s = node_.Script();
      node_.Log("GetBuffer");
      if (held_) return HR_AUDCLNT_E_OUT_OF_ORDER;
      if (++s.getBufferCalls == s.failGetBufferCall || s.packets.empty()) return HR_E_FAIL;
      if (Invalid()) return s.invalidation;
      const FakePacket& p = s.packets.front();
      data = p.bytes.empty() ? nullptr : p.bytes.data();
      frames = p.frames;
      flags = p.flags;
      qpcPosition = p.qpcPosition;
      held_ = true;
      return HR_OK;
    }
    HResult ReleaseBuffer(std::uint32_t frames) override {
      FakeEndpointScript& s = node_.Script();
      node_.Log("ReleaseBuffer(" + std::to_string(frames) + ")");
      if (!held_) return HR_AUDCLNT_E_OUT_OF_ORDER;
      const std::uint32_t packetFrames = s.packets.empty() ? 0 : s.packets.front().frames;
      if (frames != 0 && frames != packetFrames) return HR_AUDCLNT_E_INVALID_SIZE;
      held_ = false;
      if (Invalid()) return s.invalidation;
      // ReleaseBuffer(0) of a packet with frames leaves it pending.
      if (!s.packets.empty() && frames == packetFrames) s.packets.pop_front();
      return HR_OK;
    }

   private:
    bool Invalid() const { return serial_ <= node_.Script().invalidatedThrough; }
    void Pump(FakeEndpointScript& s) {
      if (s.device && format_.size() >= 18) s.device->Pump(s.packets, format_);
    }
    Node node_;
    int serial_;
    std::vector<std::uint8_t> format_;  // the stream's own mix format
    bool held_ = false;
  };

  class Client2 final : public AudioClient2 {
   public:
    Client2(Node node, const bool& initialized) : node_(node), initialized_(initialized) {}
    ~Client2() override { node_.Log("Release audioClient2"); }
    HResult SetClientProperties(StreamCategory category) override {
      node_.Log("SetClientProperties(" + std::to_string(static_cast<std::uint32_t>(category)) + ")");
      // The properties describe the stream Initialize is about to make.
      if (initialized_) return static_cast<HResult>(0x88890002u);  // AUDCLNT_E_ALREADY_INITIALIZED
      return node_.Script().setClientProperties;
    }

   private:
    Node node_;
    const bool& initialized_;
  };

  class Ducking final : public AudioDuckingControl {
   public:
    explicit Ducking(Node node) : node_(node) {}
    ~Ducking() override { node_.Log("Release duckingControl"); }
    HResult SetDuckingOptionsForCurrentStream(DuckingOption option) override {
      node_.Log("SetDuckingOptionsForCurrentStream(" +
                std::to_string(static_cast<std::uint32_t>(option)) + ")");
      return node_.Script().setDucking;
    }

   private:
    Node node_;
  };

  class Client final : public AudioClient {
   public:
    Client(Node node, int serial) : node_(node), serial_(serial) {}
    ~Client() override { node_.Log("Release audioClient"); }
    HResult GetMixFormat(MixFormatPtr& format) override {
      node_.Log("GetMixFormat");
      if (Failed(node_.Script().getMixFormat)) return node_.Script().getMixFormat;
      format = std::make_unique<Format>(node_);
      return HR_OK;
    }
    HResult GetAudioClient2(AudioClient2Ptr& client2) override {
      node_.Log("QueryInterface(IAudioClient2)");
      if (Failed(node_.Script().getAudioClient2)) return node_.Script().getAudioClient2;
      client2 = std::make_unique<Client2>(node_, initialized_);
      return HR_OK;
    }
    HResult InitializeShared(std::uint32_t streamFlags, MediaTime bufferDuration,
                             MediaTime periodicity, const MixFormat& format) override {
      node_.Log("Initialize(shared," + std::to_string(streamFlags) + "," +
                std::to_string(bufferDuration) + "," + std::to_string(periodicity) + ")");
      node_.Script().initializedWith = format.Bytes();
      if (Failed(node_.Script().initialize)) return node_.Script().initialize;
      initialized_ = true;
      format_.assign(format.Bytes(), format.Bytes() + format.Size());
      if (const auto& device = node_.Script().device) {
        const std::uint32_t rate = static_cast<std::uint32_t>(format.Bytes()[4]) |
                                   static_cast<std::uint32_t>(format.Bytes()[5]) << 8 |
                                   static_cast<std::uint32_t>(format.Bytes()[6]) << 16 |
                                   static_cast<std::uint32_t>(format.Bytes()[7]) << 24;
        device->capacityFrames = static_cast<std::uint32_t>((bufferDuration * rate + 9'999'999) / 10'000'000);
      }
      return HR_OK;
    }
    HResult GetCaptureClient(AudioCaptureClientPtr& captureClient) override {
      node_.Log("GetService(IAudioCaptureClient)");
      if (Failed(node_.Script().getCaptureClient)) return node_.Script().getCaptureClient;
      captureClient = std::make_unique<CaptureClient>(node_, serial_, format_);
      return HR_OK;
    }
    HResult GetDuckingControl(AudioDuckingControlPtr& duckingControl) override {
      node_.Log("GetService(IAudioClientDuckingControl)");
      if (Failed(node_.Script().getDuckingControl)) return node_.Script().getDuckingControl;
      duckingControl = std::make_unique<Ducking>(node_);
      return HR_OK;
    }
    HResult Start() override {
      node_.Log("Start");
      if (Failed(node_.Script().start)) return node_.Script().start;
      if (const auto& device = node_.Script().device) {
        device->running = true;
        device->startedAt = device->clock != nullptr ? *device->clock : 0;
        device->nextFrame = 0;
        node_.Script().packets.clear();
      }
      return HR_OK;
    }
    HResult Stop() override {
      node_.Log("Stop");
      return node_.api.stop;
    }

   private:
    Node node_;
    int serial_;
    std::vector<std::uint8_t> format_;  // what Initialize was given
    bool initialized_ = false;
  };

  class Endpoint final : public AudioEndpoint {
   public:
    explicit Endpoint(Node node) : node_(node) {}
    ~Endpoint() override { node_.Log("Release endpoint"); }
    HResult ActivateAudioClient(AudioClientPtr& audioClient) override {
      node_.Log("Activate");
      if (Failed(node_.Script().activate)) return node_.Script().activate;
      audioClient = std::make_unique<Client>(node_, ++node_.Script().activations);
      return HR_OK;
    }
    HResult GetId(std::u16string& id) override {
      node_.Log("GetId");
      if (Failed(node_.Script().getId)) return node_.Script().getId;
      id = node_.Script().id;
      return HR_OK;
    }

   private:
    Node node_;
  };

  class Enumerator final : public AudioDeviceEnumerator {
   public:
    explicit Enumerator(FakeAudioEndpointApi& api) : api_(api) {}
    ~Enumerator() override { api_.log.push_back("Release enumerator"); }
    HResult GetDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                    AudioEndpointPtr& endpoint) override {
      api_.log.push_back("GetDefaultAudioEndpoint(" + Prefix(flow) +
                         std::to_string(static_cast<std::uint32_t>(role)) + ")");
      FakeEndpointScript& s = api_.Script(flow);
      if (Failed(s.getDefaultEndpoint)) return s.getDefaultEndpoint;
      if (s.present) endpoint = std::make_unique<Endpoint>(Node{api_, flow});
      return HR_OK;
    }
    HResult GetDevice(const std::u16string& id, AudioEndpointPtr& endpoint) override {
      for (DataFlow flow : {DataFlow::Render, DataFlow::Capture}) {
        FakeEndpointScript& s = api_.Script(flow);
        if (!s.present || s.id != id) continue;
        api_.log.push_back("GetDevice(" + Prefix(flow) + ")");
        if (Failed(s.getDevice)) return s.getDevice;
        endpoint = std::make_unique<Endpoint>(Node{api_, flow});
        return HR_OK;
      }
      api_.log.push_back("GetDevice(?)");
      return HR_E_NOTFOUND;
    }

   private:
    FakeAudioEndpointApi& api_;
  };
};

// Hands a capture object a port whose fake stays with the test, so the log
// can be read after the capture object is gone.
class BorrowedApi final : public AudioEndpointApi {
 public:
  explicit BorrowedApi(AudioEndpointApi& inner) : inner_(inner) {}
  HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) override {
    return inner_.CreateDeviceEnumerator(enumerator);
  }

 private:
  AudioEndpointApi& inner_;
};

}  // namespace vantrel::testing
