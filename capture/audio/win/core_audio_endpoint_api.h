#pragma once
// The audio-endpoint port over Windows Core Audio (MMDevice API and WASAPI).
//
// Each method is one COM call; every object handed out holds one reference
// and releases it when destroyed. The api object itself holds nothing, so it
// may be made before the calling thread enters COM; its calls must be made on
// a thread inside a COM apartment, and every handle must be destroyed on it.
//
// Why the microphone is opened the way audio_source.cpp opens it.
// Documented by Microsoft:
// - "Using a Communication Device": "The operating system considers the
//   stream opened on a communication device to be a communication stream";
//   "Default Ducking Experience" (Stream Attenuation): when a communication
//   stream opens, the system by default attenuates every other stream by
//   80 % (the user's Communications setting).
// Observed in practice, not documented: ducking follows a stream opened on
// the device object obtained through the communications role
// (IMMDeviceEnumerator::GetDefaultAudioEndpoint with eCommunications), not
// one opened on the same device obtained by its identifier
// (IMMDevice::GetId, then IMMDeviceEnumerator::GetDevice). The recorder
// relies on that only as far as it costs nothing: it opens the user's
// communications microphone by its identifier, and the documented steps
// below keep the stream out of a communications session in any case.
// - IAudioClient2::SetClientProperties with AudioClientProperties (cbSize,
//   bIsOffload FALSE, eCategory, Options none), called before
//   IAudioClient::Initialize: AUDIO_STREAM_CATEGORY says that for capture
//   streams only AudioCategory_Communications, AudioCategory_Speech and
//   AudioCategory_Other are valid (loopback streams: Other only). The
//   microphone declares AudioCategory_Other, not a communications stream.
//   IAudioClient2 exists from Windows 8; where it is missing or refuses, the
//   open goes on.
// - IAudioClientDuckingControl::SetDuckingOptionsForCurrentStream with
//   AUDIO_DUCKING_OPTIONS_DO_NOT_DUCK_OTHER_STREAMS (Windows 11 and Server
//   2022, build 20348 on): the explicit opt-out, kept where it exists.
// Packets: IAudioCaptureClient::GetBuffer reports in pu64QPCPosition the
// performance counter, converted to 100-ns units, at which the device
// recorded the packet's first frame; AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR says
// that instant is uncertain.
#include <memory>

#include "capture/audio/audio_endpoint_api.h"

namespace vantrel {

std::unique_ptr<AudioEndpointApi> CreateCoreAudioEndpointApi();

}  // namespace vantrel
