#include "capture/audio/audio_source.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace vantrel {
namespace {

// WAVEFORMATEX / WAVEFORMATEXTENSIBLE byte layout.
constexpr std::size_t OFFSET_FORMAT_TAG = 0;
constexpr std::size_t OFFSET_CHANNELS = 2;
constexpr std::size_t OFFSET_SAMPLES_PER_SEC = 4;
constexpr std::size_t OFFSET_BITS_PER_SAMPLE = 14;
constexpr std::size_t OFFSET_CHANNEL_MASK = 20;
constexpr std::size_t OFFSET_SUB_FORMAT = 24;
constexpr std::size_t WAVEFORMATEX_SIZE = 18;
constexpr std::size_t GUID_SIZE = 16;

constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00aa00389b71}, as
// it lies in memory.
constexpr std::array<std::uint8_t, GUID_SIZE> SUBTYPE_IEEE_FLOAT = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t ReadU16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The 16-bit fields widen without sign; a rate beyond the signed range
// cannot come from a real endpoint and is carried as its bit pattern.
void CopyFormatFields(const MixFormat& mixFormat, PacketFormat& format) {
  if (mixFormat.Size() < WAVEFORMATEX_SIZE) return;
  const std::uint8_t* bytes = mixFormat.Bytes();
  format.channels = static_cast<std::int32_t>(ReadU16(bytes, OFFSET_CHANNELS));
  format.sampleRate = static_cast<std::int32_t>(ReadU32(bytes, OFFSET_SAMPLES_PER_SEC));
  format.bitsPerSample = static_cast<std::int32_t>(ReadU16(bytes, OFFSET_BITS_PER_SAMPLE));
  format.isFloat = IsFloatMixFormat(mixFormat);
  format.channelMask = 0;
  if (ReadU16(bytes, OFFSET_FORMAT_TAG) == WAVE_FORMAT_EXTENSIBLE && mixFormat.Size() >= OFFSET_SUB_FORMAT) {
    format.channelMask = ReadU32(bytes, OFFSET_CHANNEL_MASK);
  }
}

// Below this much of a packet's duration missing from the recording clock,
// the packet counts as captured outside a pause (capture times are rounded).
constexpr MediaTime PAUSE_TOLERANCE = 10'000;  // 1 ms

// Whether a packet's capture time can be the packet's, against the read and
// the stream's previous packet. Every packet is captured after the one
// before it, so a time that repeats tells nothing of when the packet was
// captured: it goes on without one, but is no verdict on the stream's clock
// either (a stack that stamps at a coarse timer gives the packets of one
// tick one time; a clock that stands still soon gives times too old).
bool Plausible(AudioSource& source, MediaTime captured, std::optional<MediaTime> readInstant) {
  if (source.readTimeOnly) return false;
  if (!readInstant) return true;
  const bool repeated = source.previousCaptureTime == captured;
  source.previousCaptureTime = captured;
  if (captured > *readInstant || captured < *readInstant - ENDPOINT_BUFFER_DURATION - CAPTURE_TIME_SLACK) {
    if (++source.untrustedInARow >= UNTRUSTED_IN_A_ROW) source.readTimeOnly = true;
    return false;
  }
  if (repeated) return false;
  source.untrustedInARow = 0;
  return true;
}

// Hands one packet to sink with its capture time; of a packet captured partly
// during a pause (the recording clock stood still over part of it), only the
// frames after the pause.
void HandPacket(AudioSource& source, PacketSink& sink, const RecordingClock& clock, const std::uint8_t* data,
                std::uint32_t frames, std::uint32_t flags, std::uint64_t qpcPosition,
                std::optional<MediaTime> readInstant) {
  const PacketFormat& format = source.format;
  if ((flags & PACKET_FLAG_TIMESTAMP_ERROR) != 0 || qpcPosition == 0 || format.sampleRate <= 0 ||
      qpcPosition > static_cast<std::uint64_t>(INT64_MAX / 2) ||
      !Plausible(source, static_cast<MediaTime>(qpcPosition), readInstant)) {
    sink.AppendPacket(format, data, frames, flags, std::nullopt);
    return;
  }
  const auto captured = static_cast<MediaTime>(qpcPosition);
  const MediaTime duration = static_cast<MediaTime>(frames) * MEDIA_TIME_PER_SECOND / format.sampleRate;
  const MediaTime start = clock.RecordingTimeAt(captured);
  const MediaTime end = clock.RecordingTimeAt(captured + duration);
  if (end - start >= duration - PAUSE_TOLERANCE) {
    sink.AppendPacket(format, data, frames, flags, start);
    return;
  }
  const auto kept = static_cast<std::uint32_t>(
      std::clamp<MediaTime>((end - start) * format.sampleRate / MEDIA_TIME_PER_SECOND, 0, frames));
  if (kept == 0) return;
  const std::uint32_t skipped = frames - kept;
  const std::size_t frameBytes = static_cast<std::size_t>(std::max(format.channels, 0)) *
                                 static_cast<std::size_t>(std::max(format.bitsPerSample, 0)) / 8;
  const std::uint8_t* rest = data == nullptr ? nullptr : data + skipped * frameBytes;
  sink.AppendPacket(format, rest, kept, flags,
                    end - static_cast<MediaTime>(kept) * MEDIA_TIME_PER_SECOND / format.sampleRate);
}

// Shared loop of draining and reading: every pending packet is taken and
// given back; sink, when there is one, sees each packet that has frames.
HResult TakePendingPackets(AudioSource& source, PacketSink* sink, const RecordingClock* clock,
                           const CounterClock* readClock) {
  if (!source.started) return HR_OK;
  AudioCaptureClient& reader = *source.captureClient;
  std::uint32_t pending = 0;
  if (const HResult hr = reader.GetNextPacketSize(pending); Failed(hr)) return hr;
  while (pending > 0) {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    std::uint64_t qpcPosition = 0;
    if (const HResult hr = reader.GetBuffer(data, frames, flags, qpcPosition); Failed(hr)) return hr;
    if (sink != nullptr && frames > 0) {
      const std::optional<MediaTime> readInstant =
          readClock == nullptr ? std::nullopt : std::optional<MediaTime>(readClock->Now());
      HandPacket(source, *sink, *clock, data, frames, flags, qpcPosition, readInstant);
    }
    reader.ReleaseBuffer(frames);
    pending = 0;
    if (const HResult hr = reader.GetNextPacketSize(pending); Failed(hr)) return hr;
  }
  return HR_OK;
}

}  // namespace

bool IsFloatMixFormat(const MixFormat& format) {
  if (format.Size() < WAVEFORMATEX_SIZE) return false;
  const std::uint8_t* bytes = format.Bytes();
  const std::uint16_t tag = ReadU16(bytes, OFFSET_FORMAT_TAG);
  if (tag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (tag != WAVE_FORMAT_EXTENSIBLE) return false;
  if (format.Size() < OFFSET_SUB_FORMAT + GUID_SIZE) return false;
  return std::equal(SUBTYPE_IEEE_FLOAT.begin(), SUBTYPE_IEEE_FLOAT.end(),
                    bytes + OFFSET_SUB_FORMAT);
}

std::u16string DefaultEndpointId(AudioEndpointApi& api, DataFlow flow, DeviceRole role) {
  AudioDeviceEnumeratorPtr enumerator;
  if (Failed(api.CreateDeviceEnumerator(enumerator)) || !enumerator) return {};
  return DefaultEndpointId(*enumerator, flow, role);
}

std::u16string DefaultEndpointId(AudioDeviceEnumerator& enumerator, DataFlow flow, DeviceRole role) {
  AudioEndpointPtr endpoint;
  if (Failed(enumerator.GetDefaultAudioEndpoint(flow, role, endpoint)) || !endpoint) return {};
  std::u16string id;
  if (Failed(endpoint->GetId(id))) return {};
  return id;
}

namespace {

// Steps 1-4 of an open: the endpoint into source.endpoint. The microphone
// opens the default communications device by its identifier, so that its
// stream is not a communications stream; where the identifier cannot be
// read or opened, the role's own device object is used (the recording then
// keeps its microphone and the platform may lower other sounds).
HResult FindEndpoint(AudioSource& source, AudioDeviceEnumerator& enumerator, const EndpointRequest& request) {
  AudioEndpointPtr byRole;
  const HResult found = enumerator.GetDefaultAudioEndpoint(request.flow, request.role, byRole);
  if (Failed(found) || !byRole) return Failed(found) ? found : HR_E_NOTFOUND;
  std::u16string id;
  if (Failed(byRole->GetId(id))) id.clear();
  if (request.role == DeviceRole::Communications && !id.empty()) {
    AudioEndpointPtr byId;
    if (Succeeded(enumerator.GetDevice(id, byId)) && byId) {
      // The role's object goes before the stream is made.
      byRole.reset();
      source.endpoint = std::move(byId);
    }
  }
  if (!source.endpoint) source.endpoint = std::move(byRole);
  source.deviceId = std::move(id);
  return HR_OK;
}

// Steps 5 on: the stream on source.endpoint.
HResult StreamSteps(AudioSource& source, const EndpointRequest& request) {
  if (const HResult hr = source.endpoint->ActivateAudioClient(source.audioClient); Failed(hr) || !source.audioClient) {
    return Failed(hr) ? hr : HR_E_FAIL;
  }
  AudioClient& client = *source.audioClient;
  if (const HResult hr = client.GetMixFormat(source.mixFormat); Failed(hr) || !source.mixFormat) {
    return Failed(hr) ? hr : HR_E_FAIL;
  }
  CopyFormatFields(*source.mixFormat, source.format);

  // A capture stream declares the "other" category before Initialize, so
  // that the platform does not treat it as a call; where IAudioClient2 is
  // missing or refuses, the open goes on.
  if (request.keepOtherStreamsLevel) {
    AudioClient2Ptr client2;
    if (Succeeded(client.GetAudioClient2(client2)) && client2) {
      client2->SetClientProperties(StreamCategory::Other);
    }
  }

  // No format is negotiated: the stream runs in the endpoint's mix format and
  // conversion takes it as it comes.
  if (const HResult hr = client.InitializeShared(request.streamFlags, ENDPOINT_BUFFER_DURATION,
                                                 ENDPOINT_PERIODICITY, *source.mixFormat);
      Failed(hr)) {
    return hr;
  }
  if (const HResult hr = client.GetCaptureClient(source.captureClient); Failed(hr) || !source.captureClient) {
    return Failed(hr) ? hr : HR_E_FAIL;
  }

  // The ducking service exists only once the stream is initialized, and the
  // choice must be made before the stream starts. Where the platform has no
  // such service the steps above already keep the stream out of a
  // communications session; either way the open goes on.
  if (request.keepOtherStreamsLevel) {
    AudioDuckingControlPtr ducking;
    if (Succeeded(client.GetDuckingControl(ducking)) && ducking) {
      ducking->SetDuckingOptionsForCurrentStream(DuckingOption::DoNotDuckOtherStreams);
    }
  }
  return client.Start();
}

}  // namespace

bool OpenEndpoint(AudioSource& source, AudioDeviceEnumerator& enumerator, const EndpointRequest& request) {
  // A new stream: its capture times are judged afresh.
  source.untrustedInARow = 0;
  source.readTimeOnly = false;
  source.previousCaptureTime = -1;
  source.openResult = FindEndpoint(source, enumerator, request);
  if (Succeeded(source.openResult)) source.openResult = StreamSteps(source, request);
  source.started = Succeeded(source.openResult);
  return source.started;
}

bool OpenEndpoint(AudioSource& source, AudioEndpointApi& api, const EndpointRequest& request) {
  source.untrustedInARow = 0;
  source.readTimeOnly = false;
  source.previousCaptureTime = -1;
  AudioDeviceEnumeratorPtr enumerator;
  HResult hr = api.CreateDeviceEnumerator(enumerator);
  if (Succeeded(hr) && !enumerator) hr = HR_E_FAIL;
  if (Succeeded(hr)) hr = FindEndpoint(source, *enumerator, request);
  // This enumerator served the one open: it goes before the stream is made.
  enumerator.reset();
  if (Succeeded(hr)) hr = StreamSteps(source, request);
  source.openResult = hr;
  source.started = Succeeded(hr);
  return source.started;
}

bool OpenLoopback(AudioSource& source, AudioEndpointApi& api) {
  return OpenEndpoint(source, api, LOOPBACK_REQUEST);
}

bool OpenMicrophone(AudioSource& source, AudioEndpointApi& api) {
  return OpenEndpoint(source, api, MICROPHONE_REQUEST);
}

HResult DrainAndDiscard(AudioSource& source) { return TakePendingPackets(source, nullptr, nullptr, nullptr); }

HResult ReadPendingPackets(AudioSource& source, PacketSink& sink, const RecordingClock& clock,
                           const CounterClock* readClock) {
  return TakePendingPackets(source, &sink, &clock, readClock);
}

void CloseSource(AudioSource& source) {
  if (source.audioClient && source.started) source.audioClient->Stop();
  source.captureClient.reset();
  source.audioClient.reset();
  source.endpoint.reset();
  source.mixFormat.reset();
  source.started = false;
}

}  // namespace vantrel
