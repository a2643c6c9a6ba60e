/*
 * A chain of decorators, started by CreateDeviceEnumerator: the enumerator wraps the endpoints it
 * returns, an endpoint wraps its audio client, and the client wraps its mix format, capture
 * client, ducking control and IAudioClient2 view. The wrappers own the real object they stand for
 * and share one LoggingAudioEndpointApi by reference, which holds the log, the packet list and the
 * capture client counters. Calls go down to the real object first and are recorded on the way
 * back, so the log is in order of completion. Destructors write to that log too, so the api object
 * has to outlive whatever was obtained through it.
 */
#pragma once
// Wraps a real audio-endpoint port and logs every call with its result and
// every release, so a test against the platform's own Core Audio can check
// exactly what an open kept and what CloseSource gave back.
//
// Entries: "CreateDeviceEnumerator", "GetDefaultAudioEndpoint", "Activate",
// "GetMixFormat", "Initialize", "GetService(capture)", "GetService(ducking)",
// "SetDuckingOptions", "Start", "Stop", "GetId", "GetDevice",
// "QueryInterface(IAudioClient2)", "SetClientProperties" (each followed by
// " -> 0x%08X"), and
// "Release <object>" / "CoTaskMemFree". Packet calls are not logged.
//
// InvalidateOpenStreams makes every capture client handed out so far answer
// as Windows does once its device went (unplugged, disabled, its format
// changed): GetNextPacketSize and GetBuffer fail with
// AUDCLNT_E_DEVICE_INVALIDATED (IAudioCaptureClient::GetNextPacketSize,
// IAudioCaptureClient::GetBuffer). Clients handed out later work.
//
// packets keeps every packet a capture client handed out: which client
// (numbered from 0 in the order they were handed out), its capture position
// and frames, so a test can tell what the device delivered from what the
// reader made of it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/audio/audio_endpoint_api.h"

namespace vantrel::testing {

class LoggingAudioEndpointApi final : public AudioEndpointApi {
 public:
  // Only a reference to inner is kept, so it must stay alive as long as calls are made through
  // this object.
  explicit LoggingAudioEndpointApi(AudioEndpointApi& inner) : inner_(inner) {}

  // Entries are only ever appended, so a test can compare the whole sequence or clear it between
  // phases.
  std::vector<std::string> log;

  // CaptureClient::GetBuffer fills this by position in a braced list, so the order of the fields
  // matters. The audio bytes are not kept, so an entry stays valid after ReleaseBuffer.
  struct Packet {
    int client = 0;
    std::uint64_t qpcPosition = 0;  // 100-ns units
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    std::int64_t readAt = 0;  // readClock() right after GetBuffer, when set
  };
  std::vector<Packet> packets;
  // When set, tells each packet when it was read (the units of qpcPosition).
  std::int64_t (*readClock)() = nullptr;

  // Moves the threshold up to the next unused serial. With clients 0 and 1 handed out the counter
  // is 2, so both compare below 2 and fail from now on, while the next client gets serial 2 and
  // works.
  void InvalidateOpenStreams() { invalidatedBelow_ = nextCaptureClient_; }

  // The real object lands in a local first, so the caller can only receive the wrapped one.
  // Wrapping depends on the pointer, not on hr: when nothing came back, the caller's enumerator is
  // left as it was.
  HResult CreateDeviceEnumerator(AudioDeviceEnumeratorPtr& enumerator) override {
    AudioDeviceEnumeratorPtr real;
    const HResult hr = Note("CreateDeviceEnumerator", inner_.CreateDeviceEnumerator(real));
    if (real) enumerator = std::make_unique<Enumerator>(*this, std::move(real));
    return hr;
  }

  // Returns hr unchanged, so a wrapper can log and return in one expression. The real call is an
  // argument and so has finished before the entry is added. A zero result from Start gives "Start
  // -> 0x00000000".
  HResult Note(const char* call, HResult hr) {
    // "0x", eight hex digits and the terminator take 11 of the 16 characters.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    log.push_back(std::string(call) + " -> " + code);
    return hr;
  }

 private:
  class Format final : public MixFormat {
   public:
    Format(LoggingAudioEndpointApi& api, MixFormatPtr inner)
        : api_(api), inner_(std::move(inner)) {}
    ~Format() override {
      // Resetting before logging, here and in the other wrappers, puts the entry after the real
      // release has finished; left to the implicit member destruction, the release would come
      // after its own entry.
      inner_.reset();
      api_.log.push_back("CoTaskMemFree");
    }
    // Passes on the real format's bytes, because a caller may hand this wrapper back to
    // InitializeShared, which gives it to the real client as it is.
    const std::uint8_t* Bytes() const override { return inner_->Bytes(); }
    std::size_t Size() const override { return inner_->Size(); }

   private:
    LoggingAudioEndpointApi& api_;
    MixFormatPtr inner_;
  };

  class CaptureClient final : public AudioCaptureClient {
   public:
    // Takes the next serial on construction. GetCaptureClient constructs this only when a real
    // client came back, so a failed request uses up no number.
    CaptureClient(LoggingAudioEndpointApi& api, AudioCaptureClientPtr inner)
        : api_(api), inner_(std::move(inner)), serial_(api.nextCaptureClient_++) {}
    ~CaptureClient() override {
      inner_.reset();
      api_.log.push_back("Release captureClient");
    }
    HResult GetNextPacketSize(std::uint32_t& frames) override {
      // Answers without asking the real client, and leaves frames untouched.
      if (Invalidated()) return HR_AUDCLNT_E_DEVICE_INVALIDATED;
      return inner_->GetNextPacketSize(frames);
    }
    HResult GetBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags,
                      std::uint64_t& qpcPosition) override {
      if (Invalidated()) return HR_AUDCLNT_E_DEVICE_INVALIDATED;
      const HResult hr = inner_->GetBuffer(data, frames, flags, qpcPosition);
      // Only an exact HR_OK with frames in it counts as a packet; other success codes and empty
      // buffers still reach the caller but are not recorded.
      if (hr == HR_OK && frames > 0) {
        // The clock is read after the real GetBuffer has returned. Without a clock readAt is 0,
        // which then means "not measured".
        api_.packets.push_back({serial_, qpcPosition, frames, flags, api_.readClock ? api_.readClock() : 0});
      }
      return hr;
    }
    // Has no invalidation check, so a packet fetched before InvalidateOpenStreams can still be
    // given back to the real client.
    HResult ReleaseBuffer(std::uint32_t frames) override { return inner_->ReleaseBuffer(frames); }

   private:
    // Compared afresh on each call, so a client already in use starts to fail at its next packet
    // call without being told.
    bool Invalidated() const { return serial_ < api_.invalidatedBelow_; }

    LoggingAudioEndpointApi& api_;
    AudioCaptureClientPtr inner_;
    int serial_;
  };

  class Ducking final : public AudioDuckingControl {
   public:
    Ducking(LoggingAudioEndpointApi& api, AudioDuckingControlPtr inner)
        : api_(api), inner_(std::move(inner)) {}
    ~Ducking() override {
      inner_.reset();
      api_.log.push_back("Release duckingControl");
    }
    HResult SetDuckingOptionsForCurrentStream(DuckingOption option) override {
      return api_.Note("SetDuckingOptions", inner_->SetDuckingOptionsForCurrentStream(option));
    }

   private:
    LoggingAudioEndpointApi& api_;
    AudioDuckingControlPtr inner_;
  };

  class Client2 final : public AudioClient2 {
   public:
    Client2(LoggingAudioEndpointApi& api, AudioClient2Ptr inner) : api_(api), inner_(std::move(inner)) {}
    // Logged under its own name, so a test can tell the release of this interface from that of the
    // audio client it was queried from.
    ~Client2() override {
      inner_.reset();
      api_.log.push_back("Release audioClient2");
    }
    HResult SetClientProperties(StreamCategory category) override {
      return api_.Note("SetClientProperties", inner_->SetClientProperties(category));
    }

   private:
    LoggingAudioEndpointApi& api_;
    AudioClient2Ptr inner_;
  };

  class Client final : public AudioClient {
   public:
    Client(LoggingAudioEndpointApi& api, AudioClientPtr inner)
        : api_(api), inner_(std::move(inner)) {}
    ~Client() override {
      inner_.reset();
      api_.log.push_back("Release audioClient");
    }
    HResult GetMixFormat(MixFormatPtr& format) override {
      MixFormatPtr real;
      const HResult hr = api_.Note("GetMixFormat", inner_->GetMixFormat(real));
      // The wrapper takes ownership of the real format, so "CoTaskMemFree" is logged when the
      // caller drops its MixFormatPtr.
      if (real) format = std::make_unique<Format>(api_, std::move(real));
      return hr;
    }
    HResult GetAudioClient2(AudioClient2Ptr& client2) override {
      AudioClient2Ptr real;
      const HResult hr = api_.Note("QueryInterface(IAudioClient2)", inner_->GetAudioClient2(real));
      if (real) client2 = std::make_unique<Client2>(api_, std::move(real));
      return hr;
    }
    HResult InitializeShared(std::uint32_t streamFlags, MediaTime bufferDuration,
                             MediaTime periodicity, const MixFormat& format) override {
      return api_.Note("Initialize",
                       inner_->InitializeShared(streamFlags, bufferDuration, periodicity, format));
    }
    HResult GetCaptureClient(AudioCaptureClientPtr& captureClient) override {
      AudioCaptureClientPtr real;
      const HResult hr = api_.Note("GetService(capture)", inner_->GetCaptureClient(real));
      if (real) captureClient = std::make_unique<CaptureClient>(api_, std::move(real));
      return hr;
    }
    HResult GetDuckingControl(AudioDuckingControlPtr& duckingControl) override {
      AudioDuckingControlPtr real;
      const HResult hr = api_.Note("GetService(ducking)", inner_->GetDuckingControl(real));
      if (real) duckingControl = std::make_unique<Ducking>(api_, std::move(real));
      return hr;
    }
    HResult Start() override { return api_.Note("Start", inner_->Start()); }
    // Still reaches the real client after InvalidateOpenStreams, which affects only the packet
    // calls of capture clients.
    HResult Stop() override { return api_.Note("Stop", inner_->Stop()); }

   private:
    LoggingAudioEndpointApi& api_;
    AudioClientPtr inner_;
  };

  class Endpoint final : public AudioEndpoint {
   public:
    Endpoint(LoggingAudioEndpointApi& api, AudioEndpointPtr inner)
        : api_(api), inner_(std::move(inner)) {}
    ~Endpoint() override {
      inner_.reset();
      api_.log.push_back("Release endpoint");
    }
    HResult ActivateAudioClient(AudioClientPtr& audioClient) override {
      AudioClientPtr real;
      const HResult hr = api_.Note("Activate", inner_->ActivateAudioClient(real));
      if (real) audioClient = std::make_unique<Client>(api_, std::move(real));
      return hr;
    }
    // The id goes straight into the caller's string; there is no object to wrap, so no release
    // entry follows.
    HResult GetId(std::u16string& id) override { return api_.Note("GetId", inner_->GetId(id)); }

   private:
    LoggingAudioEndpointApi& api_;
    AudioEndpointPtr inner_;
  };

  class Enumerator final : public AudioDeviceEnumerator {
   public:
    Enumerator(LoggingAudioEndpointApi& api, AudioDeviceEnumeratorPtr inner)
        : api_(api), inner_(std::move(inner)) {}
    ~Enumerator() override {
      inner_.reset();
      api_.log.push_back("Release enumerator");
    }
    HResult GetDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                    AudioEndpointPtr& endpoint) override {
      AudioEndpointPtr real;
      const HResult hr =
          api_.Note("GetDefaultAudioEndpoint", inner_->GetDefaultAudioEndpoint(flow, role, real));
      if (real) endpoint = std::make_unique<Endpoint>(api_, std::move(real));
      return hr;
    }
    HResult GetDevice(const std::u16string& id, AudioEndpointPtr& endpoint) override {
      AudioEndpointPtr real;
      const HResult hr = api_.Note("GetDevice", inner_->GetDevice(id, real));
      // Uses the same wrapper as GetDefaultAudioEndpoint, so both kinds of endpoint log "Release
      // endpoint" and only the order of entries tells them apart.
      if (real) endpoint = std::make_unique<Endpoint>(api_, std::move(real));
      return hr;
    }

   private:
    LoggingAudioEndpointApi& api_;
    AudioDeviceEnumeratorPtr inner_;
  };

  AudioEndpointApi& inner_;
  // Serial for the next capture client, counted across all endpoints of this api and never reset,
  // so Packet::client stays unique.
  int nextCaptureClient_ = 0;
  // Capture clients with a serial below this are invalidated. Serials start at 0, so the initial 0
  // matches none.
  int invalidatedBelow_ = 0;
};

}  // namespace vantrel::testing
