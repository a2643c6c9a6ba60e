#include "control/recording_controller.h"

#include <utility>

#include "app/text_table.h"
#include "control/controller_constants.h"
#include "control/controller_text.h"

namespace vantrel {
namespace {

TextId FinalWord(WorkerOutcome outcome) {
  switch (outcome) {
    case WorkerOutcome::Saved:
      return TextId::StatusSaved;
    case WorkerOutcome::Discarded:
      return TextId::StatusReady;  // nothing was recorded
    default:
      return TextId::StatusFailed;
  }
}

// The code shown with a path refused on the UI thread, as the file calls
// would have answered: HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
constexpr HResult HR_FILENAME_EXCED_RANGE = static_cast<HResult>(0x800700CEu);

}  // namespace

RecordingController::RecordingController(ControllerHost& host) : host_(host) {}

void RecordingController::StartRecording() {
  // Start is offered only in Ready, Saved and Failed, where no worker is held;
  // a click that slips in during a join or after destruction is dropped.
  if (joining_ || destroyed_ || workerStarted_ || failingStart_) {
    return;
  }
  // Asked first: without it nothing else can work, and the worker would
  // only fail later with a code that says less.
  const HResult mediaFoundation = host_.LoadMediaFoundation();
  if (Failed(mediaFoundation)) {
    FailStart(TextId::ErrMediaFoundationMissing, mediaFoundation);
    return;
  }
  const std::u16string folder = CutFolderText(host_.GetControlText(ControlId::FolderField));
  // The first name to try; the worker claims it or a free numbered copy.
  std::u16string path = BuildOutputPath(folder, host_.GetLocalTime());
  // Without long paths the writer could not create the file and would report
  // it as a matter of folder permissions; say what it is instead.
  if (path.size() > (host_.LongPathsEnabled() ? MAX_LONG_PATH : MAX_SHORT_PATH)) {
    FailStart(TextId::ErrPathTooLong, HR_FILENAME_EXCED_RANGE);
    return;
  }

  // Before the thread exists, so that its first pass already sees them.
  flags_.recording.store(true);
  flags_.paused.store(false);
  flags_.loopbackOpen.store(true);
  flags_.microphoneOpen.store(true);
  flags_.framesDropped.store(0);
  dropNote_ = FrameDropNote{};
  elapsedSeconds_ = 0;
  workerReported_.store(false);

  if (!host_.StartWorker(std::move(path), flags_, *this)) {
    // No worker runs, so there is no recording to show: straight to Failed,
    // without the timer.
    FinishRecording(TextId::StatusFailed);
    return;
  }
  workerStarted_ = true;
  SetRecordingButtons(true);
  ShowStatus(CurrentRecordingWord());
  host_.SetTimer();
}

void RecordingController::TogglePause() {
  if (joining_ || !workerStarted_ || !flags_.recording.load()) {
    return;
  }
  const bool nowPaused = !flags_.paused.load();
  flags_.pauseToggledAt.store(host_.QueryCounter());
  flags_.paused.store(nowPaused);
  if (nowPaused) {
    host_.SetControlText(ControlId::PauseButton, UiText(TextId::ResumeButton));
    ShowStatus(TextId::StatusPaused);
  } else {
    host_.SetControlText(ControlId::PauseButton, UiText(TextId::PauseButton));
    ShowStatus(CurrentRecordingWord());
  }
}

void RecordingController::StopRecording() {
  if (joining_ || !workerStarted_) {
    return;
  }
  flags_.recording.store(false);
  EndRecording(JoinWorker());
}

void RecordingController::OnTimerTick(std::uintptr_t timerId) {
  // A tick already queued when the timer was killed, or one delivered by the
  // pump of a join, is not a recorded second.
  if (timerId != TIMER_TICK || joining_ || !workerStarted_ || !flags_.recording.load() ||
      flags_.paused.load()) {
    return;
  }
  ++elapsedSeconds_;
  dropNote_.See(flags_.framesDropped.load(), elapsedSeconds_);
  ShowStatus(CurrentRecordingWord());
}

void RecordingController::OnWorkerFailed() {
  // During a join the join itself learns the outcome; after the recording
  // ended there is nothing left to fail.
  if (joining_ || !workerStarted_) {
    return;
  }
  // The worker reports also a recording it ended and saved (a disk that
  // ran almost full), so the outcome decides the word.
  EndRecording(JoinWorker());
}

void RecordingController::OnDestroy() {
  if (destroyed_) {
    return;
  }
  if (joining_) {
    // A Stop or failure is already waiting for the worker; it ends the
    // recording once the worker is done, but the controls will be gone.
    flags_.recording.store(false);
    destroyed_ = true;
    return;
  }
  if (workerStarted_ && workerReported_.load() && sessionEnded_) {
    // The session ends and the worker waits on its box with its file final:
    // the window closes without waiting for the box.
    destroyed_ = true;
    return;
  }
  if (workerStarted_) {
    flags_.recording.store(false);
    // The children of a window being destroyed still exist while it handles
    // WM_DESTROY, so the final word can still be written, unless a close
    // arrived again during the join.
    EndRecording(JoinWorker());
  }
  destroyed_ = true;
}

void RecordingController::OnQueryEndSession() {
  if (destroyed_ || !workerStarted_ || workerReported_.load() || shutdownBlocked_) {
    return;
  }
  shutdownBlocked_ = host_.BlockShutdown(UiText(TextId::SavingRecording));
}

RecordingController::EndSessionAction RecordingController::OnEndSession(bool ending,
                                                                         bool closeApp) {
  sessionEnded_ = ending;
  if (ending && workerStarted_ && !workerReported_.load()) {
    if (joining_) {
      // A Stop, a failure or a close is already joining the worker and will
      // end the recording; this message only must not return before the
      // file is finalized.
      flags_.recording.store(false);
      host_.WaitForWorker();
    } else {
      StopRecording();
    }
  }
  if (shutdownBlocked_) {
    host_.UnblockShutdown();
    shutdownBlocked_ = false;
  }
  return ending && closeApp && !destroyed_ ? EndSessionAction::CloseWindow
                                           : EndSessionAction::None;
}

void RecordingController::ShowStatus(TextId stateWord) {
  host_.SetControlText(ControlId::StatusLabel,
                       FormatStatusLine(elapsedSeconds_, UiText(stateWord)));
}

TextId RecordingController::CurrentRecordingWord() const {
  return RecordingWord(flags_.loopbackOpen.load(), flags_.microphoneOpen.load(),
                       dropNote_.Showing(elapsedSeconds_));
}

void RecordingController::ShowFailure(TextId message, HResult code) {
  host_.ShowFailureBox(FormatFailureText(UiText(message), UiText(TextId::ErrorCodeLabel), code),
                       UiText(FailureBoxTitle(message)));
}

void RecordingController::ReportFailure(TextId message, HResult code) {
  // Worker thread: only the host, the read-only text table and this flag
  // are touched. The worker has released everything of the recording before
  // it reports, so from here on the recording is over.
  workerReported_.store(true);
  ShowFailure(message, code);
  host_.PostWorkerFailed();
}

WorkerOutcome RecordingController::JoinWorker() {
  joining_ = true;
  const WorkerOutcome outcome = host_.JoinWorker();
  joining_ = false;
  workerStarted_ = false;
  return outcome;
}

void RecordingController::EndRecording(WorkerOutcome outcome) {
  // A recording that wrote nothing leaves the window as before it started.
  if (outcome == WorkerOutcome::Discarded) elapsedSeconds_ = 0;
  FinishRecording(FinalWord(outcome));
}

void RecordingController::FinishRecording(TextId stateWord) {
  flags_.recording.store(false);
  flags_.paused.store(false);
  if (destroyed_) {
    return;  // the timer and the controls ended with the window
  }
  host_.KillTimer();
  SetRecordingButtons(false);
  host_.SetControlText(ControlId::PauseButton, UiText(TextId::PauseButton));
  ShowStatus(stateWord);
}

void RecordingController::FailStart(TextId message, HResult code) {
  elapsedSeconds_ = 0;
  FinishRecording(TextId::StatusFailed);
  failingStart_ = true;
  ShowFailure(message, code);
  failingStart_ = false;
}

void RecordingController::SetRecordingButtons(bool recording) {
  host_.EnableWindow(ControlId::StartButton, !recording);
  host_.EnableWindow(ControlId::BrowseButton, !recording);
  host_.EnableWindow(ControlId::PauseButton, recording);
  host_.EnableWindow(ControlId::StopButton, recording);
}

}  // namespace vantrel
