#pragma once
// A media writer that hands every call to another one (the real Mp4Writer,
// in the tests that watch what the worker writes): a test overrides only the
// calls it looks at, and forwards them on itself.
#include <cstdint>
#include <string>

#include "control/capture_ports.h"

namespace vantrel::testing {

class ForwardingWriter : public MediaWriter {
 public:
  // inner must outlive this object; it need not be constructed yet, only
  // before the first call.
  explicit ForwardingWriter(MediaWriter& inner) : inner_(inner) {}

  HResult Open(const std::u16string& path) override { return inner_.Open(path); }
  HResult AddVideoStream(std::uint32_t width, std::uint32_t height) override {
    return inner_.AddVideoStream(width, height);
  }
  HResult SetVideoInput(std::uint32_t width, std::uint32_t height) override {
    return inner_.SetVideoInput(width, height);
  }
  void AddAudioStream(bool anySourceOpen) override { inner_.AddAudioStream(anySourceOpen); }
  HResult StartWriting() override { return inner_.StartWriting(); }
  WriterSetupStep StartWritingFailedStep() const override { return inner_.StartWritingFailedStep(); }
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) override {
    return inner_.WriteBuffer(stream, buffer, sampleTime, duration);
  }
  HResult SendVideoTick(MediaTime time) override { return inner_.SendVideoTick(time); }
  HResult Finish() override { return inner_.Finish(); }
  void Close() override { inner_.Close(); }
  std::uint32_t AudioSamplesInFlight() const override { return inner_.AudioSamplesInFlight(); }
  std::uint32_t VideoStream() const override { return inner_.VideoStream(); }
  std::uint32_t AudioStream() const override { return inner_.AudioStream(); }
  bool AudioEnabled() const override { return inner_.AudioEnabled(); }

 private:
  MediaWriter& inner_;
};

}  // namespace vantrel::testing
