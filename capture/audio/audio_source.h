#pragma once
// One capture endpoint of a recording: the loopback source (what the computer
// plays) or the microphone source (the default communications microphone).
//
// A source is opened once, polled on every pass of the capture worker and
// closed when the worker ends; everything here runs on the worker thread.
// No failure here is reported or ends a recording: a source that does not
// open is simply left out.
//
// States of a record:
//   Fresh   holds nothing; format 16 bits, 2 channels, 48000 Hz.
//   Open    endpoint, audioClient, captureClient, mixFormat held; started.
//   Failed  whatever the open obtained before its failing step; not started.
//   Closed  holds nothing; not started (CloseSource, from any state).
// Draining and reading act only on an Open source.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/audio/audio_endpoint_api.h"
#include "capture/audio/packet_sink.h"
#include "common/hresult.h"
#include "common/media_time.h"
#include "common/recording_clock.h"

namespace vantrel {

struct AudioSource {
  AudioEndpointPtr endpoint;
  AudioClientPtr audioClient;
  AudioCaptureClientPtr captureClient;
  MixFormatPtr mixFormat;
  // True only while all four above are held and the stream was started.
  bool started = false;
  // Copied from the mix format as soon as it is obtained, even when a later
  // step of the open fails; meaningful only while started.
  PacketFormat format;
  // Identifier of the endpoint opened (empty when it could not be read).
  std::u16string deviceId;
  // The result of the open's failing step (HR_OK after a successful open):
  // tells an absent device (no endpoint) from one refused (E_ACCESSDENIED).
  HResult openResult = HR_OK;
  // Capture times that made no sense, in a row; once UNTRUSTED_IN_A_ROW were,
  // the stream's capture times are ignored until it is opened again.
  int untrustedInARow = 0;
  bool readTimeOnly = false;
  // The capture time of the stream's previous packet that had one, or -1.
  MediaTime previousCaptureTime = -1;
};

// What distinguishes the two sources' opens.
struct EndpointRequest {
  DataFlow flow = DataFlow::Capture;
  DeviceRole role = DeviceRole::Communications;
  std::uint32_t streamFlags = STREAM_FLAGS_NONE;
  // Ask the stream not to lower the computer's other sounds while it runs.
  bool keepOtherStreamsLevel = false;
};

// Shared-mode buffer of one second: the engine keeps what was captured for
// that long, so a worker pass delayed by up to about 900 ms loses no packet
// (a packet the buffer cannot hold is lost). Periodicity 0 (the engine's own).
constexpr MediaTime ENDPOINT_BUFFER_DURATION = 10'000'000;
constexpr MediaTime ENDPOINT_PERIODICITY = 0;

// The playback endpoint of the console role in loopback mode.
constexpr EndpointRequest LOOPBACK_REQUEST{DataFlow::Render, DeviceRole::Console,
                                           STREAM_FLAGS_LOOPBACK, false};
// The communications microphone. A stream opened on a communication device
// is a communication stream (documented): Windows starts a communications
// session and turns every other sound down (by 80 % unless the user changed
// it), so the user would hear the computer go quiet and the loopback source
// would record it quieter. The stream therefore declares itself a stream of
// the "other" category and opts out of ducking where the platform offers
// that (documented), and opens the device by its identifier rather than
// through the role (observed to avoid ducking, not documented); see
// core_audio_endpoint_api.h.
constexpr EndpointRequest MICROPHONE_REQUEST{DataFlow::Capture, DeviceRole::Communications,
                                             STREAM_FLAGS_NONE, true};

// Opens a Fresh (or Closed) record on the default endpoint of the request's
// flow and role, in the endpoint's own mix format, through enumerator. True:
// the source is Open. False: the record is Failed and keeps what it obtained
// until CloseSource.
bool OpenEndpoint(AudioSource& source, AudioDeviceEnumerator& enumerator, const EndpointRequest& request);
// The same through a device enumerator of its own, released before it returns.
bool OpenEndpoint(AudioSource& source, AudioEndpointApi& api, const EndpointRequest& request);
bool OpenLoopback(AudioSource& source, AudioEndpointApi& api);
bool OpenMicrophone(AudioSource& source, AudioEndpointApi& api);

// True when the mix format's samples are IEEE float: tag WAVE_FORMAT_IEEE_FLOAT,
// or WAVE_FORMAT_EXTENSIBLE whose SubFormat is KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
// in all 16 bytes. An extensible format too short to hold a SubFormat is not.
bool IsFloatMixFormat(const MixFormat& format);

// Reads and gives back every pending packet without looking at it (a paused
// pass). A failing GetNextPacketSize or GetBuffer ends this pass's draining;
// its result is returned.
HResult DrainAndDiscard(AudioSource& source);

// Reads every pending packet, hands each with at least one frame to sink with
// the source's format and its capture time (clock maps the packet's
// performance-counter position onto recording time; frames captured during a
// pause, where the recording clock stands still, are left out), and gives
// each back with the frame count GetBuffer gave. A failing GetNextPacketSize
// or GetBuffer ends this pass's reading; its result is returned (HR_OK when
// everything pending was read), so that a lost device can be told.
//
// readClock: asked right after each packet is obtained, for the instant at
// which it was read. A capture time later than that, or earlier than it less
// the endpoint buffer and CAPTURE_TIME_SLACK, cannot be the packet's: the
// packet goes on without one (placed by the time it was read), and after
// UNTRUSTED_IN_A_ROW such packets in a row the stream's capture times are
// ignored until it is opened again. A capture time the same as the stream's
// previous packet's also goes unused, without counting towards that (a
// stack that stamps at a coarse timer repeats them in bursts; a clock that
// stands still soon gives times too old). Without a read clock capture times
// are taken as they come.
HResult ReadPendingPackets(AudioSource& source, PacketSink& sink, const RecordingClock& clock,
                           const CounterClock* readClock = nullptr);

// How far before the oldest sound the endpoint buffer can hold a capture
// time may still lie (the engine's own latency and the read's), and how many
// capture times in a row may make no sense before a stream's are ignored.
constexpr MediaTime CAPTURE_TIME_SLACK = 1'000'000;  // 100 ms
constexpr int UNTRUSTED_IN_A_ROW = 5;

// The identifier of the default endpoint of flow and role now, or an empty
// string when there is none or it cannot be read.
std::u16string DefaultEndpointId(AudioDeviceEnumerator& enumerator, DataFlow flow, DeviceRole role);
std::u16string DefaultEndpointId(AudioEndpointApi& api, DataFlow flow, DeviceRole role);

// Stops the stream if it was started, then releases the capture client, the
// audio client, the endpoint and the mix format, in that order; leaves the
// format fields as they are. Safe on any record, any number of times. A
// closed record may be opened again.
void CloseSource(AudioSource& source);

}  // namespace vantrel
