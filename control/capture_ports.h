#pragma once
// The operations the capture worker is written against. Each port is made for
// one recording, on the worker thread, and used only there. Policy (the order
// of calls, what is examined, the timeline) stays in the worker; each port
// owns the objects of its subsystem and gives them back when told to.
#include <cstdint>
#include <optional>
#include <string>

#include "app/text_id.h"
#include "common/hresult.h"
#include "common/media_time.h"
#include "common/recording_clock.h"
#include "encode/media_buffer.h"

namespace vantrel {

// What creating a new file found.
enum class FileClaim {
  Claimed,  // this call created the file, empty
  Exists,   // a file or folder of that name is there already
  Failed,   // the file could not be created for another reason
};

// Services of the platform that the worker calls itself. Results are not
// examined by the worker, so none are returned, except for the file calls.
class WorkerPlatform {
 public:
  virtual ~WorkerPlatform() = default;
  virtual void EnterApartment() = 0;           // multithreaded COM apartment
  virtual void StartMediaFoundation() = 0;     // MFStartup(MF_VERSION, MFSTARTUP_FULL)
  virtual void ShutdownMediaFoundation() = 0;  // MFShutdown
  virtual void LeaveApartment() = 0;           // CoUninitialize
  virtual std::int64_t QueryFrequency() = 0;   // performance counter counts per second
  virtual std::int64_t QueryCounter() = 0;     // performance counter now
  virtual void Sleep(int milliseconds) = 0;    // precise to about 1 ms; Sleep(0) still yields
  // GetDiskFreeSpaceExW on the folder of path: the bytes free to this user.
  // False when the call failed; bytes is then left as it was.
  virtual bool QueryFreeDiskBytes(const std::u16string& path, std::uint64_t& bytes) = 0;
  // CreateFileW(path, CREATE_NEW), its handle closed at once. failure is
  // set (to the call's code as an HRESULT) only for Failed.
  virtual FileClaim CreateNewFile(const std::u16string& path, HResult& failure) = 0;
  // DeleteFileW(path): HR_OK, or the call's failure as an HRESULT. Called
  // only for a file this recording claimed (control/output_file.h).
  virtual HResult DeleteOutputFile(const std::u16string& path) = 0;
};

// AccessLost: the screen source must be re-opened with a new device and
// duplication (lost access, a removed or reset device, a failure that
// persists).
enum class GrabResult { FrameCopied, NoNewFrame, AccessLost };

// The screen source (device, context, duplication, frame size) and the
// staging frame (texture, bufferBytes, hasFrame).
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Selection into the empty screen source. True: device, context and
  // duplication are held and Width/Height are set, both even. False: nothing
  // is held and lastResult is the code to report.
  virtual bool SelectDesktopOutput(HResult& lastResult) = 0;
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // The writer refused the frame at set-up: holds it to the encoder's
  // landscape limits (width at most 4096, height at most 2304) instead of
  // the same limits turned for a portrait frame. True when that changed
  // Width/Height; a frame that already fits them is kept.
  virtual bool FitLandscapeLimits() { return false; }
  // Device, context and duplication are held (false after a failed re-open).
  virtual bool IsOpen() const = 0;
  // Creates the staging texture for the current size on the current device.
  virtual HResult CreateStagingTexture() = 0;
  // Start of the main loop: bufferBytes from the set-up size, hasFrame false.
  virtual void BeginFrames() = 0;
  // now: the pass's performance-counter reading in 100 ns units, so that a
  // failure that persists can be told from a passing one.
  virtual GrabResult GrabFrame(MediaTime now) = 0;
  // True from the first copied desktop image on; never cleared.
  virtual bool HasFrame() const = 0;
  // Releases duplication, context, device, then runs the selection again.
  virtual bool ReopenScreenSource(HResult& lastResult) = 0;
  // Releases the staging texture and, when the source is open, makes it again.
  virtual void RenewStagingTexture() = 0;
  // A new buffer of bufferBytes holding the staged image bottom-up, or null
  // when no frame can be packed in this pass.
  virtual MediaBufferPtr PackFrame() = 0;
  // PackFrame would find a frame buffer: false while the writer still holds
  // every one of them (the encoder is behind).
  virtual bool HasFreeFrameBuffer() const { return true; }
  virtual void ReleaseStagingTexture() = 0;
  // Releases duplication, then context, then device (each only if held).
  virtual void ReleaseScreenSource() = 0;
};

enum class AudioSourceId { Loopback, Microphone };

struct AudioBlock {
  MediaBufferPtr buffer;  // 16-bit stereo PCM at 48000 Hz, current length set
  MediaTime sampleTime = 0;
  MediaTime duration = 0;
};

// The loopback and microphone sources, their accumulators and the audio clock.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  virtual bool OpenLoopback() = 0;
  virtual bool OpenMicrophone() = 0;
  // Consumes and drops every pending packet; a source not started is left alone.
  virtual void DrainAndDiscard(AudioSourceId source) = 0;
  // Converts every pending packet into the source's accumulator; clock maps
  // each packet's capture instant onto recording time. readClock tells the
  // performance counter in 100 ns units (the capture instants') when each
  // packet is read, against which its capture instant is judged, and times
  // the re-opens of a lost device.
  virtual void ReadPendingPackets(AudioSourceId source, const RecordingClock& clock,
                                  const CounterClock& readClock) = 0;
  // The next block to write, if any. recordingTime is the recording time at
  // which the packets were read, the same clock as the video sample times.
  virtual std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) = 0;
  // At Stop, after the last read: everything read so far, with a quiet or
  // closed source counted as silence, so that the sound reaches
  // recordingEnd. Nothing when there is nothing left to write.
  virtual std::optional<AudioBlock> MixFinalBlock(MediaTime recordingEnd) = 0;
  // The source opened and has not been given up for good; a source that is
  // reopened after its device changed counts as open.
  virtual bool IsSourceOpen(AudioSourceId source) const = 0;
  // The source opened but its device has been lost for a while and could not
  // be opened again: the status line says the sound is missing.
  virtual bool IsSourceMissing(AudioSourceId source) const = 0;
  // Stops the stream if started and gives back everything the source holds.
  virtual void CloseSource(AudioSourceId source) = 0;
};

// The writer's set-up calls whose failures end a recording.
enum class WriterSetupStep { Open, AddVideoStream, SetVideoInput, StartWriting };

// The MP4 sink writer with its stream indexes.
class MediaWriter {
 public:
  virtual ~MediaWriter() = default;
  virtual HResult Open(const std::u16string& path) = 0;
  virtual HResult AddVideoStream(std::uint32_t width, std::uint32_t height) = 0;
  virtual HResult SetVideoInput(std::uint32_t width, std::uint32_t height) = 0;
  virtual void AddAudioStream(bool anySourceOpen) = 0;
  virtual HResult StartWriting() = 0;
  // The set-up call that a failed StartWriting stands for. A writer that
  // makes itself again during set-up (open, video stream, video input) hands
  // a failure of that back through StartWriting; it is the failure of the call
  // that was repeated, not of starting.
  virtual WriterSetupStep StartWritingFailedStep() const { return WriterSetupStep::StartWriting; }
  // Writes the buffer as one sample; the caller keeps and releases its buffer.
  // Returns the failure of making or writing the sample (a full disk, an
  // encoder error), which ends the recording.
  virtual HResult WriteBuffer(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime,
                              MediaTime duration) = 0;
  // Tells the video stream that no frame comes for time (SendStreamTick), so
  // that the sink does not wait for video while sound is written.
  virtual HResult SendVideoTick(MediaTime time) = 0;
  // Finalizes the file and returns the result of finalizing.
  virtual HResult Finish() = 0;
  // Audio samples written and not yet let go of by the platform.
  virtual std::uint32_t AudioSamplesInFlight() const { return 0; }
  virtual void Close() = 0;
  virtual std::uint32_t VideoStream() const = 0;
  virtual std::uint32_t AudioStream() const = 0;
  virtual bool AudioEnabled() const = 0;
};

// The failure report of the controller, called on the worker thread at most
// once per recording, after everything of the recording was released: for a
// failed set-up, a failed write, or a volume that ran almost full.
class FailureReporter {
 public:
  virtual ~FailureReporter() = default;
  virtual void ReportFailure(TextId message, HResult code) = 0;
};

struct CapturePorts {
  WorkerPlatform& platform;
  ScreenCapture& screen;
  AudioCapture& audio;
  MediaWriter& writer;
  FailureReporter& reporter;
};

}  // namespace vantrel
