#pragma once
// The capture worker's audio port: the loopback and microphone sources over
// an audio-endpoint port, and the mixer that their packets go to.
//
// Made for one recording and used on the capture worker thread only. Holds no
// platform object until OpenLoopback/OpenMicrophone; CloseSource gives a
// source's objects back, and destruction closes whatever is still open
// (loopback first, then microphone).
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

 private:
  AudioSource& SourceFor(AudioSourceId source);

  std::unique_ptr<AudioEndpointApi> api_;
  AudioMixer mixer_;
  AudioSource loopback_;
  AudioSource microphone_;
};

}  // namespace vantrel
