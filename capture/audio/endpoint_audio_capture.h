#pragma once
// The capture worker's audio port: the loopback and microphone sources over
// an audio-endpoint port, and the mixer that their packets go to.
//
// Made for one recording and used on the capture worker thread only. Holds no
// platform object until OpenLoopback/OpenMicrophone; CloseSource gives a
// source's objects back, and destruction closes whatever is still open
// (loopback first, then microphone).
//
// Devices that come and go. A source that opened stays part of the recording
// when its device goes: when reading fails with AUDCLNT_E_DEVICE_INVALIDATED
// (unplugged, its format changed, taken by an exclusive-mode application) or
// when the default device of its role is another one than the device it
// opened (checked about once a second of recording time), the source is
// closed and opened again on the current default device, at most every
// REOPEN_INTERVAL; until it delivers again the mixer counts it as silence,
// and the new device's mix format is converted like any other.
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
  // Recording time between two checks of the default device, and between two
  // attempts to open a lost source again.
  static constexpr MediaTime DEFAULT_CHECK_INTERVAL = 10'000'000;  // 1 s
  static constexpr MediaTime REOPEN_INTERVAL = 5'000'000;          // 500 ms

  // buffers makes the mixed blocks' buffers and must outlive this object.
  EndpointAudioCapture(std::unique_ptr<AudioEndpointApi> api, MediaBufferFactory& buffers);
  ~EndpointAudioCapture() override;
  EndpointAudioCapture(const EndpointAudioCapture&) = delete;
  EndpointAudioCapture& operator=(const EndpointAudioCapture&) = delete;

  bool OpenLoopback() override;
  bool OpenMicrophone() override;
  void DrainAndDiscard(AudioSourceId source) override;
  void ReadPendingPackets(AudioSourceId source, const RecordingClock& clock) override;
  std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) override;
  std::optional<AudioBlock> MixFinalBlock(MediaTime recordingEnd) override;
  bool IsSourceOpen(AudioSourceId source) const override;
  void CloseSource(AudioSourceId source) override;

  const AudioSource& Source(AudioSourceId source) const;
  const AudioMixer& Mixer() const { return mixer_; }
  // Times the source was opened again after its device changed.
  int Reopens(AudioSourceId source) const { return State(source).reopens; }

 private:
  struct SourceState {
    AudioSource source;
    EndpointRequest request;
    bool opened = false;        // opened at set-up: part of the recording
    bool lost = false;          // its device went; waiting to open again
    MediaTime lastCheck = -1;   // recording time of the last default check
    MediaTime lastAttempt = -1; // recording time of the last open attempt
    int reopens = 0;
  };

  SourceState& State(AudioSourceId source);
  const SourceState& State(AudioSourceId source) const;
  bool Open(SourceState& state);
  // The device changes: reopen when due.
  void Maintain(SourceState& state);
  void NoteResult(SourceState& state, HResult hr);

  std::unique_ptr<AudioEndpointApi> api_;
  AudioMixer mixer_;
  SourceState loopback_;
  SourceState microphone_;
  MediaTime now_ = 0;  // recording time of the last mix
};

}  // namespace vantrel
