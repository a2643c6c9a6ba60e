#pragma once
// Mp4Writer: the recording's MP4 file over the platform's sink writer. An
// H.264 video stream fed with RGB32 frames, and, when a sound source opened
// and the encoder takes it, an AAC audio stream fed with 16-bit PCM.
//
// Order of calls (the capture worker's set-up, loop and teardown):
//   Open, AddVideoStream, SetVideoInput, AddAudioStream, StartWriting,
//   any number of WriteBuffer and SendVideoTick, Finish, Close.
//
//   State            reached by                       allowed next
//   Empty            construction                     Open
//   Opened           Open succeeded                   AddVideoStream
//   VideoDeclared    AddVideoStream succeeded         SetVideoInput
//   VideoConfigured  SetVideoInput succeeded          AddAudioStream
//   StreamsSettled   AddAudioStream returned          StartWriting
//   Writing          StartWriting succeeded           WriteBuffer, SendVideoTick,
//                                                    Finish
//   Finished         Finish returned, any result      Close
//   Failed           Open, AddVideoStream,            Close
//                    SetVideoInput or StartWriting
//                    failed
//   Closed           Close                            Open (a new file, set up
//                                                    from the start)
// Close is accepted in every state and gives back whatever is held. A call
// the current state does not allow asks nothing of the platform and answers
// HR_MF_E_INVALIDREQUEST.
//
// A declared stream must receive samples, or the MPEG-4 sink refuses to
// finalize and the whole file is lost. So when the audio stream was added but
// its input type is refused, AddAudioStream rebuilds the writer without
// audio: it releases the sink writer, creates it again for the same path,
// adds the video stream and sets its input again, in the order of the first
// attempt. The file then holds video only. A failure while rebuilding cannot
// travel through AddAudioStream, which reports nothing; the next examined
// call, StartWriting, returns that failure's code (the failing platform
// call's own result) without calling BeginWriting, and only Close follows.
// StartWritingFailedStep then names the call that failed again (Open,
// AddVideoStream or SetVideoInput), so that the user sees the same message
// as when that call fails the first time.
//
// Every sink writer made here, the first and each one made again, has
// throttling off (MF_SINK_WRITER_DISABLE_THROTTLING). By default the sink
// writer "limits the rate of incoming data by blocking the calling thread
// inside the WriteSample method" ("IMFSinkWriter::WriteSample"), and a
// multiplexing sink may hold back one stream until the other catches up
// ("IMFStreamSink::ProcessSample"). The capture worker writes both streams
// from its one thread: a video write held until sound arrives would never
// be released, since that sound is written by the same thread after it.
// With throttling off, the recorder bounds its memory itself: the frames
// and sound blocks it keeps in flight are limited by the caller.
//
// Every sample is a tracked one (MFCreateTrackedSample): its owner callback
// (IMFTrackedSample::SetAllocator) keeps the buffer's lease and a place among
// its stream's samples in flight until Media Foundation, its encoders and
// the sink have all let go of it. So a pooled frame buffer is free again
// exactly then, and SamplesInFlight tells the caller how far the encoder
// is behind.
//
// A gap in the picture is marked: the first video sample after one or more
// ticks carries MFSampleExtension_Discontinuity = TRUE ("Set the
// MFSampleExtension_Discontinuity attribute on the first media sample after
// the gap", IMFSinkWriter::SendStreamTick).
//
// Hardware encoders are asked for first (MF_READWRITE_ENABLE_HARDWARE_
// TRANSFORMS; by default the sink writer uses none). A hardware encoder may
// refuse the RGB32 input or fail to start, while the software H.264 encoder
// is always there. So when SetInputMediaType of the video input or
// BeginWriting fails while hardware transforms are enabled, the writer is
// made once more without that attribute, the same way as the rebuild
// without audio (and with the audio stream again when it had been
// accepted), before the failure is handed back. A failure of that rebuild
// is reported like the audio rebuild's: SetVideoInput returns the software
// input type's refusal (or the first refusal when the rebuild failed before
// it), StartWriting the failing call's code with StartWritingFailedStep.
// A hardware encoder may also fail only on its first frame ("If the client
// does not send this message, the MFT allocates resources on the first call
// to ProcessInput", MFT_MESSAGE_NOTIFY_BEGIN_STREAMING): when WriteSample
// fails before any video sample was accepted while hardware transforms are
// on, the writer is made once more without them for the same path, started,
// and the frame written again. The file then is the rebuilt writer's; a
// failure of that rebuild is what WriteBuffer returns.
//
// Thread: the capture worker only, inside its COM apartment and between
// MFStartup and MFShutdown.
#include <cstdint>
#include <memory>
#include <string>

#include "control/capture_ports.h"
#include "encode/sink_writer_api.h"

namespace vantrel {

// "The request is invalid in the current state", as the platform's own sink
// writer answers out-of-order calls.
constexpr HResult HR_MF_E_INVALIDREQUEST = static_cast<HResult>(0xC00D36B2u);
// A creation call claimed success but handed out no object.
constexpr HResult HR_E_POINTER = static_cast<HResult>(0x80004003u);

class Mp4Writer final : public MediaWriter {
 public:
  enum class State {
    Empty,
    Opened,
    VideoDeclared,
    VideoConfigured,
    StreamsSettled,
    Writing,
    Finished,
    Failed,
    Closed,
  };

  explicit Mp4Writer(std::unique_ptr<SinkWriterApi> api);
  ~Mp4Writer() override;
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Creates the sink writer for path, with hardware encoders allowed, low
  // latency and throttling off (the writer attribute table). Returns the
  // result of creating it, unchanged. The attribute store is released
  // either way; when it could not be made, the writer is created without it.
  HResult Open(const std::u16string& path) override;
  // Adds the H.264 stream; returns the result of AddStream, or the failure of
  // making the media type when none could be made.
  HResult AddVideoStream(std::uint32_t width, std::uint32_t height) override;
  // Sets the RGB32 input of the video stream; returns the result of
  // SetInputMediaType, or the failure of making the media type. Refused
  // with hardware enabled: see the rebuild without hardware above.
  HResult SetVideoInput(std::uint32_t width, std::uint32_t height) override;
  // Decides AudioEnabled. Asks nothing of the writer when no source is open.
  // Never fails the recording by itself; see the rebuild above.
  void AddAudioStream(bool anySourceOpen) override;
  // The result of BeginWriting, or the failure of a rebuild (without audio,
  // or without hardware after BeginWriting failed).
  HResult StartWriting() override;
  // Which call a failed StartWriting stands for: the rebuild's failed call,
  // else BeginWriting.
  WriterSetupStep StartWritingFailedStep() const override { return startFailedStep_; }
  // One fresh tracked sample holding the buffer, stamped with sampleTime
  // and duration (and marked as the first after a gap when the video was
  // ticked since its last sample), written to stream and released. Returns
  // the first failure of making the sample (MFCreateTrackedSample,
  // AddBuffer, SetSampleTime, SetSampleDuration, SetUINT32, SetAllocator),
  // which writes nothing, else the result of WriteSample (after the rebuild
  // without hardware above, when it applies). The caller keeps its buffer.
  // With throttling off, WriteSample queues the sample and returns without
  // waiting for the encoder.
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime,
                      MediaTime duration) override;
  // SendStreamTick on the video stream at time: no frame comes for it.
  HResult SendVideoTick(MediaTime time) override;
  // Finalizes the file once and returns the result of Finalize.
  HResult Finish() override;
  // Releases the sink writer if one is held.
  void Close() override;

  // Samples of stream written and not yet let go of by the platform; any
  // other index has none.
  std::uint32_t SamplesInFlight(std::uint32_t stream) const;
  std::uint32_t AudioSamplesInFlight() const override { return audioInFlight_.Out(); }
  std::uint32_t VideoStream() const override { return videoStream_; }
  std::uint32_t AudioStream() const override { return audioStream_; }
  bool AudioEnabled() const override { return audioEnabled_; }
  State CurrentState() const { return state_; }

 private:
  // With the hardware attribute only while hardwareAllowed_.
  HResult CreateWriter();
  HResult DeclareVideo();
  HResult ConfigureVideo();
  // The audio stream and its input; when the input is refused, the writer
  // is made again with video only. The failure of that rebuild, else HR_OK.
  HResult DeclareAudio();
  // Releases the sink writer and makes it again for the video stream alone
  // (open, video stream, video input), startFailedStep_ naming the call in
  // progress.
  HResult RebuildVideo();
  // BeginWriting failed with hardware enabled: once more without it.
  HResult StartWithoutHardware();
  // A tracked sample of buffer for stream, ready for WriteSample; null with
  // the failure in hr.
  MediaSamplePtr MakeSample(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration,
                            HResult& hr);

  std::unique_ptr<SinkWriterApi> api_;
  SinkWriterPtr sinkWriter_;
  State state_ = State::Empty;
  std::u16string path_;
  std::uint32_t outputWidth_ = 0;
  std::uint32_t outputHeight_ = 0;
  std::uint32_t inputWidth_ = 0;
  std::uint32_t inputHeight_ = 0;
  std::uint32_t videoStream_ = 0;
  std::uint32_t audioStream_ = 0;
  bool audioEnabled_ = false;
  bool hardwareAllowed_ = true;   // ask for hardware encoders
  bool hardwareEnabled_ = false;  // the current writer was made with them
  bool videoAccepted_ = false;  // WriteSample took a video sample
  bool videoTicked_ = false;    // ticks since the last video sample
  LeaseCounter videoInFlight_;
  LeaseCounter audioInFlight_;
  HResult rebuildResult_ = HR_OK;
  WriterSetupStep startFailedStep_ = WriterSetupStep::StartWriting;
};

}  // namespace vantrel
