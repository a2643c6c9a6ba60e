#include "capture/audio/endpoint_audio_capture.h"

#include <utility>

namespace vantrel {

EndpointAudioCapture::EndpointAudioCapture(std::unique_ptr<AudioEndpointApi> api, MediaBufferFactory& buffers)
    : api_(std::move(api)), mixer_(buffers) {
  loopback_.request = LOOPBACK_REQUEST;
  microphone_.request = MICROPHONE_REQUEST;
}

EndpointAudioCapture::~EndpointAudioCapture() {
  vantrel::CloseSource(loopback_.source);
  vantrel::CloseSource(microphone_.source);
}

bool EndpointAudioCapture::Open(SourceState& state) {
  state.opened = OpenEndpoint(state.source, *api_, state.request);
  return state.opened;
}

bool EndpointAudioCapture::OpenLoopback() { return Open(loopback_); }

bool EndpointAudioCapture::OpenMicrophone() { return Open(microphone_); }

void EndpointAudioCapture::NoteResult(SourceState& state, HResult hr) {
  if (hr == HR_AUDCLNT_E_DEVICE_INVALIDATED) state.lost = true;
}

void EndpointAudioCapture::Maintain(SourceState& state) {
  if (!state.opened) return;
  if (!state.lost && (state.lastCheck < 0 || now_ - state.lastCheck >= DEFAULT_CHECK_INTERVAL)) {
    state.lastCheck = now_;
    const std::u16string current = DefaultEndpointId(*api_, state.request.flow, state.request.role);
    // A default that cannot be read now is no reason to drop a working stream.
    if (!current.empty() && current != state.source.deviceId) state.lost = true;
  }
  if (!state.lost) return;
  if (state.lastAttempt >= 0 && now_ - state.lastAttempt < REOPEN_INTERVAL) return;
  state.lastAttempt = now_;
  vantrel::CloseSource(state.source);
  if (OpenEndpoint(state.source, *api_, state.request)) {
    state.lost = false;
    state.lastCheck = now_;
    ++state.reopens;
    mixer_.SourceRestarted(&state == &loopback_ ? AudioSourceId::Loopback : AudioSourceId::Microphone);
  }
}

void EndpointAudioCapture::DrainAndDiscard(AudioSourceId source) {
  SourceState& state = State(source);
  NoteResult(state, vantrel::DrainAndDiscard(state.source));
  // What the next read brings was partly captured during this pause.
  mixer_.SourceDrained(source);
}

void EndpointAudioCapture::ReadPendingPackets(AudioSourceId source, const RecordingClock& clock) {
  SourceState& state = State(source);
  Maintain(state);
  NoteResult(state, vantrel::ReadPendingPackets(state.source, mixer_.Input(source), clock));
}

std::optional<AudioBlock> EndpointAudioCapture::MixNextBlock(MediaTime recordingTime) {
  now_ = recordingTime;
  return mixer_.MixNextBlock(loopback_.opened, microphone_.opened, recordingTime);
}

std::optional<AudioBlock> EndpointAudioCapture::MixFinalBlock(MediaTime recordingEnd) {
  return mixer_.MixFinalBlock(loopback_.opened, microphone_.opened, recordingEnd);
}

bool EndpointAudioCapture::IsSourceOpen(AudioSourceId source) const { return State(source).opened; }

void EndpointAudioCapture::CloseSource(AudioSourceId source) {
  SourceState& state = State(source);
  vantrel::CloseSource(state.source);
}

const AudioSource& EndpointAudioCapture::Source(AudioSourceId source) const { return State(source).source; }

EndpointAudioCapture::SourceState& EndpointAudioCapture::State(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

const EndpointAudioCapture::SourceState& EndpointAudioCapture::State(AudioSourceId source) const {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

}  // namespace vantrel
