#include "capture/audio/endpoint_audio_capture.h"

#include <utility>

namespace vantrel {

EndpointAudioCapture::EndpointAudioCapture(std::unique_ptr<AudioEndpointApi> api,
                                           MediaBufferFactory& buffers)
    : api_(std::move(api)), mixer_(buffers) {}

EndpointAudioCapture::~EndpointAudioCapture() {
  vantrel::CloseSource(loopback_);
  vantrel::CloseSource(microphone_);
}

bool EndpointAudioCapture::OpenLoopback() { return vantrel::OpenLoopback(loopback_, *api_); }

bool EndpointAudioCapture::OpenMicrophone() { return vantrel::OpenMicrophone(microphone_, *api_); }

void EndpointAudioCapture::DrainAndDiscard(AudioSourceId source) {
  vantrel::DrainAndDiscard(SourceFor(source));
  // What the next read brings was partly captured during this pause.
  mixer_.SourceDrained(source);
}

void EndpointAudioCapture::ReadPendingPackets(AudioSourceId source, const RecordingClock&) {
  vantrel::ReadPendingPackets(SourceFor(source), mixer_.Input(source));
}

std::optional<AudioBlock> EndpointAudioCapture::MixNextBlock(MediaTime recordingTime) {
  return mixer_.MixNextBlock(loopback_.started, microphone_.started, recordingTime);
}

std::optional<AudioBlock> EndpointAudioCapture::MixFinalBlock(MediaTime recordingEnd) {
  return mixer_.MixFinalBlock(loopback_.started, microphone_.started, recordingEnd);
}

bool EndpointAudioCapture::IsSourceOpen(AudioSourceId source) const { return Source(source).started; }

void EndpointAudioCapture::CloseSource(AudioSourceId source) {
  vantrel::CloseSource(SourceFor(source));
}

const AudioSource& EndpointAudioCapture::Source(AudioSourceId source) const {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

AudioSource& EndpointAudioCapture::SourceFor(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

}  // namespace vantrel
