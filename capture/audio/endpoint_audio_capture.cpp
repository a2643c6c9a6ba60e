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
  enumerator_.reset();
}

AudioDeviceEnumerator* EndpointAudioCapture::Enumerator(HResult& hr) {
  hr = HR_OK;
  if (!enumerator_) {
    hr = api_->CreateDeviceEnumerator(enumerator_);
    if (Failed(hr)) enumerator_.reset();
    if (!enumerator_ && Succeeded(hr)) hr = HR_E_FAIL;
  }
  return enumerator_.get();
}

bool EndpointAudioCapture::OpenInto(AudioSource& source, const EndpointRequest& request) {
  HResult hr = HR_OK;
  AudioDeviceEnumerator* enumerator = Enumerator(hr);
  if (enumerator == nullptr) {
    source.openResult = hr;
    source.started = false;
    return false;
  }
  return OpenEndpoint(source, *enumerator, request);
}

bool EndpointAudioCapture::Open(SourceState& state) {
  state.opened = OpenInto(state.source, state.request);
  return state.opened;
}

bool EndpointAudioCapture::OpenLoopback() { return Open(loopback_); }

bool EndpointAudioCapture::OpenMicrophone() { return Open(microphone_); }

void EndpointAudioCapture::NoteResult(SourceState& state, HResult hr) {
  if (Failed(hr) && !state.lost) {
    state.lost = true;
    state.lostSince = now_;
  }
}

void EndpointAudioCapture::Restarted(SourceState& state) {
  state.lost = false;
  state.lostSince = -1;
  state.lastCheck = now_;
  ++state.reopens;
  mixer_.SourceRestarted(IdOf(state));
}

void EndpointAudioCapture::FollowDefault(SourceState& state) {
  if (state.lastCheck >= 0 && now_ - state.lastCheck < DEFAULT_CHECK_INTERVAL) return;
  state.lastCheck = now_;
  if (state.nextNewDefault >= 0 && now_ < state.nextNewDefault) return;
  HResult hr = HR_OK;
  AudioDeviceEnumerator* enumerator = Enumerator(hr);
  if (enumerator == nullptr) return;
  const std::u16string current = DefaultEndpointId(*enumerator, state.request.flow, state.request.role);
  // A default that cannot be read now is no reason to drop a working stream.
  if (current.empty() || current == state.source.deviceId) return;
  // The new device is opened beside the working stream, which goes on until
  // the new one has started.
  AudioSource candidate;
  if (!OpenEndpoint(candidate, *enumerator, state.request)) {
    vantrel::CloseSource(candidate);
    state.nextNewDefault = now_ + SLOW_REOPEN_INTERVAL;
    return;
  }
  vantrel::CloseSource(state.source);
  state.source = std::move(candidate);
  state.nextNewDefault = -1;
  Restarted(state);
}

void EndpointAudioCapture::Maintain(SourceState& state, const CounterClock& readClock) {
  if (!state.opened) return;
  if (!state.lost) {
    FollowDefault(state);
    return;
  }
  const MediaTime interval =
      now_ - state.lostSince < MISSING_AFTER && !state.openedSlowly ? REOPEN_INTERVAL : SLOW_REOPEN_INTERVAL;
  if (state.lastAttempt >= 0 && now_ - state.lastAttempt < interval) return;
  state.lastAttempt = now_;
  ++state.attempts;
  vantrel::CloseSource(state.source);
  const MediaTime began = readClock.Now();
  const bool reopened = OpenInto(state.source, state.request);
  // The open ran inside the worker's pass: one that held the pass longer
  // than a frame is not tried again before SLOW_REOPEN_INTERVAL.
  state.openedSlowly = readClock.Now() - began > SLOW_OPEN;
  if (reopened) Restarted(state);
}

void EndpointAudioCapture::DrainAndDiscard(AudioSourceId source) {
  SourceState& state = State(source);
  NoteResult(state, vantrel::DrainAndDiscard(state.source));
  // What the next read brings was partly captured during this pause.
  mixer_.SourceDrained(source);
}

void EndpointAudioCapture::ReadPendingPackets(AudioSourceId source, const RecordingClock& clock,
                                              const CounterClock& readClock) {
  SourceState& state = State(source);
  Maintain(state, readClock);
  if (state.lost) return;
  NoteResult(state, vantrel::ReadPendingPackets(state.source, mixer_.Input(source), clock, &readClock));
}

std::optional<AudioBlock> EndpointAudioCapture::MixNextBlock(MediaTime recordingTime) {
  now_ = recordingTime;
  return mixer_.MixNextBlock(loopback_.opened, microphone_.opened, recordingTime);
}

std::optional<AudioBlock> EndpointAudioCapture::MixFinalBlock(MediaTime recordingEnd) {
  return mixer_.MixFinalBlock(loopback_.opened, microphone_.opened, recordingEnd);
}

bool EndpointAudioCapture::IsSourceOpen(AudioSourceId source) const { return State(source).opened; }

bool EndpointAudioCapture::IsSourceMissing(AudioSourceId source) const {
  const SourceState& state = State(source);
  return state.opened && state.lost && now_ - state.lostSince >= MISSING_AFTER;
}

void EndpointAudioCapture::CloseSource(AudioSourceId source) {
  SourceState& state = State(source);
  vantrel::CloseSource(state.source);
  // The enumerator serves the recording's sources: it goes with the last.
  if (!loopback_.source.endpoint && !microphone_.source.endpoint) enumerator_.reset();
}

const AudioSource& EndpointAudioCapture::Source(AudioSourceId source) const { return State(source).source; }

EndpointAudioCapture::SourceState& EndpointAudioCapture::State(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

const EndpointAudioCapture::SourceState& EndpointAudioCapture::State(AudioSourceId source) const {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

AudioSourceId EndpointAudioCapture::IdOf(const SourceState& state) const {
  return &state == &loopback_ ? AudioSourceId::Loopback : AudioSourceId::Microphone;
}

}  // namespace vantrel
