#include "capture/audio/win/core_audio_endpoint_api.h"

#include "capture/audio/packet_sink.h"

#include <windows.h>
// Media Foundation headers, where a file needs both, must come before these.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>
#include <wrl/client.h>

namespace vantrel {

// IAudioClientDuckingControl (Windows 10 build 20348 and later). Older SDK
// headers lack it, so it is declared here under a name of our own that cannot
// clash with newer headers; the IID and the layout are the platform's. It has
// external linkage on purpose: inside an unnamed namespace the optimiser sees
// no implementation of it anywhere and treats the call as reading nothing.
struct DuckingControlInterface : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetDuckingOptionsForCurrentStream(INT32 options) = 0;
};

namespace {

using Microsoft::WRL::ComPtr;

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed to 18 bytes");
// {C789D381-A28C-4168-B28F-D3A837924DC3}
constexpr GUID IID_DUCKING_CONTROL = {
    0xc789d381, 0xa28c, 0x4168, {0xb2, 0x8f, 0xd3, 0xa8, 0x37, 0x92, 0x4d, 0xc3}};

HResult ToHResult(HRESULT hr) { return static_cast<HResult>(hr); }

class TaskMemMixFormat final : public MixFormat {
 public:
  explicit TaskMemMixFormat(WAVEFORMATEX* format) : format_(format) {}
  ~TaskMemMixFormat() override { CoTaskMemFree(format_); }
  TaskMemMixFormat(const TaskMemMixFormat&) = delete;
  TaskMemMixFormat& operator=(const TaskMemMixFormat&) = delete;

  const std::uint8_t* Bytes() const override {
    return reinterpret_cast<const std::uint8_t*>(format_);
  }
  std::size_t Size() const override { return sizeof(WAVEFORMATEX) + format_->cbSize; }

 private:
  WAVEFORMATEX* format_;
};

class CoreAudioCaptureClient final : public AudioCaptureClient {
 public:
  explicit CoreAudioCaptureClient(ComPtr<IAudioCaptureClient> client)
      : client_(std::move(client)) {}

  HResult GetNextPacketSize(std::uint32_t& frames) override {
    UINT32 next = 0;
    const HRESULT hr = client_->GetNextPacketSize(&next);
    if (SUCCEEDED(hr)) frames = next;
    return ToHResult(hr);
  }

  HResult GetBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags,
                    std::uint64_t& qpcPosition) override {
    BYTE* packet = nullptr;
    UINT32 packetFrames = 0;
    DWORD packetFlags = 0;
    UINT64 qpc = 0;
    // The device position is not needed; the performance-counter position
    // places the packet on the recording clock.
    const HRESULT hr = client_->GetBuffer(&packet, &packetFrames, &packetFlags, nullptr, &qpc);
    if (SUCCEEDED(hr)) {
      data = packet;
      frames = packetFrames;
      flags = packetFlags;
      qpcPosition = qpc;
    }
    return ToHResult(hr);
  }

  HResult ReleaseBuffer(std::uint32_t frames) override {
    return ToHResult(client_->ReleaseBuffer(frames));
  }

 private:
  ComPtr<IAudioCaptureClient> client_;
};

class CoreAudioDuckingControl final : public AudioDuckingControl {
 public:
  explicit CoreAudioDuckingControl(ComPtr<DuckingControlInterface> control)
      : control_(std::move(control)) {}

  HResult SetDuckingOptionsForCurrentStream(DuckingOption option) override {
    return ToHResult(control_->SetDuckingOptionsForCurrentStream(static_cast<INT32>(option)));
  }

 private:
  ComPtr<DuckingControlInterface> control_;
};

class CoreAudioClient2 final : public AudioClient2 {
 public:
  explicit CoreAudioClient2(ComPtr<IAudioClient2> client) : client_(std::move(client)) {}

  HResult SetClientProperties(StreamCategory category) override {
    AudioClientProperties properties{};
    properties.cbSize = sizeof properties;
    properties.bIsOffload = FALSE;
    properties.eCategory = static_cast<AUDIO_STREAM_CATEGORY>(category);
    properties.Options = AUDCLNT_STREAMOPTIONS_NONE;
    return ToHResult(client_->SetClientProperties(&properties));
  }

 private:
  ComPtr<IAudioClient2> client_;
};

class CoreAudioClient final : public AudioClient {
 public:
  explicit CoreAudioClient(ComPtr<IAudioClient> client) : client_(std::move(client)) {}

  HResult GetAudioClient2(AudioClient2Ptr& client2) override {
    ComPtr<IAudioClient2> second;
    const HRESULT hr = client_.As(&second);
    if (SUCCEEDED(hr) && second) client2 = std::make_unique<CoreAudioClient2>(std::move(second));
    return ToHResult(hr);
  }

  HResult GetMixFormat(MixFormatPtr& format) override {
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = client_->GetMixFormat(&mix);
    if (SUCCEEDED(hr) && mix != nullptr) format = std::make_unique<TaskMemMixFormat>(mix);
    return ToHResult(hr);
  }

  HResult InitializeShared(std::uint32_t streamFlags, MediaTime bufferDuration,
                           MediaTime periodicity, const MixFormat& format) override {
    // The format's bytes are the very memory GetMixFormat returned.
    const auto* mix = reinterpret_cast<const WAVEFORMATEX*>(format.Bytes());
    return ToHResult(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags, bufferDuration,
                                         periodicity, mix, nullptr));
  }

  HResult GetCaptureClient(AudioCaptureClientPtr& captureClient) override {
    ComPtr<IAudioCaptureClient> client;
    const HRESULT hr = client_->GetService(__uuidof(IAudioCaptureClient),
                                           reinterpret_cast<void**>(client.GetAddressOf()));
    if (SUCCEEDED(hr) && client) {
      captureClient = std::make_unique<CoreAudioCaptureClient>(std::move(client));
    }
    return ToHResult(hr);
  }

  HResult GetDuckingControl(AudioDuckingControlPtr& duckingControl) override {
    ComPtr<DuckingControlInterface> control;
    const HRESULT hr =
        client_->GetService(IID_DUCKING_CONTROL, reinterpret_cast<void**>(control.GetAddressOf()));
    if (SUCCEEDED(hr) && control) {
      duckingControl = std::make_unique<CoreAudioDuckingControl>(std::move(control));
    }
    return ToHResult(hr);
  }

  HResult Start() override { return ToHResult(client_->Start()); }
  HResult Stop() override { return ToHResult(client_->Stop()); }

 private:
  ComPtr<IAudioClient> client_;
};

class CoreAudioEndpoint final : public AudioEndpoint {
 public:
  explicit CoreAudioEndpoint(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

  HResult ActivateAudioClient(AudioClientPtr& audioClient) override {
    ComPtr<IAudioClient> client;
    const HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(client.GetAddressOf()));
    if (SUCCEEDED(hr) && client) audioClient = std::make_unique<CoreAudioClient>(std::move(client));
    return ToHResult(hr);
  }

  HResult GetId(std::u16string& id) override {
    LPWSTR text = nullptr;
    const HRESULT hr = device_->GetId(&text);
    if (SUCCEEDED(hr) && text != nullptr) {
      static_assert(sizeof(wchar_t) == sizeof(char16_t));
      id.assign(reinterpret_cast<const char16_t*>(text));
    }
    // The string is the caller's to free (IMMDevice::GetId).
    CoTaskMemFree(text);
    return ToHResult(hr);
  }

 private:
  ComPtr<IMMDevice> device_;
};

class CoreAudioDeviceEnumerator final : public AudioDeviceEnumerator {
 public:
  explicit CoreAudioDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator)
      : enumerator_(std::move(enumerator)) {}

  HResult GetDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                  AudioEndpointPtr& endpoint) override {
    ComPtr<IMMDevice> device;
    const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(
        static_cast<EDataFlow>(flow), static_cast<ERole>(role), device.GetAddressOf());
    if (SUCCEEDED(hr) && device) endpoint = std::make_unique<CoreAudioEndpoint>(std::move(device));
    return ToHResult(hr);
  }

  HResult GetDevice(const std::u16string& id, AudioEndpointPtr& endpoint) override {
    ComPtr<IMMDevice> device;
    const HRESULT hr =
        enumerator_->GetDevice(reinterpret_cast<LPCWSTR>(id.c_str()), device.GetAddressOf());
    if (SUCCEEDED(hr) && device) endpoint = std::make_unique<CoreAudioEndpoint>(std::move(device));
    return ToHResult(hr);
  }

 private:
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

class CoreAudioEndpointApi final : public AudioEndpointApi {
 public:
  HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) override {
    ComPtr<IMMDeviceEnumerator> created;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator),
                                        reinterpret_cast<void**>(created.GetAddressOf()));
    if (SUCCEEDED(hr) && created) {
      enumerator = std::make_unique<CoreAudioDeviceEnumerator>(std::move(created));
    }
    return ToHResult(hr);
  }
};

static_assert(static_cast<int>(DataFlow::Render) == eRender);
static_assert(static_cast<int>(DataFlow::Capture) == eCapture);
static_assert(static_cast<int>(DeviceRole::Console) == eConsole);
static_assert(static_cast<int>(DeviceRole::Communications) == eCommunications);
static_assert(STREAM_FLAGS_LOOPBACK == AUDCLNT_STREAMFLAGS_LOOPBACK);
static_assert(static_cast<int>(StreamCategory::Other) == AudioCategory_Other);
static_assert(static_cast<int>(StreamCategory::Communications) == AudioCategory_Communications);
static_assert(PACKET_FLAG_SILENT == AUDCLNT_BUFFERFLAGS_SILENT);
static_assert(PACKET_FLAG_TIMESTAMP_ERROR == AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR);
static_assert(HR_AUDCLNT_E_DEVICE_INVALIDATED == static_cast<HResult>(AUDCLNT_E_DEVICE_INVALIDATED));
static_assert(HR_AUDCLNT_E_OUT_OF_ORDER == static_cast<HResult>(AUDCLNT_E_OUT_OF_ORDER));

}  // namespace

std::unique_ptr<AudioEndpointApi> CreateCoreAudioEndpointApi() {
  return std::make_unique<CoreAudioEndpointApi>();
}

}  // namespace vantrel
