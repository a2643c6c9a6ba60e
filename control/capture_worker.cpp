#include "control/capture_worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "control/capture_timeline.h"
#include "control/output_file.h"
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
// Sound blocks written and not yet let go of by the writer, at most (about a
// second of sound at one block per pass). With throttling off the writer
// queues whatever it is given; past this bound the sound waits in the
// mixer's accumulators, which keep it until the encoder takes more.
constexpr std::uint32_t MAX_SOUND_BLOCKS_IN_FLIGHT = 32;

// How far set-up got: what a failing step has to give back.
enum class SetupHeld { Nothing, ScreenSource, StagingTexture, AudioSources, SinkWriter };

// Gives back what the recording holds, in the worker's one release order:
// loopback, microphone, sink writer, staging texture, screen source, then
// Media Foundation and the apartment. discarded is the output file when the
// recording gives it up (it can never be finalized): deleted once the writer
// has let go of it, and tried again after Media Foundation has shut down.
// Null when the file is kept.
void ReleaseHeld(CapturePorts& ports, SetupHeld held, OutputFile* discarded) {
  if (held >= SetupHeld::AudioSources) {
    ports.audio.CloseSource(AudioSourceId::Loopback);
    ports.audio.CloseSource(AudioSourceId::Microphone);
  }
  if (held >= SetupHeld::SinkWriter) ports.writer.Close();
  if (discarded) discarded->Discard();
  if (held >= SetupHeld::StagingTexture) ports.screen.ReleaseStagingTexture();
  if (held >= SetupHeld::ScreenSource) ports.screen.ReleaseScreenSource();
  ports.platform.ShutdownMediaFoundation();
  if (discarded) discarded->RetryDiscard();
  ports.platform.LeaveApartment();
}

WorkerOutcome FailSetup(CapturePorts& ports, SetupHeld held, OutputFile& output, TextId message, HResult code) {
  // A claimed file can never be finalized now (OutputFile deletes only a
  // name this recording claimed).
  ReleaseHeld(ports, held, &output);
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

// The performance counter when a sound packet is read, in the units of the
// packets' capture times. Keeps the last counter value it read: every packet
// read so far was captured before it.
class PlatformCounterClock final : public CounterClock {
 public:
  PlatformCounterClock(WorkerPlatform& platform, const CaptureTimeline& timeline)
      : platform_(platform), timeline_(timeline) {}
  MediaTime Now() const override {
    lastRead_ = platform_.QueryCounter();
    return timeline_.CounterTime(lastRead_);
  }
  std::int64_t LastRead() const { return lastRead_; }

 private:
  WorkerPlatform& platform_;
  const CaptureTimeline& timeline_;
  mutable std::int64_t lastRead_ = 0;
};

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

  // After the last sound: the sound's end is the recording's end. Ticks keep
  // the sink going through a picture gap but are not samples, so when Stop
  // comes during a gap or right after a write that blocked, the video track
  // would end at its last sample, well before the sound. The last image is
  // then written once more, ending with the recording; its time never goes
  // back behind a sample or a tick. Also after a failed write, as far as the
  // writer still takes samples. The kept frame is given back either way.
  void CloseVideo() {
    if (lastFrame_ && soundEnd_ - frameEnd_ > VIDEO_SAMPLE_DURATION) {
      const MediaTime sampleTime = std::max(soundEnd_, videoEnd_) - VIDEO_SAMPLE_DURATION;
      Write(ports_.writer.VideoStream(), *lastFrame_, sampleTime, VIDEO_SAMPLE_DURATION);
    }
    lastFrame_.reset();
  }

  // A video sample was written: the streams have an origin.
  bool Started() const { return started_; }
  LoopEnd End() const { return end_; }
  HResult WriteFailure() const { return writeFailure_; }

 private:
  void PausedPass() {
    if (!timeline_.pausing()) {
      pauseStartAt_ = PauseStart(ports_.platform.QueryCounter());
      timeline_.EnterPause(pauseStartAt_);
    }
    // Sound that arrives during a pause is dropped, not kept for later, so
    // that it never lands after the pause in the file.
    ports_.audio.DrainAndDiscard(AudioSourceId::Loopback);
    ports_.audio.DrainAndDiscard(AudioSourceId::Microphone);
    ports_.platform.Sleep(PAUSED_PASS_SLEEP_MS);
  }

  // Where a pause noticed at counter now starts: where it was asked for, as
  // the one who paused told it. A pass held up (a slow call, the thread
  // preempted) notices a pause late, and the time it was held up after the
  // pause was asked for is the pause's, not the file's. Never before the
  // times already handed out: one frame after the last video sample, and
  // the last sound read and the last packet read (the packets read were
  // captured before it and are placed by their own times), so that every
  // time after the pause is later than every time before it. Without a
  // word of when (0), where it was noticed.
  std::int64_t PauseStart(std::int64_t now) const {
    const std::int64_t asked = flags_.pauseToggledAt.load();
    if (!started_ || asked <= 0) return now;
    const std::int64_t frame = VIDEO_SAMPLE_DURATION * frequency_ / MEDIA_TIME_PER_SECOND;
    const std::int64_t earliest = std::max({lastVideoStampAt_ + frame, lastSoundReadAt_, readClock_.LastRead()});
    return std::min(now, std::max(asked, earliest));
  }

  // Where a pause noticed over at counter now ends: where the resume was
  // asked for, so that a worker held up when the user resumed loses none of
  // the recording's time (the picture holds its last image over the hold-up,
  // as over any slow pass, and the sound captured since the resume is
  // kept). A counter not after the pause's start tells nothing of this
  // resume: then where it was noticed.
  std::int64_t PauseEnd(std::int64_t now) const {
    const std::int64_t asked = flags_.pauseToggledAt.load();
    return asked > pauseStartAt_ && asked < now ? asked : now;
  }

  void RunningPass() {
    if (timeline_.pausing()) timeline_.LeavePause(PauseEnd(ports_.platform.QueryCounter()));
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
      lastVideoStampAt_ = ports_.platform.QueryCounter();
      VideoStep(packable, timeline_.VideoSampleTime(lastVideoStampAt_));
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
    // What the sources captured during set-up is older than the origin; an
    // endpoint buffer filled by a long set-up would lose the sound after it.
    ports_.audio.DrainAndDiscard(AudioSourceId::Loopback);
    ports_.audio.DrainAndDiscard(AudioSourceId::Microphone);
    lastVideoStampAt_ = ports_.platform.QueryCounter();
    timeline_.Begin(frequency_, lastVideoStampAt_);
    {
      MediaBufferPtr frame = ports_.screen.PackFrame();
      // No buffer: the next pass tries again, with an origin of its own.
      if (!frame || !Write(ports_.writer.VideoStream(), *frame, 0, VIDEO_SAMPLE_DURATION)) return;
      lastFrame_ = std::move(frame);
    }
    reopens_.StartOver();
    started_ = true;
    videoEnd_ = VIDEO_SAMPLE_DURATION;
    frameEnd_ = VIDEO_SAMPLE_DURATION;
    if (ports_.writer.AudioEnabled()) AudioStep();
  }

  // Every pass from the first image on accounts for its frame: the newest or
  // the last image, or, when none can be packed, a tick, so that the sink
  // never waits for video while sound is written. When the encoder still
  // holds every frame buffer, the frame is dropped: nothing is packed, the
  // video is ticked and the sound goes on.
  void VideoStep(bool packable, MediaTime sampleTime) {
    if (packable && !ports_.screen.HasFreeFrameBuffer()) {
      packable = false;
      flags_.framesDropped.fetch_add(1);
    }
    if (MediaBufferPtr frame = packable ? ports_.screen.PackFrame() : nullptr) {
      if (Write(ports_.writer.VideoStream(), *frame, sampleTime, VIDEO_SAMPLE_DURATION)) {
        videoEnd_ = sampleTime + VIDEO_SAMPLE_DURATION;
        frameEnd_ = videoEnd_;
        lastFrame_ = std::move(frame);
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
    // The writer holds as many blocks as it may: the sound read stays in the
    // accumulators for a later pass.
    if (ports_.writer.AudioSamplesInFlight() >= MAX_SOUND_BLOCKS_IN_FLIGHT) return;
    std::optional<AudioBlock> block = ports_.audio.MixNextBlock(readTime);
    if (block && block->buffer) {
      Write(ports_.writer.AudioStream(), *block->buffer, block->sampleTime, block->duration);
    }
  }

  // Reads both sources; returns the recording time of the read. A source
  // whose device has been lost for a while shows in the status line.
  MediaTime ReadSound() {
    lastSoundReadAt_ = ports_.platform.QueryCounter();
    const MediaTime readTime = timeline_.VideoSampleTime(lastSoundReadAt_);
    ports_.audio.ReadPendingPackets(AudioSourceId::Loopback, timeline_, readClock_);
    ports_.audio.ReadPendingPackets(AudioSourceId::Microphone, timeline_, readClock_);
    ShowMissingSources();
    return readTime;
  }

  void ShowMissingSources() {
    for (const AudioSourceId source : {AudioSourceId::Loopback, AudioSourceId::Microphone}) {
      const bool shown = ports_.audio.IsSourceOpen(source) && !ports_.audio.IsSourceMissing(source);
      (source == AudioSourceId::Loopback ? flags_.loopbackOpen : flags_.microphoneOpen).store(shown);
    }
  }

  // False when the write failed: that failure ends the recording, and the
  // first one is the one reported.
  bool Write(std::uint32_t stream, MediaBuffer& buffer, MediaTime sampleTime, MediaTime duration) {
    const HResult hr = ports_.writer.WriteBuffer(stream, buffer, sampleTime, duration);
    if (Succeeded(hr)) {
      if (ports_.writer.AudioEnabled() && stream == ports_.writer.AudioStream()) {
        soundEnd_ = std::max(soundEnd_, sampleTime + duration);
      }
      return true;
    }
    if (end_ != LoopEnd::WriteFailed) writeFailure_ = hr;
    end_ = LoopEnd::WriteFailed;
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
  PlatformCounterClock readClock_{ports_.platform, timeline_};
  std::int64_t frequency_ = 1;
  ScreenReopenBackoff reopens_{1};
  std::optional<std::int64_t> lastDiskCheck_;
  bool accessLost_ = false;  // the duplication is lost and not re-opened yet
  // Counter values of the last video sample time and the last sound read.
  std::int64_t lastVideoStampAt_ = 0;
  std::int64_t lastSoundReadAt_ = 0;
  std::int64_t pauseStartAt_ = 0;  // counter value of the pause being taken
  bool started_ = false;
  MediaTime videoEnd_ = 0;   // end of the last video sample or tick
  MediaTime frameEnd_ = 0;   // end of the last video sample
  MediaTime soundEnd_ = 0;   // end of the last sound block
  // The last frame written, kept for CloseVideo: a gap may leave no image to
  // pack at the end. Counts among the frame buffers in use.
  MediaBufferPtr lastFrame_;
  LoopEnd end_ = LoopEnd::Stopped;
  HResult writeFailure_ = HR_OK;
};

}  // namespace

WorkerOutcome RunCaptureWorker(std::u16string outputPath, const RecordingFlags& flags, CapturePorts& ports) {
  // The worker's own copy of the path, taken before anything else: the
  // first name to claim.
  const std::u16string firstPath = std::move(outputPath);
  OutputFile output(ports.platform);

  ports.platform.EnterApartment();
  ports.platform.StartMediaFoundation();

  HResult lastResult = HR_OK;
  if (!ports.screen.SelectDesktopOutput(lastResult)) {
    return FailSetup(ports, SetupHeld::Nothing, output, TextId::ErrCaptureScreen, lastResult);
  }
  if (const HResult hr = ports.screen.CreateStagingTexture(); Failed(hr)) {
    return FailSetup(ports, SetupHeld::ScreenSource, output, TextId::ErrStagingTexture, hr);
  }
  // Sources that fail to open only leave the recording without their sound.
  const bool loopbackOpen = ports.audio.OpenLoopback();
  const bool microphoneOpen = ports.audio.OpenMicrophone();
  // The status line tells the user which sound is missing.
  flags.loopbackOpen.store(loopbackOpen);
  flags.microphoneOpen.store(microphoneOpen);

  if (const HResult hr = output.Claim(firstPath); Failed(hr)) {
    return FailSetup(ports, SetupHeld::AudioSources, output, TextId::ErrCreateOutput, hr);
  }
  const std::u16string& path = output.Path();
  std::optional<WriterFailure> writerFailure = SetUpWriter(ports, path, loopbackOpen || microphoneOpen);
  // An encoder that holds a portrait frame to its landscape limits refuses
  // the frame's type: once more, into the same claimed file, with a frame
  // that fits them.
  if (writerFailure && writerFailure->held == SetupHeld::SinkWriter && ports.screen.FitLandscapeLimits()) {
    ports.writer.Close();
    writerFailure = SetUpWriter(ports, path, loopbackOpen || microphoneOpen);
  }
  if (writerFailure) return FailSetup(ports, writerFailure->held, output, writerFailure->message, writerFailure->code);

  MainLoop loop(ports, flags, path);
  loop.Begin();
  loop.Run();

  WorkerOutcome outcome = WorkerOutcome::Discarded;
  if (loop.Started()) {
    loop.FinishSound();
    loop.CloseVideo();
    outcome = Failed(ports.writer.Finish()) ? WorkerOutcome::FinalizeFailed : WorkerOutcome::Saved;
  }
  // Without a single image nothing was written: finalizing would fail on the
  // empty streams and leave a file without an index, so the file this
  // recording created goes.
  ReleaseHeld(ports, SetupHeld::SinkWriter, loop.Started() ? nullptr : &output);

  // As with set-up failures, the user is told only once nothing is held.
  if (loop.End() == LoopEnd::WriteFailed) {
    ports.reporter.ReportFailure(TextId::ErrWriteFailed, loop.WriteFailure());
    return WorkerOutcome::WriteFailed;
  }
  if (loop.End() == LoopEnd::DiskAlmostFull) ports.reporter.ReportFailure(TextId::ErrDiskAlmostFull, HR_DISK_FULL);
  return outcome;
}

}  // namespace vantrel
