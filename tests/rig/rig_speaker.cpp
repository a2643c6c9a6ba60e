#include "tests/rig/rig_speaker.h"

#include <mfapi.h>  // before the audio headers (see the engineering notes)
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace vantrel::rig {
namespace {

using Microsoft::WRL::ComPtr;

// Defined here rather than taken from the import libraries, which lack them
// under MinGW: the device's friendly name ("PKEY_Device_FriendlyName") and
// the float sample subtype ("KSDATAFORMAT_SUBTYPE_IEEE_FLOAT").
const PROPERTYKEY FRIENDLY_NAME = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
const GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string Hex(const char* call, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s -> 0x%08X", call, static_cast<unsigned>(hr));
  return text;
}

std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t Frequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

RigSpeaker::RigSpeaker(std::wstring nameContains) : nameContains_(std::move(nameContains)) {}

RigSpeaker::~RigSpeaker() { Stop(); }

bool RigSpeaker::Start() {
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  while (opened_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (opened_.load() < 0) {
    Stop();
    return false;
  }
  return true;
}

void RigSpeaker::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void RigSpeaker::ScheduleClick(std::int64_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  sounds_.push_back({at, 0.010, 2000.0, 0.8f, -1});
}

void RigSpeaker::ScheduleTone(std::int64_t at, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  sounds_.push_back({at, seconds, 440.0, 0.3f, -1});
}

void RigSpeaker::Run() {
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioRenderClient> render;
    WAVEFORMATEX* format = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator));
    if (SUCCEEDED(hr) && nameContains_.empty()) {
      hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
      if (FAILED(hr)) error = Hex("GetDefaultAudioEndpoint", hr);
    } else if (SUCCEEDED(hr)) {
      ComPtr<IMMDeviceCollection> devices;
      hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices);
      UINT count = 0;
      if (SUCCEEDED(hr)) devices->GetCount(&count);
      for (UINT i = 0; i < count && !device; ++i) {
        ComPtr<IMMDevice> candidate;
        ComPtr<IPropertyStore> properties;
        if (FAILED(devices->Item(i, &candidate)) || FAILED(candidate->OpenPropertyStore(STGM_READ, &properties))) {
          continue;
        }
        PROPVARIANT name;
        PropVariantInit(&name);
        if (SUCCEEDED(properties->GetValue(FRIENDLY_NAME, &name)) && name.vt == VT_LPWSTR &&
            std::wstring(name.pwszVal).find(nameContains_) != std::wstring::npos) {
          device = candidate;
        }
        PropVariantClear(&name);
      }
      if (!device) error = "no render endpoint named like the one asked for";
    } else {
      error = Hex("CoCreateInstance(MMDeviceEnumerator)", hr);
    }
    if (device) {
      hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.GetAddressOf()));
      if (SUCCEEDED(hr)) hr = client->GetMixFormat(&format);
      if (SUCCEEDED(hr)) hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, format, nullptr);
      if (SUCCEEDED(hr)) hr = client->GetService(IID_PPV_ARGS(&render));
      if (SUCCEEDED(hr)) hr = client->Start();
      if (FAILED(hr)) error = Hex("opening the render stream", hr);
    }
    // The mix format under Wine is 32-bit float; anything else is refused
    // rather than guessed.
    const bool isFloat =
        format && (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                   (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                    reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format)->SubFormat == SUBTYPE_IEEE_FLOAT));
    if (render && !isFloat) error = "render mix format is not float";
    opened_ = render && isFloat ? 1 : -1;

    if (opened_.load() == 1) {
      const int channels = format->nChannels;
      const double rate = format->nSamplesPerSec;
      const std::int64_t frequency = Frequency();
      UINT32 bufferFrames = 0;
      client->GetBufferSize(&bufferFrames);
      const auto lead = static_cast<UINT32>(rate * LEAD_MS / 1000);
      std::int64_t written = 0;
      while (running_.load()) {
        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding))) break;
        const std::int64_t now = Counter();
        const UINT32 wanted = padding < lead ? std::min(lead - padding, bufferFrames - padding) : 0;
        if (wanted > 0) {
          BYTE* data = nullptr;
          if (FAILED(render->GetBuffer(wanted, &data))) break;
          auto* out = reinterpret_cast<float*>(data);
          std::fill(out, out + static_cast<std::size_t>(wanted) * static_cast<std::size_t>(channels), 0.0f);
          std::lock_guard<std::mutex> lock(mutex_);
          for (Sound& sound : sounds_) {
            if (sound.firstFrame < 0) {
              // Frame `written` plays once the padding ahead of it has played.
              const double ahead = static_cast<double>(sound.at - now) / static_cast<double>(frequency);
              const auto frame = written + static_cast<std::int64_t>(std::llround(ahead * rate)) -
                                 static_cast<std::int64_t>(padding);
              if (frame >= written + wanted) continue;
              sound.firstFrame = std::max(frame, written);
              lateFrames.push_back(sound.firstFrame - frame);
            }
            const auto length = static_cast<std::int64_t>(sound.seconds * rate);
            for (std::int64_t f = std::max(written, sound.firstFrame);
                 f < std::min(written + wanted, sound.firstFrame + length); ++f) {
              const double phase = 2.0 * 3.14159265358979323846 * sound.hz * static_cast<double>(f - sound.firstFrame) / rate;
              const float value = sound.amplitude * static_cast<float>(std::sin(phase));
              for (int c = 0; c < channels; ++c) out[(f - written) * channels + c] += value;
              ++soundFramesPlayed;
            }
          }
          render->ReleaseBuffer(wanted, 0);
          written += wanted;
        }
        Sleep(2);
      }
      client->Stop();
    }
    if (format) CoTaskMemFree(format);
  }
  if (SUCCEEDED(entered)) CoUninitialize();
}

}  // namespace vantrel::rig
