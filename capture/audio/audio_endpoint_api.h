#pragma once
// The audio-endpoint port: the Core Audio calls that opening, reading and
// closing a capture stream needs, one method per call.
//
// Every object the port hands out is an owning handle: destroying it is the
// Release of the interface behind it (for MixFormat, the CoTaskMemFree of the
// format memory). Out-parameters are written only on success; on failure the
// handle passed in is left empty (a success that yields no object leaves it
// empty too, and callers treat that as a failure). All calls are made on the capture worker
// thread, inside its multithreaded COM apartment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/hresult.h"
#include "common/media_time.h"

namespace vantrel {

// EDataFlow: which way the endpoint carries sound.
enum class DataFlow : std::uint32_t {
  Render = 0,   // eRender: a playback endpoint
  Capture = 1,  // eCapture: a recording endpoint
};

// ERole: the role whose default endpoint is asked for.
enum class DeviceRole : std::uint32_t {
  Console = 0,         // eConsole
  Communications = 2,  // eCommunications
};

// Stream flags of IAudioClient::Initialize.
constexpr std::uint32_t STREAM_FLAGS_NONE = 0;
constexpr std::uint32_t STREAM_FLAGS_LOOPBACK = 0x00020000;  // AUDCLNT_STREAMFLAGS_LOOPBACK

// AUDIO_STREAM_CATEGORY values a capture stream may declare.
enum class StreamCategory : std::uint32_t {
  Other = 0,           // AudioCategory_Other
  Communications = 3,  // AudioCategory_Communications
};

// AUDIO_DUCKING_OPTIONS.
enum class DuckingOption : std::uint32_t {
  Default = 0,
  DoNotDuckOtherStreams = 1,
};

// The shared-mode mix format as the endpoint reported it: a WAVEFORMATEX,
// followed by its cbSize extra bytes (a WAVEFORMATEXTENSIBLE when the tag is
// 0xFFFE), little endian. Bytes() is the very memory the platform returned,
// so it can be handed back to Initialize unchanged. Destruction frees it.
class MixFormat {
 public:
  virtual ~MixFormat() = default;
  virtual const std::uint8_t* Bytes() const = 0;
  // 18 + cbSize: every byte of Bytes() that may be read.
  virtual std::size_t Size() const = 0;
};
using MixFormatPtr = std::unique_ptr<MixFormat>;

// IAudioCaptureClient: the packet reader of a started stream.
class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  // Frames in the next pending packet; 0 when none is pending.
  virtual HResult GetNextPacketSize(std::uint32_t& frames) = 0;
  // The next packet, without the device position. data stays valid until
  // ReleaseBuffer. qpcPosition: the performance counter, in 100-ns units,
  // at which the device recorded the packet's first frame (meaningless when
  // flags has AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR). A GetBuffer while a
  // packet is held fails with AUDCLNT_E_OUT_OF_ORDER.
  virtual HResult GetBuffer(const std::uint8_t*& data, std::uint32_t& frames,
                            std::uint32_t& flags, std::uint64_t& qpcPosition) = 0;
  // Gives the packet back; frames is what GetBuffer gave. Without a held
  // packet it fails with AUDCLNT_E_OUT_OF_ORDER.
  virtual HResult ReleaseBuffer(std::uint32_t frames) = 0;
};
using AudioCaptureClientPtr = std::unique_ptr<AudioCaptureClient>;

// IAudioClientDuckingControl of one stream (Windows 10 build 20348 and later).
class AudioDuckingControl {
 public:
  virtual ~AudioDuckingControl() = default;
  virtual HResult SetDuckingOptionsForCurrentStream(DuckingOption option) = 0;
};
using AudioDuckingControlPtr = std::unique_ptr<AudioDuckingControl>;

// IAudioClient2 of one stream (Windows 8 and later).
class AudioClient2 {
 public:
  virtual ~AudioClient2() = default;
  // SetClientProperties with cbSize set, no offload, the category, no options.
  // Must come before Initialize.
  virtual HResult SetClientProperties(StreamCategory category) = 0;
};
using AudioClient2Ptr = std::unique_ptr<AudioClient2>;

// IAudioClient: one stream on an endpoint.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HResult GetMixFormat(MixFormatPtr& format) = 0;
  // QueryInterface(IID_IAudioClient2); fails (E_NOINTERFACE) where the
  // platform has none.
  virtual HResult GetAudioClient2(AudioClient2Ptr& client2) = 0;
  // Initialize in shared mode with no session GUID. format must be the
  // handle GetMixFormat gave; bufferDuration and periodicity are 100-ns units.
  virtual HResult InitializeShared(std::uint32_t streamFlags, MediaTime bufferDuration,
                                   MediaTime periodicity, const MixFormat& format) = 0;
  // GetService(IID_IAudioCaptureClient); needs an initialized stream.
  virtual HResult GetCaptureClient(AudioCaptureClientPtr& captureClient) = 0;
  // GetService(IID_IAudioClientDuckingControl); needs an initialized stream
  // and fails where the platform has no such service.
  virtual HResult GetDuckingControl(AudioDuckingControlPtr& duckingControl) = 0;
  virtual HResult Start() = 0;
  virtual HResult Stop() = 0;
};
using AudioClientPtr = std::unique_ptr<AudioClient>;

// IMMDevice: one audio endpoint.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  // Activate(IID_IAudioClient, CLSCTX_ALL, no activation parameters).
  virtual HResult ActivateAudioClient(AudioClientPtr& audioClient) = 0;
  // IMMDevice::GetId: the endpoint's identifier string (the adapter frees
  // the platform's copy).
  virtual HResult GetId(std::u16string& id) = 0;
};
using AudioEndpointPtr = std::unique_ptr<AudioEndpoint>;

// IMMDeviceEnumerator.
class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  // May succeed and still leave endpoint empty (no such device).
  virtual HResult GetDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                          AudioEndpointPtr& endpoint) = 0;
  // IMMDeviceEnumerator::GetDevice: the endpoint with that identifier.
  virtual HResult GetDevice(const std::u16string& id, AudioEndpointPtr& endpoint) = 0;
};
using AudioDeviceEnumeratorPtr = std::unique_ptr<AudioDeviceEnumerator>;

class AudioEndpointApi {
 public:
  virtual ~AudioEndpointApi() = default;
  // CoCreateInstance(CLSID_MMDeviceEnumerator, no outer, CLSCTX_ALL,
  // IID_IMMDeviceEnumerator).
  virtual HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) = 0;
};

}  // namespace vantrel
