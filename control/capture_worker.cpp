#include "control/capture_worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "control/capture_timeline.h"
#include "control/screen_reopen_backoff.h"

namespace vantrel {
namespace {

constexpr int PAUSED_PASS_SLEEP_MS = 20;
// How often the free space of the output volume is asked for while running.
constexpr std::int64_t DISK_CHECK_MS = 1000;
// Below this much free space the recording ends, while the file's index,
// written only when the file is finalized, still fits.
constexpr std::uint64_t DISK_RESERVE_BYTES = 200ull * 1024 * 1024;
// HRESULT_FROM_WIN32(ERROR_DISK_FULL): the code shown with the disk message.
constexpr HResult HR_DISK_FULL = static_cast<HResult>(0x80070070u);
// Bound on the blocks of the last mix at Stop; each holds up to 10 s.
constexpr int MAX_FINAL_BLOCKS = 64;

// How far set-up got: what a failing step has to give back.
enum class SetupHeld { Nothing, ScreenSource, StagingTexture, AudioSources, SinkWriter };

// Gives back what the recording holds, in the worker's one release order:
// loopback, microphone, sink writer, staging texture, screen source, then
// Media Foundation and the apartment. unfinalized names the file of a writer
// that can never be finalized, which goes with it; null when it was.
void ReleaseHeld(CapturePorts& ports, SetupHeld held, const std::u16string* unfinalized) {
  if (held >= SetupHeld::AudioSources) {
    ports.audio.CloseSource(AudioSourceId::Loopback);
    ports.audio.CloseSource(AudioSourceId::Microphone);
  }
  if (held >= SetupHeld::SinkWriter) {
    ports.writer.Close();
    if (unfinalized) ports.platform.DeleteOutputFile(*unfinalized);
  }
  if (held >= SetupHeld::StagingTexture) ports.screen.ReleaseStagingTexture();
  if (held >= SetupHeld::ScreenSource) ports.screen.ReleaseScreenSource();
  ports.platform.ShutdownMediaFoundation();
  ports.platform.LeaveApartment();
}

WorkerOutcome FailSetup(CapturePorts& ports, SetupHeld held, const std::u16string& path, TextId message,
                        HResult code) {
  // The writer created the file and it can never be finalized.
  ReleaseHeld(ports, held, &path);
  // The user sees the failure only once nothing of the recording is held.
  ports.reporter.ReportFailure(message, code);
  return WorkerOutcome::SetupFailed;
}

// The message of a failed writer set-up call.
TextId WriterFailureMessage(WriterSetupStep step) {
  switch (step) {
    case WriterSetupStep::Open:
      return TextId::ErrCreateOutput;
    case WriterSetupStep::AddVideoStream:
      return TextId::ErrH264Unsupported;
    case WriterSetupStep::SetVideoInput:
      return TextId::ErrVideoInputType;
    case WriterSetupStep::StartWriting:
      break;
  }
  return TextId::ErrStartWriter;
}

struct WriterFailure {
  SetupHeld held;  // what the failure leaves to give back
  TextId message;
  HResult code;
};

// The writer's set-up for the screen's frame size: the file, the video stream
// and its input, the audio stream, the start of writing.
std::optional<WriterFailure> SetUpWriter(CapturePorts& ports, const std::u16string& path, bool anySourceOpen) {
  if (const HResult hr = ports.writer.Open(path); Failed(hr)) {
    return WriterFailure{SetupHeld::AudioSources, TextId::ErrCreateOutput, hr};
  }
  const std::uint32_t width = ports.screen.Width();
  const std::uint32_t height = ports.screen.Height();
  if (const HResult hr = ports.writer.AddVideoStream(width, height); Failed(hr)) {
    return WriterFailure{SetupHeld::SinkWriter, TextId::ErrH264Unsupported, hr};
  }
  if (const HResult hr = ports.writer.SetVideoInput(width, height); Failed(hr)) {
    return WriterFailure{SetupHeld::SinkWriter, TextId::ErrVideoInputType, hr};
  }
  ports.writer.AddAudioStream(anySourceOpen);
  if (const HResult hr = ports.writer.StartWriting(); Failed(hr)) {
    return WriterFailure{SetupHeld::SinkWriter, WriterFailureMessage(ports.writer.StartWritingFailedStep()), hr};
  }
  return std::nullopt;
}

// Why the main loop ended.
enum class LoopEnd { Stopped, WriteFailed, DiskAlmostFull };

class MainLoop {
 public:
  MainLoop(CapturePorts& ports, const RecordingFlags& flags, const std::u16string& path)
      : ports_(ports), flags_(flags), path_(path) {}

  void Begin() {
    frequency_ = ports_.platform.QueryFrequency();
    timeline_.Begin(frequency_, ports_.platform.QueryCounter());
    reopens_ = ScreenReopenBackoff(frequency_);
    ports_.screen.BeginFrames();
  }

  void Run() {
    while (end_ == LoopEnd::Stopped && flags_.recording.load()) {
      if (flags_.paused.load()) {
        PausedPass();
      } else {
        RunningPass();
      }
    }
  }

  // After the loop, unless a write failed: the sound read up to the end and
  // the last mix, which counts quiet sources as silence up to the end of the
  // video, so that every stream covers the whole recording.
  void FinishSound() {
    if (!started_ || end_ == LoopEnd::WriteFailed || !ports_.writer.AudioEnabled()) return;
    ReadSound();
    for (int i = 0; i < MAX_FINAL_BLOCKS; ++i) {
      std::optional<AudioBlock> block = ports_.audio.MixFinalBlock(videoEnd_);
      if (!block) return;
      if (block->buffer && !Write(ports_.writer.AudioStream(), *block->buffer, block->sampleTime, block->duration)) {
        return;
      }
    }
  }

  // A video sample was written: the streams have an origin.
  bool Started() const { return started_; }
  LoopEnd End() const { return end_; }
  HResult WriteFailure() const { return writeFailure_; }

 private:
  void PausedPass() {
    if (!timeline_.pausing()) timeline_.EnterPause(ports_.platform.QueryCounter());
    // Sound that arrives during a pause is dropped, not kept for later, so
    // that it never lands after the pause in the file.
    ports_.audio.DrainAndDiscard(AudioSourceId::Loopback);
    ports_.audio.DrainAndDiscard(AudioSourceId::Microphone);
    ports_.platform.Sleep(PAUSED_PASS_SLEEP_MS);
  }

  void RunningPass() {
    if (timeline_.pausing()) timeline_.LeavePause(ports_.platform.QueryCounter());
    const std::int64_t passStart = ports_.platform.QueryCounter();
    timeline_.StartPass(passStart);

    // The staging texture holds a good image of an open source this pass.
    bool packable = false;
    if (ports_.screen.IsOpen() && !accessLost_) {
      if (ports_.screen.GrabFrame(timeline_.CounterTime(passStart)) == GrabResult::AccessLost) {
        accessLost_ = true;
      } else {
        packable = true;
      }
    }
    bool reopened = false;
    if (accessLost_ || !ports_.screen.IsOpen()) {
      // The desktop went away (mode change, secure desktop, lost device).
      // With no frame to write, the sound goes on and the video is ticked.
      const std::int64_t now = ports_.platform.QueryCounter();
      if (reopens_.Due(now)) {
        ReopenScreen(now);
        reopened = true;
      }
    }

    if (!started_) {
      if (packable && ports_.screen.HasFrame()) FirstImage();
    } else {
      const MediaTime sampleTime = timeline_.VideoSampleTime(ports_.platform.QueryCounter());
      VideoStep(packable, sampleTime);
      if (end_ == LoopEnd::Stopped && ports_.writer.AudioEnabled()) AudioStep();
    }
    if (end_ != LoopEnd::Stopped) return;
    CheckDisk(passStart);

    // After a re-open the next pass starts at once, so that the picture
    // comes back as soon as it can.
    if (reopened) return;
    if (const std::optional<int> delay = timeline_.PacingDelay(ports_.platform.QueryCounter())) {
      ports_.platform.Sleep(*delay);
    }
  }

  // The first image is the origin of both streams: the MPEG-4 sink writes no
  // edit list, so the video's first sample is at 0 and the sound read from
  // here on is placed against the same clock.
  void FirstImage() {
    timeline_.Begin(frequency_, ports_.platform.QueryCounter());
    {
      MediaBufferPtr frame = ports_.screen.PackFrame();
      // No buffer: the next pass tries again, with an origin of its own.
      if (!frame || !Write(ports_.writer.VideoStream(), *frame, 0, VIDEO_SAMPLE_DURATION)) return;
    }
    reopens_.StartOver();
    started_ = true;
    videoEnd_ = VIDEO_SAMPLE_DURATION;
    if (ports_.writer.AudioEnabled()) AudioStep();
  }

  // Every pass from the first image on accounts for its frame: the newest or
  // the last image, or, when none can be packed, a tick, so that the sink
  // never waits for video while sound is written.
  void VideoStep(bool packable, MediaTime sampleTime) {
    if (MediaBufferPtr frame = packable ? ports_.screen.PackFrame() : nullptr) {
      if (Write(ports_.writer.VideoStream(), *frame, sampleTime, VIDEO_SAMPLE_DURATION)) {
        videoEnd_ = sampleTime + VIDEO_SAMPLE_DURATION;
        // The screen works again: a later loss is re-opened at once.
        reopens_.StartOver();
      }
      return;
    }
    // Not examined: a sink that refuses a tick still takes the samples.
    ports_.writer.SendVideoTick(sampleTime);
    videoEnd_ = std::max(videoEnd_, sampleTime + VIDEO_SAMPLE_DURATION);
  }

  // The sound is placed against the recording time at which it is read,
  // taken right before reading, never against a time taken before a video
  // write that may have blocked.
  void AudioStep() {
    const MediaTime readTime = ReadSound();
    std::optional<AudioBlock> block = ports_.audio.MixNextBlock(readTime);
    if (block && block->buffer) {
      Write(ports_.writer.AudioStream(), *block->buffer, block->sampleTime, block->duration);
    }
  }

  // Reads both sources; returns the recording time of the read.
  MediaTime ReadSound() {
    const MediaTime readTime = timeline_.VideoSampleTime(ports_.platform.QueryCounter());
    ports_.audio.ReadPendingPackets(AudioSourceId::Loopback, timeline_);
    ports_.audio.ReadPendingPackets(AudioSourceId::Microphone, timeline_);
    return readTime;
  }

  // False when the write failed: that failure ends the recording.
  bool Write(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) {
    const HResult hr = ports_.writer.WriteBuffer(stream, buffer, sampleTime, duration);
    if (Succeeded(hr)) return true;
    end_ = LoopEnd::WriteFailed;
    writeFailure_ = hr;
    return false;
  }

  void CheckDisk(std::int64_t now) {
    if (lastDiskCheck_ && now - *lastDiskCheck_ < (DISK_CHECK_MS * frequency_) / 1000) return;
    lastDiskCheck_ = now;
    std::uint64_t bytes = 0;
    // A volume that cannot be asked is not taken for a full one.
    if (ports_.platform.QueryFreeDiskBytes(path_, bytes) && bytes < DISK_RESERVE_BYTES) {
      end_ = LoopEnd::DiskAlmostFull;
    }
  }

  void ReopenScreen(std::int64_t now) {
    reopens_.Attempted(now);
    accessLost_ = false;
    HResult lastResult = HR_OK;
    // A failed re-open is not reported: the screen source stays empty and the
    // next attempt comes when the back-off allows.
    ports_.screen.ReopenScreenSource(lastResult);
    ports_.screen.RenewStagingTexture();
  }

  CapturePorts& ports_;
  const RecordingFlags& flags_;
  const std::u16string& path_;
  CaptureTimeline timeline_;
  std::int64_t frequency_ = 1;
  ScreenReopenBackoff reopens_{1};
  std::optional<std::int64_t> lastDiskCheck_;
  bool accessLost_ = false;  // the duplication is lost and not re-opened yet
  bool started_ = false;
  MediaTime videoEnd_ = 0;   // end of the last video sample or tick
  LoopEnd end_ = LoopEnd::Stopped;
  HResult writeFailure_ = HR_OK;
};

}  // namespace

WorkerOutcome RunCaptureWorker(std::u16string outputPath, const RecordingFlags& flags, CapturePorts& ports) {
  // The worker's own copy of the path, taken before anything else.
  const std::u16string path = std::move(outputPath);

  ports.platform.EnterApartment();
  ports.platform.StartMediaFoundation();

  HResult lastResult = HR_OK;
  if (!ports.screen.SelectDesktopOutput(lastResult)) {
    return FailSetup(ports, SetupHeld::Nothing, path, TextId::ErrCaptureScreen, lastResult);
  }
  if (const HResult hr = ports.screen.CreateStagingTexture(); Failed(hr)) {
    return FailSetup(ports, SetupHeld::ScreenSource, path, TextId::ErrStagingTexture, hr);
  }
  // Sources that fail to open only leave the recording without their sound.
  const bool loopbackOpen = ports.audio.OpenLoopback();
  const bool microphoneOpen = ports.audio.OpenMicrophone();
  // The status line tells the user which sound is missing.
  flags.loopbackOpen.store(loopbackOpen);
  flags.microphoneOpen.store(microphoneOpen);

  std::optional<WriterFailure> writerFailure = SetUpWriter(ports, path, loopbackOpen || microphoneOpen);
  // An encoder that holds a portrait frame to its landscape limits refuses
  // the frame's type: once more, from a new file, with a frame that fits them.
  if (writerFailure && writerFailure->held == SetupHeld::SinkWriter && ports.screen.FitLandscapeLimits()) {
    ports.writer.Close();
    ports.platform.DeleteOutputFile(path);
    writerFailure = SetUpWriter(ports, path, loopbackOpen || microphoneOpen);
  }
  if (writerFailure) return FailSetup(ports, writerFailure->held, path, writerFailure->message, writerFailure->code);

  MainLoop loop(ports, flags, path);
  loop.Begin();
  loop.Run();

  WorkerOutcome outcome = WorkerOutcome::Discarded;
  if (loop.Started()) {
    loop.FinishSound();
    outcome = Failed(ports.writer.Finish()) ? WorkerOutcome::FinalizeFailed : WorkerOutcome::Saved;
  }
  // Without a single image nothing was written: finalizing would fail on the
  // empty streams and leave a file without an index, so the file this
  // recording created goes.
  ReleaseHeld(ports, SetupHeld::SinkWriter, loop.Started() ? nullptr : &path);

  // As with set-up failures, the user is told only once nothing is held.
  if (loop.End() == LoopEnd::WriteFailed) {
    ports.reporter.ReportFailure(TextId::ErrWriteFailed, loop.WriteFailure());
    return WorkerOutcome::WriteFailed;
  }
  if (loop.End() == LoopEnd::DiskAlmostFull) ports.reporter.ReportFailure(TextId::ErrDiskAlmostFull, HR_DISK_FULL);
  return outcome;
}

}  // namespace vantrel
