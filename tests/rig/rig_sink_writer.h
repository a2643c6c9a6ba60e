#pragma once
// The rig's sink writer: an IMFSinkWriter of its own, handed to the real
// Media Foundation adapter (MfSinkWriterApi's factory) in place of the
// platform's MPEG-4 sink writer, which no Wine has whole. The real adapter
// builds the real samples from the real buffers; this object keeps the
// documented rules of the sink writer and logs every sample it receives.
//
// Rules, with the platform's codes:
//   - AddStream after BeginWriting, a second BeginWriting, BeginWriting with
//     no stream, and every WriteSample, SendStreamTick, PlaceMarker,
//     NotifyEndOfSegment, Flush and Finalize before BeginWriting or after
//     Finalize: MF_E_INVALIDREQUEST ("IMFSinkWriter::BeginWriting method",
//     "IMFSinkWriter::Finalize method").
//   - A stream index that was not declared: MF_E_INVALIDSTREAMNUMBER
//     ("IMFSinkWriter::WriteSample method", "IMFSinkWriter::SendStreamTick
//     method"); MF_SINK_WRITER_ALL_STREAMS is taken where the page allows it
//     (Flush, NotifyEndOfSegment, GetStatistics).
//   - A sample without a time: MF_E_NO_SAMPLE_TIMESTAMP ("IMFSinkWriter::
//     WriteSample method": the sample must have a time stamp).
//   - Finalize when a declared stream received no sample:
//     MF_E_SINK_NO_SAMPLES_PROCESSED, and the file has no index
//     ("IMFSinkWriter::Finalize method").
//   - Recorded as breaches (the sink's behaviour is not defined, the file is
//     not what was meant): sample times of a stream going back; an audio
//     sample without a positive duration; a stream left without a sample or
//     a tick for more than one second of another stream's time, which the
//     sink may answer by blocking ("IMFStreamSink::ProcessSample method",
//     "MF_SINK_WRITER_DISABLE_THROTTLING attribute"); for video,
//     SendStreamTick stands for a missing frame ("IMFSinkWriter::
//     SendStreamTick method").
//
// Thread: the capture worker calls it; the log is read after the worker has
// ended (the worker thread's end orders the memory).
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::rig {

struct LoggedSample {
  DWORD stream = 0;
  bool tick = false;           // SendStreamTick rather than a sample
  LONGLONG time = 0;           // 100 ns units
  LONGLONG duration = 0;       // 0 for a tick
  std::int64_t arrival = 0;    // performance counter when the call came
  std::int64_t frame = -1;     // video: the frame number read from the pixels
  bool uniform = true;         // video: first and last pixel agree
  std::size_t audioOffset = 0; // audio: where its 16-bit frames start in audio
  std::size_t audioFrames = 0;
};

class RigSinkWriter final : public IMFSinkWriter {
 public:
  static RigSinkWriter* Create() { return new RigSinkWriter(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* targetType, DWORD* streamIndex) override;
  HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD streamIndex, IMFMediaType* inputType,
                                              IMFAttributes* encodingParameters) override;
  HRESULT STDMETHODCALLTYPE BeginWriting() override;
  HRESULT STDMETHODCALLTYPE WriteSample(DWORD streamIndex, IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD streamIndex, LONGLONG timestamp) override;
  HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD streamIndex, void* context) override;
  HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD streamIndex) override;
  HRESULT STDMETHODCALLTYPE Flush(DWORD streamIndex) override;
  HRESULT STDMETHODCALLTYPE Finalize() override;
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD streamIndex, REFGUID guidService, REFIID riid,
                                                void** object) override;
  HRESULT STDMETHODCALLTYPE GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* stats) override;

  // False: samples, audio and ticks are checked against the rules but not
  // kept (a long run would grow with them); set before the first write.
  bool keepLog = true;
  // What was written, for the rig to read after the worker ended.
  std::vector<LoggedSample> samples;
  std::vector<std::int16_t> audio;  // every audio sample's PCM, interleaved stereo
  std::vector<std::string> breaches;
  std::vector<std::string> calls;   // each call other than WriteSample/SendStreamTick, with its result
  std::int64_t videoStream = -1;
  std::int64_t audioStream = -1;
  std::uint32_t videoWidth = 0;
  std::uint32_t videoHeight = 0;
  HRESULT finalizeResult = E_PENDING;
  // When the first video sample came (0 until then); read from any thread.
  std::atomic<std::int64_t> firstVideoArrival{0};

 private:
  enum class State { Configuring, Writing, Finalized };
  struct Stream {
    bool audio = false;
    bool anySample = false;
    LONGLONG lastTime = -1;  // last sample time or tick
    LONGLONG covered = 0;    // end of the last sample, or the last tick
    std::uint64_t received = 0;
  };

  RigSinkWriter() = default;
  ~RigSinkWriter() = default;
  HRESULT CheckWriting(DWORD streamIndex, bool allStreamsAllowed) const;
  void Note(const std::string& call, HRESULT hr);
  void CheckInterleave(DWORD streamIndex, LONGLONG now);
  void LogVideo(IMFSample* sample, LoggedSample& logged);
  void LogAudio(IMFSample* sample, LoggedSample& logged);

  std::atomic<ULONG> references_{1};
  State state_ = State::Configuring;
  std::vector<Stream> streams_;
};

}  // namespace vantrel::rig
