#pragma once
// The capture worker's audio port: the loopback and microphone sources over
// an audio-endpoint port, and the mixer that their packets go to.
//
// Made for one recording and used on the capture worker thread only. Holds no
// platform object until OpenLoopback/OpenMicrophone. One device enumerator
// serves the whole recording: made by the first open, given back once both
// sources are closed (CloseSource) or at destruction, which closes whatever
// is still open (loopback first, then microphone).
//
// Devices that come and go. A source that opened stays part of the recording
// when its device goes:
// - any failing GetNextPacketSize or GetBuffer (AUDCLNT_E_DEVICE_INVALIDATED
//   when it was unplugged, its format changed or an exclusive-mode
//   application took it; AUDCLNT_E_SERVICE_NOT_RUNNING,
//   AUDCLNT_E_RESOURCES_INVALIDATED, or any other) loses the stream: it is
//   closed and opened again on the current default device, at most every
//   REOPEN_INTERVAL while it has been lost for less than MISSING_AFTER, and
//   every SLOW_REOPEN_INTERVAL after that. An attempt that took longer than
//   SLOW_OPEN (the open runs inside the worker's pass, so it held back a
//   frame) is followed by the next only after SLOW_REOPEN_INTERVAL: a device
//   that fails or opens slowly costs the picture at most one frame in that
//   time. Until it delivers again the mixer counts it as silence, and the
//   new device's mix format is converted like any other. A source lost for
//   MISSING_AFTER is reported missing.
// - when the default device of its role is another one than the device it
//   opened (checked every DEFAULT_CHECK_INTERVAL of recording time), the new
//   device is opened first and swapped in only once its stream started;
//   otherwise the old stream goes on and the new device is tried again after
//   SLOW_REOPEN_INTERVAL.
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/audio/audio_endpoint_api.h"
#include "capture/audio/audio_mixer.h"
#include "capture/audio/audio_source.h"
#include "control/capture_ports.h"
#include "encode/media_buffer.h"

namespace vantrel {

class EndpointAudioCapture final : public AudioCapture {
 public:
  // Recording time between two checks of the default device, between two
  // attempts to open a lost source again, between attempts once it has been
  // missing for MISSING_AFTER, and between attempts at a new default device
  // that did not open.
  static constexpr MediaTime DEFAULT_CHECK_INTERVAL = 10'000'000;  // 1 s
  static constexpr MediaTime REOPEN_INTERVAL = 5'000'000;          // 500 ms
  static constexpr MediaTime MISSING_AFTER = 20'000'000;           // 2 s
  static constexpr MediaTime SLOW_REOPEN_INTERVAL = 50'000'000;    // 5 s
  // Counter time an open attempt may take without delaying a frame.
  static constexpr MediaTime SLOW_OPEN = 333'333;                  // one frame

  // buffers makes the mixed blocks' buffers and must outlive this object.
  EndpointAudioCapture(std::unique_ptr<AudioEndpointApi> api, MediaBufferFactory& buffers);
  ~EndpointAudioCapture() override;
  EndpointAudioCapture(const EndpointAudioCapture&) = delete;
  EndpointAudioCapture& operator=(const EndpointAudioCapture&) = delete;

  bool OpenLoopback() override;
  bool OpenMicrophone() override;
  void DrainAndDiscard(AudioSourceId source) override;
  void ReadPendingPackets(AudioSourceId source, const RecordingClock& clock,
                          const CounterClock& readClock) override;
  std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) override;
  std::optional<AudioBlock> MixFinalBlock(MediaTime recordingEnd) override;
  bool IsSourceOpen(AudioSourceId source) const override;
  bool IsSourceMissing(AudioSourceId source) const override;
  void CloseSource(AudioSourceId source) override;

  const AudioSource& Source(AudioSourceId source) const;
  const AudioMixer& Mixer() const { return mixer_; }
  // Times the source was opened again after its device was lost or changed.
  int Reopens(AudioSourceId source) const { return State(source).reopens; }
  // Attempts to open the source again (successful or not).
  int ReopenAttempts(AudioSourceId source) const { return State(source).attempts; }

 private:
  struct SourceState {
    AudioSource source;
    EndpointRequest request;
    bool opened = false;          // opened at set-up: part of the recording
    bool lost = false;            // its stream failed; waiting to open again
    MediaTime lostSince = -1;     // recording time at which it was lost
    MediaTime lastCheck = -1;     // recording time of the last default check
    MediaTime lastAttempt = -1;   // recording time of the last open attempt
    MediaTime nextNewDefault = -1;  // no attempt at a new default device before this
    bool openedSlowly = false;    // the last attempt to open it again took longer than SLOW_OPEN
    int reopens = 0;
    int attempts = 0;
  };

  SourceState& State(AudioSourceId source);
  const SourceState& State(AudioSourceId source) const;
  AudioSourceId IdOf(const SourceState& state) const;
  // The recording's device enumerator, made on first use; null when it
  // cannot be made (hr says why).
  AudioDeviceEnumerator* Enumerator(HResult& hr);
  bool Open(SourceState& state);
  bool OpenInto(AudioSource& source, const EndpointRequest& request);
  // The device changes: swap to a new default, reopen a lost stream, when due.
  void Maintain(SourceState& state, const CounterClock& readClock);
  void FollowDefault(SourceState& state);
  void Restarted(SourceState& state);
  void NoteResult(SourceState& state, HResult hr);

  std::unique_ptr<AudioEndpointApi> api_;
  AudioDeviceEnumeratorPtr enumerator_;
  AudioMixer mixer_;
  SourceState loopback_;
  SourceState microphone_;
  MediaTime now_ = 0;  // recording time of the last mix
};

}  // namespace vantrel
