#include "encode/mp4_writer.h"

#include <utility>

#include "encode/media_type_descriptions.h"

namespace vantrel {

namespace {

// A media type described by the table, or null with the failure in hr.
MediaTypePtr MakeMediaType(SinkWriterApi& api, const MediaTypeDescription& description, HResult& hr) {
  MediaTypePtr type;
  hr = api.CreateMediaType(type);
  if (!type) {
    if (Succeeded(hr)) hr = HR_E_POINTER;
    return nullptr;
  }
  ApplyMediaType(*type, description);
  return type;
}

}  // namespace

Mp4Writer::Mp4Writer(std::unique_ptr<SinkWriterApi> api) : api_(std::move(api)) {}

Mp4Writer::~Mp4Writer() { Close(); }

HResult Mp4Writer::Open(const std::u16string& path) {
  if (state_ != State::Empty && state_ != State::Closed) return HR_MF_E_INVALIDREQUEST;
  // A closed writer starts over: nothing of the last file's set-up carries.
  path_ = path;
  audioStream_ = 0;
  audioEnabled_ = false;
  hardwareAllowed_ = true;
  rebuildResult_ = HR_OK;
  startFailedStep_ = WriterSetupStep::StartWriting;
  const HResult hr = CreateWriter();
  state_ = Succeeded(hr) ? State::Opened : State::Failed;
  return hr;
}

HResult Mp4Writer::CreateWriter() {
  WriterAttributeStorePtr attributes;
  // Not examined: without the store the writer is still made, only without
  // the hardware and low-latency hints.
  api_->CreateAttributes(WRITER_ATTRIBUTE_COUNT, attributes);
  hardwareEnabled_ = false;
  if (attributes) {
    for (const WriterAttributeEntry& entry : WriterAttributes()) {
      if (entry.attribute == WriterAttribute::EnableHardwareTransforms) {
        if (!hardwareAllowed_) continue;
        hardwareEnabled_ = entry.value != 0;
      }
      attributes->SetUINT32(entry.attribute, entry.value);
    }
  }
  SinkWriterPtr writer;
  HResult hr = api_->CreateSinkWriterFromURL(path_, attributes.get(), writer);
  attributes.reset();
  if (Succeeded(hr) && !writer) hr = HR_E_POINTER;
  if (Failed(hr)) return hr;
  sinkWriter_ = std::move(writer);
  return hr;
}

HResult Mp4Writer::AddVideoStream(std::uint32_t width, std::uint32_t height) {
  if (state_ != State::Opened) return HR_MF_E_INVALIDREQUEST;
  outputWidth_ = width;
  outputHeight_ = height;
  const HResult hr = DeclareVideo();
  state_ = Succeeded(hr) ? State::VideoDeclared : State::Failed;
  return hr;
}

HResult Mp4Writer::DeclareVideo() {
  HResult hr = HR_OK;
  MediaTypePtr type = MakeMediaType(*api_, VideoOutputType(outputWidth_, outputHeight_), hr);
  if (!type) return hr;
  std::uint32_t index = 0;
  hr = sinkWriter_->AddStream(*type, index);
  if (Succeeded(hr)) videoStream_ = index;
  return hr;
}

HResult Mp4Writer::SetVideoInput(std::uint32_t width, std::uint32_t height) {
  if (state_ != State::VideoDeclared) return HR_MF_E_INVALIDREQUEST;
  inputWidth_ = width;
  inputHeight_ = height;
  HResult hr = ConfigureVideo();
  if (Failed(hr) && hardwareEnabled_) {
    // A hardware encoder may refuse what the software one, always present,
    // takes. The software attempt's own refusal is the one to report; a
    // rebuild that fails before it got that far leaves the first refusal.
    hardwareAllowed_ = false;
    const HResult software = RebuildVideo();
    if (Succeeded(software) || startFailedStep_ == WriterSetupStep::SetVideoInput) hr = software;
    startFailedStep_ = WriterSetupStep::StartWriting;
  }
  state_ = Succeeded(hr) ? State::VideoConfigured : State::Failed;
  return hr;
}

HResult Mp4Writer::ConfigureVideo() {
  HResult hr = HR_OK;
  MediaTypePtr type = MakeMediaType(*api_, VideoInputType(inputWidth_, inputHeight_), hr);
  if (!type) return hr;
  return sinkWriter_->SetInputMediaType(videoStream_, *type);
}

void Mp4Writer::AddAudioStream(bool anySourceOpen) {
  if (state_ != State::VideoConfigured) return;
  state_ = State::StreamsSettled;
  audioStream_ = 0;
  audioEnabled_ = false;
  if (!anySourceOpen) return;
  rebuildResult_ = DeclareAudio();
}

HResult Mp4Writer::DeclareAudio() {
  HResult hr = HR_OK;
  MediaTypePtr outputType = MakeMediaType(*api_, AudioOutputType(), hr);
  if (!outputType) return HR_OK;
  std::uint32_t index = 0;
  if (Failed(sinkWriter_->AddStream(*outputType, index))) return HR_OK;
  audioStream_ = index;

  bool accepted = false;
  {
    MediaTypePtr inputType = MakeMediaType(*api_, AudioInputType(), hr);
    if (inputType) accepted = Succeeded(sinkWriter_->SetInputMediaType(audioStream_, *inputType));
  }
  outputType.reset();
  if (accepted) {
    audioEnabled_ = true;
    return HR_OK;
  }
  // Declared but never fed, the stream would make finalizing fail.
  return RebuildVideo();
}

HResult Mp4Writer::RebuildVideo() {
  sinkWriter_.reset();
  audioStream_ = 0;
  audioEnabled_ = false;
  startFailedStep_ = WriterSetupStep::Open;
  HResult hr = CreateWriter();
  if (Failed(hr)) return hr;
  startFailedStep_ = WriterSetupStep::AddVideoStream;
  hr = DeclareVideo();
  if (Failed(hr)) return hr;
  startFailedStep_ = WriterSetupStep::SetVideoInput;
  hr = ConfigureVideo();
  if (Succeeded(hr)) startFailedStep_ = WriterSetupStep::StartWriting;
  return hr;
}

HResult Mp4Writer::StartWriting() {
  if (state_ != State::StreamsSettled) return HR_MF_E_INVALIDREQUEST;
  if (Failed(rebuildResult_)) {
    state_ = State::Failed;
    return rebuildResult_;
  }
  HResult hr = sinkWriter_->BeginWriting();
  if (Failed(hr) && hardwareEnabled_) hr = StartWithoutHardware();
  state_ = Succeeded(hr) ? State::Writing : State::Failed;
  return hr;
}

HResult Mp4Writer::StartWithoutHardware() {
  hardwareAllowed_ = false;
  const bool withAudio = audioEnabled_;
  HResult hr = RebuildVideo();
  if (Succeeded(hr) && withAudio) hr = DeclareAudio();
  if (Failed(hr)) return hr;
  startFailedStep_ = WriterSetupStep::StartWriting;
  return sinkWriter_->BeginWriting();
}

MediaSamplePtr Mp4Writer::MakeSample(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime,
                                     MediaTime duration, HResult& hr) {
  MediaSamplePtr sample;
  hr = api_->CreateTrackedSample(sample);
  if (!sample) {
    if (Succeeded(hr)) hr = HR_E_POINTER;
    return nullptr;
  }
  const bool video = stream == videoStream_;
  if (Failed(hr = sample->AddBuffer(buffer))) return nullptr;
  if (Failed(hr = sample->SetSampleTime(sampleTime))) return nullptr;
  if (Failed(hr = sample->SetSampleDuration(duration))) return nullptr;
  if (video && videoTicked_ && Failed(hr = sample->SetUINT32(SampleAttribute::Discontinuity, 1))) return nullptr;
  // Held by the sample's owner callback until the platform let go of it:
  // the buffer's own lease (a pooled frame buffer is free again only then)
  // and a place among the stream's samples in flight.
  LeaseCounter& inFlight = video ? videoInFlight_ : audioInFlight_;
  if (Failed(hr = sample->SetAllocator(JoinLeases(buffer.HeldLease(), inFlight.Take())))) return nullptr;
  return sample;
}

HResult Mp4Writer::WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime,
                               MediaTime duration) {
  if (state_ != State::Writing) return HR_MF_E_INVALIDREQUEST;
  const bool video = stream == videoStream_;
  HResult hr = HR_OK;
  MediaSamplePtr sample = MakeSample(stream, buffer, sampleTime, duration, hr);
  if (!sample) return hr;
  hr = sinkWriter_->WriteSample(stream, *sample);
  sample.reset();
  if (video && Failed(hr) && !videoAccepted_ && hardwareEnabled_) {
    // A hardware encoder that could not start on its first frame; the
    // software one is always there.
    hr = StartWithoutHardware();
    if (Failed(hr)) {
      state_ = State::Failed;
      return hr;
    }
    stream = videoStream_;
    sample = MakeSample(stream, buffer, sampleTime, duration, hr);
    if (!sample) return hr;
    hr = sinkWriter_->WriteSample(stream, *sample);
  }
  if (video && Succeeded(hr)) {
    videoAccepted_ = true;
    videoTicked_ = false;
  }
  return hr;
}

HResult Mp4Writer::SendVideoTick(MediaTime time) {
  if (state_ != State::Writing) return HR_MF_E_INVALIDREQUEST;
  const HResult hr = sinkWriter_->SendStreamTick(videoStream_, time);
  if (Succeeded(hr)) videoTicked_ = true;
  return hr;
}

std::uint32_t Mp4Writer::SamplesInFlight(std::uint32_t stream) const {
  if (stream == videoStream_) return videoInFlight_.Out();
  if (audioEnabled_ && stream == audioStream_) return audioInFlight_.Out();
  return 0;
}

HResult Mp4Writer::Finish() {
  if (state_ != State::Writing) return HR_MF_E_INVALIDREQUEST;
  state_ = State::Finished;
  return sinkWriter_->Finalize();
}

void Mp4Writer::Close() {
  sinkWriter_.reset();
  state_ = State::Closed;
}

}  // namespace vantrel
