#include "tests/rig/rig_sink_writer.h"

#include <mferror.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/rig/rig_display.h"

namespace vantrel::rig {
namespace {

constexpr LONGLONG ONE_SECOND = 10'000'000;

std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

HRESULT RigSinkWriter::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFSinkWriter)) {
    *object = static_cast<IMFSinkWriter*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG RigSinkWriter::AddRef() { return ++references_; }

ULONG RigSinkWriter::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

void RigSinkWriter::Note(const std::string& call, HRESULT hr) { calls.push_back(call + " -> " + Hex(hr)); }

HRESULT RigSinkWriter::AddStream(IMFMediaType* targetType, DWORD* streamIndex) {
  HRESULT hr = S_OK;
  GUID major = GUID_NULL;
  if (!targetType || !streamIndex) {
    hr = E_POINTER;
  } else if (state_ != State::Configuring) {
    hr = MF_E_INVALIDREQUEST;
  } else if (FAILED(targetType->GetGUID(MF_MT_MAJOR_TYPE, &major))) {
    hr = MF_E_INVALIDMEDIATYPE;
  } else {
    Stream stream;
    stream.audio = major == MFMediaType_Audio;
    *streamIndex = static_cast<DWORD>(streams_.size());
    if (stream.audio) {
      audioStream = *streamIndex;
    } else {
      videoStream = *streamIndex;
      UINT32 width = 0;
      UINT32 height = 0;
      MFGetAttributeSize(targetType, MF_MT_FRAME_SIZE, &width, &height);
      videoWidth = width;
      videoHeight = height;
    }
    streams_.push_back(stream);
  }
  Note(major == MFMediaType_Audio ? "AddStream(audio)" : "AddStream(video)", hr);
  return hr;
}

HRESULT RigSinkWriter::SetInputMediaType(DWORD streamIndex, IMFMediaType* inputType, IMFAttributes*) {
  HRESULT hr = S_OK;
  if (!inputType) {
    hr = E_POINTER;
  } else if (streamIndex >= streams_.size()) {
    hr = MF_E_INVALIDSTREAMNUMBER;
  }
  Note("SetInputMediaType(" + std::to_string(streamIndex) + ")", hr);
  return hr;
}

HRESULT RigSinkWriter::BeginWriting() {
  HRESULT hr = S_OK;
  if (state_ != State::Configuring || streams_.empty()) {
    hr = MF_E_INVALIDREQUEST;
  } else {
    state_ = State::Writing;
  }
  Note("BeginWriting", hr);
  return hr;
}

HRESULT RigSinkWriter::CheckWriting(DWORD streamIndex, bool allStreamsAllowed) const {
  if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
  if (allStreamsAllowed && streamIndex == static_cast<DWORD>(MF_SINK_WRITER_ALL_STREAMS)) return S_OK;
  if (streamIndex >= streams_.size()) return MF_E_INVALIDSTREAMNUMBER;
  return S_OK;
}

// A video stream left without a sample or a tick for more than a second
// of another stream's time is one the sink would wait for ("call this
// method once for each missing frame", IMFSinkWriter::SendStreamTick). Sound
// that trails the picture (the mixer waits for a late burst, or the worker
// was held up) is not a gap: its samples come later, end to end, and with
// throttling off the writer does not block on it.
void RigSinkWriter::CheckInterleave(DWORD streamIndex, LONGLONG now) {
  for (std::size_t other = 0; other < streams_.size(); ++other) {
    if (other == streamIndex || streams_[other].audio) continue;
    if (now - streams_[other].covered > ONE_SECOND) {
      breaches.push_back("stalled interleave: stream " + std::to_string(other) + " covered to " +
                         std::to_string(streams_[other].covered) + " while stream " + std::to_string(streamIndex) +
                         " reached " + std::to_string(now));
      // Counted once per stall: the lagging stream is taken as caught up.
      streams_[other].covered = now;
    }
  }
}

void RigSinkWriter::LogVideo(IMFSample* sample, LoggedSample& logged) {
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) {
    breaches.push_back("video sample without a readable buffer");
    return;
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) {
    breaches.push_back("video buffer cannot be locked");
    return;
  }
  const DWORD expected = videoWidth * videoHeight * 4;
  if (length != expected) {
    breaches.push_back("video sample of " + std::to_string(length) + " bytes, expected " + std::to_string(expected));
  }
  if (length >= 4) {
    logged.frame = FrameNumberFromPixel(data);
    logged.uniform = FrameNumberFromPixel(data + length - 4) == FrameNumberFromPixel(data) &&
                     FrameNumberFromPixel(data + length / 2) == FrameNumberFromPixel(data);
  }
  buffer->Unlock();
}

void RigSinkWriter::LogAudio(IMFSample* sample, LoggedSample& logged) {
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) {
    breaches.push_back("audio sample without a readable buffer");
    return;
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length))) {
    breaches.push_back("audio buffer cannot be locked");
    return;
  }
  logged.audioOffset = audio.size() / 2;
  logged.audioFrames = length / 4;
  if (!keepLog) {
    buffer->Unlock();
    return;
  }
  const std::size_t at = audio.size();
  audio.resize(at + logged.audioFrames * 2);
  std::memcpy(audio.data() + at, data, logged.audioFrames * 4);
  buffer->Unlock();
}

HRESULT RigSinkWriter::WriteSample(DWORD streamIndex, IMFSample* sample) {
  if (const HRESULT hr = CheckWriting(streamIndex, false); FAILED(hr)) {
    Note("WriteSample(" + std::to_string(streamIndex) + ")", hr);
    return hr;
  }
  if (!sample) return E_POINTER;
  LoggedSample logged;
  logged.stream = streamIndex;
  logged.arrival = Counter();
  if (FAILED(sample->GetSampleTime(&logged.time))) {
    Note("WriteSample(" + std::to_string(streamIndex) + ")", MF_E_NO_SAMPLE_TIMESTAMP);
    return MF_E_NO_SAMPLE_TIMESTAMP;
  }
  if (FAILED(sample->GetSampleDuration(&logged.duration))) logged.duration = 0;

  Stream& stream = streams_[streamIndex];
  if (logged.time < stream.lastTime) {
    breaches.push_back("stream " + std::to_string(streamIndex) + " went back from " + std::to_string(stream.lastTime) +
                       " to " + std::to_string(logged.time));
  }
  if (stream.audio && logged.duration <= 0) {
    breaches.push_back("audio sample at " + std::to_string(logged.time) + " without a positive duration");
  }
  stream.lastTime = logged.time;
  stream.covered = std::max(stream.covered, logged.time + logged.duration);
  stream.anySample = true;
  ++stream.received;
  CheckInterleave(streamIndex, logged.time);

  if (stream.audio) {
    LogAudio(sample, logged);
  } else {
    LogVideo(sample, logged);
    if (firstVideoArrival.load() == 0) firstVideoArrival = logged.arrival;
  }
  if (keepLog) samples.push_back(logged);
  return S_OK;
}

HRESULT RigSinkWriter::SendStreamTick(DWORD streamIndex, LONGLONG timestamp) {
  if (const HRESULT hr = CheckWriting(streamIndex, false); FAILED(hr)) {
    Note("SendStreamTick(" + std::to_string(streamIndex) + ")", hr);
    return hr;
  }
  Stream& stream = streams_[streamIndex];
  if (timestamp < stream.lastTime) {
    breaches.push_back("stream " + std::to_string(streamIndex) + " ticked back from " +
                       std::to_string(stream.lastTime) + " to " + std::to_string(timestamp));
  }
  stream.lastTime = timestamp;
  stream.covered = std::max(stream.covered, timestamp);
  CheckInterleave(streamIndex, timestamp);
  LoggedSample logged;
  logged.stream = streamIndex;
  logged.tick = true;
  logged.time = timestamp;
  logged.arrival = Counter();
  if (keepLog) samples.push_back(logged);
  return S_OK;
}

HRESULT RigSinkWriter::PlaceMarker(DWORD streamIndex, void*) {
  const HRESULT hr = CheckWriting(streamIndex, false);
  Note("PlaceMarker(" + std::to_string(streamIndex) + ")", hr);
  return hr;
}

HRESULT RigSinkWriter::NotifyEndOfSegment(DWORD streamIndex) {
  const HRESULT hr = CheckWriting(streamIndex, true);
  Note("NotifyEndOfSegment(" + std::to_string(streamIndex) + ")", hr);
  return hr;
}

HRESULT RigSinkWriter::Flush(DWORD streamIndex) {
  const HRESULT hr = CheckWriting(streamIndex, true);
  Note("Flush(" + std::to_string(streamIndex) + ")", hr);
  return hr;
}

HRESULT RigSinkWriter::Finalize() {
  HRESULT hr = state_ == State::Writing ? S_OK : MF_E_INVALIDREQUEST;
  if (SUCCEEDED(hr)) {
    for (const Stream& stream : streams_) {
      if (!stream.anySample) hr = MF_E_SINK_NO_SAMPLES_PROCESSED;
    }
    state_ = State::Finalized;
  }
  if (state_ == State::Finalized && finalizeResult == E_PENDING) finalizeResult = hr;
  Note("Finalize", hr);
  return hr;
}

HRESULT RigSinkWriter::GetServiceForStream(DWORD, REFGUID, REFIID, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

HRESULT RigSinkWriter::GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* stats) {
  if (!stats) return E_POINTER;
  if (stats->cb != sizeof(MF_SINK_WRITER_STATISTICS)) return E_INVALIDARG;
  const bool all = streamIndex == static_cast<DWORD>(MF_SINK_WRITER_ALL_STREAMS);
  if (!all && streamIndex >= streams_.size()) return MF_E_INVALIDSTREAMNUMBER;
  const DWORD cb = stats->cb;
  *stats = MF_SINK_WRITER_STATISTICS{};
  stats->cb = cb;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    if (!all && i != streamIndex) continue;
    stats->qwNumSamplesReceived += streams_[i].received;
    stats->qwNumSamplesProcessed += streams_[i].received;
    stats->llLastTimestampReceived = std::max(stats->llLastTimestampReceived, streams_[i].lastTime);
  }
  return S_OK;
}

}  // namespace vantrel::rig
