#include "control/capture_worker.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "control/capture_timeline.h"

namespace vantrel {
namespace {

constexpr int PAUSED_PASS_SLEEP_MS = 20;
// Least time between two attempts to re-open a screen source that a re-open
// could not mend; each attempt costs a device creation.
constexpr std::int64_t REOPEN_RETRY_MS = 500;

// How far set-up got: what a failing step has to give back.
enum class SetupHeld { Nothing, ScreenSource, StagingTexture, AudioSources, SinkWriter };

WorkerOutcome FailSetup(CapturePorts& ports, SetupHeld held, TextId message, HResult code) {
  // Everything goes back in the worker's one release order: loopback,
  // microphone, sink writer, staging texture, screen source.
  if (held >= SetupHeld::AudioSources) {
    ports.audio.CloseSource(AudioSourceId::Loopback);
    ports.audio.CloseSource(AudioSourceId::Microphone);
  }
  if (held >= SetupHeld::SinkWriter) ports.writer.Close();
  if (held >= SetupHeld::StagingTexture) ports.screen.ReleaseStagingTexture();
  if (held >= SetupHeld::ScreenSource) ports.screen.ReleaseScreenSource();
  ports.platform.ShutdownMediaFoundation();
  ports.platform.LeaveApartment();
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

class MainLoop {
 public:
  MainLoop(CapturePorts& ports, const RecordingFlags& flags, bool loopbackOpen, bool microphoneOpen)
      : ports_(ports), flags_(flags), loopbackOpen_(loopbackOpen), microphoneOpen_(microphoneOpen) {}

  void Begin() {
    frequency_ = ports_.platform.QueryFrequency();
    timeline_.Begin(frequency_, ports_.platform.QueryCounter());
    ports_.screen.BeginFrames();
  }

  void Run() {
    if (!flags_.recording.load()) return;
    do {
      if (flags_.paused.load()) {
        PausedPass();
      } else {
        RunningPass();
      }
    } while (flags_.recording.load());
  }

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

    if (ports_.screen.IsOpen()) {
      if (ports_.screen.GrabFrame(CounterTime(passStart)) == GrabResult::AccessLost) {
        // The desktop went away (mode change, secure desktop): renew it and
        // start the next pass at once, with no sample and no sleep.
        ReopenScreen(ports_.platform.QueryCounter());
        return;
      }
    } else if (DueForReopen(passStart)) {
      // An earlier re-open found no output; try again, as after a lost access.
      ReopenScreen(passStart);
      return;
    }
    // With no screen source the grab is skipped: the video step packs
    // nothing, while the sound goes on.

    if (ports_.screen.HasFrame()) {
      const MediaTime sampleTime = timeline_.VideoSampleTime(ports_.platform.QueryCounter());
      if (MediaBufferPtr frame = ports_.screen.PackFrame()) {
        ports_.writer.WriteBuffer(ports_.writer.VideoStream(), *frame, sampleTime, VIDEO_SAMPLE_DURATION);
      }
      if (ports_.writer.AudioEnabled()) AudioStep(sampleTime);
    }

    if (const std::optional<int> delay = timeline_.PacingDelay(ports_.platform.QueryCounter())) {
      ports_.platform.Sleep(*delay);
    }
  }

  // Audio starts with the first image, so that the sound begins with the
  // picture; the mixer places it against this pass's video time.
  void AudioStep(MediaTime recordingTime) {
    ports_.audio.ReadPendingPackets(AudioSourceId::Loopback, timeline_);
    ports_.audio.ReadPendingPackets(AudioSourceId::Microphone, timeline_);
    std::optional<AudioBlock> block = ports_.audio.MixNextBlock(recordingTime);
    if (block && block->buffer) {
      ports_.writer.WriteBuffer(ports_.writer.AudioStream(), *block->buffer, block->sampleTime, block->duration);
    }
  }

  void ReopenScreen(std::int64_t now) {
    lastReopen_ = now;
    HResult lastResult = HR_OK;
    // A failed re-open is not reported: the screen source stays empty and the
    // next attempt comes after REOPEN_RETRY_MS.
    ports_.screen.ReopenScreenSource(lastResult);
    ports_.screen.RenewStagingTexture();
  }

  MediaTime CounterTime(std::int64_t counter) const { return timeline_.CounterTime(counter); }

  bool DueForReopen(std::int64_t now) const {
    return now - lastReopen_ >= (REOPEN_RETRY_MS * frequency_) / 1000;
  }

  CapturePorts& ports_;
  const RecordingFlags& flags_;
  const bool loopbackOpen_;
  const bool microphoneOpen_;
  CaptureTimeline timeline_;
  std::int64_t frequency_ = 1;
  std::int64_t lastReopen_ = 0;
};

}  // namespace

WorkerOutcome RunCaptureWorker(std::u16string outputPath, const RecordingFlags& flags, CapturePorts& ports) {
  // The worker's own copy of the path, taken before anything else.
  const std::u16string path = std::move(outputPath);

  ports.platform.EnterApartment();
  ports.platform.StartMediaFoundation();

  HResult lastResult = HR_OK;
  if (!ports.screen.SelectDesktopOutput(lastResult)) {
    return FailSetup(ports, SetupHeld::Nothing, TextId::ErrCaptureScreen, lastResult);
  }
  if (const HResult hr = ports.screen.CreateStagingTexture(); Failed(hr)) {
    return FailSetup(ports, SetupHeld::ScreenSource, TextId::ErrStagingTexture, hr);
  }
  // Sources that fail to open only leave the recording without their sound.
  const bool loopbackOpen = ports.audio.OpenLoopback();
  const bool microphoneOpen = ports.audio.OpenMicrophone();
  // The status line tells the user which sound is missing.
  flags.loopbackOpen.store(loopbackOpen);
  flags.microphoneOpen.store(microphoneOpen);

  if (const HResult hr = ports.writer.Open(path); Failed(hr)) {
    return FailSetup(ports, SetupHeld::AudioSources, TextId::ErrCreateOutput, hr);
  }
  const std::uint32_t width = ports.screen.Width();
  const std::uint32_t height = ports.screen.Height();
  if (const HResult hr = ports.writer.AddVideoStream(width, height); Failed(hr)) {
    return FailSetup(ports, SetupHeld::SinkWriter, TextId::ErrH264Unsupported, hr);
  }
  if (const HResult hr = ports.writer.SetVideoInput(width, height); Failed(hr)) {
    return FailSetup(ports, SetupHeld::SinkWriter, TextId::ErrVideoInputType, hr);
  }
  ports.writer.AddAudioStream(loopbackOpen || microphoneOpen);
  if (const HResult hr = ports.writer.StartWriting(); Failed(hr)) {
    return FailSetup(ports, SetupHeld::SinkWriter, WriterFailureMessage(ports.writer.StartWritingFailedStep()), hr);
  }

  MainLoop loop(ports, flags, loopbackOpen, microphoneOpen);
  loop.Begin();
  loop.Run();

  const HResult finished = ports.writer.Finish();
  ports.audio.CloseSource(AudioSourceId::Loopback);
  ports.audio.CloseSource(AudioSourceId::Microphone);
  ports.writer.Close();
  ports.screen.ReleaseStagingTexture();
  ports.screen.ReleaseScreenSource();
  ports.platform.ShutdownMediaFoundation();
  ports.platform.LeaveApartment();
  return Failed(finished) ? WorkerOutcome::FinalizeFailed : WorkerOutcome::Saved;
}

}  // namespace vantrel
