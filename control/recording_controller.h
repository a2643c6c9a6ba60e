#pragma once
// The recording controller: turns Start, Pause/Resume, Stop, the one-second
// timer, the worker's failure message, the end of the user's session and the
// window's destruction into changes of the recording state, the buttons and
// the status line.
//
// Thread: every operation runs on the UI thread, except ReportFailure, which
// the capture worker calls on its own thread. The host's join pumps messages,
// so any operation may be entered again while a join is in progress; the
// controller guards itself against that:
//   - only one join runs at a time; whatever arrives during it (a second
//     Stop, Pause, a tick, the worker's failure message, a close) leaves the
//     ending of the recording to the join in progress;
//   - the recording ends in Failed whenever the worker did not save the file
//     (its set-up failed, also when a Stop raced with the failure, or
//     finalizing failed);
//   - a failure message that arrives after the recording ended changes
//     nothing;
//   - once the window is destroyed the controller touches no control again;
//   - a Start refused on the UI thread (no Media Foundation, a path the
//     system cannot take) shows Failed and its box, during which another
//     Start is dropped.
//
// Lifetime: the controller outlives every worker it starts (OnDestroy joins a
// running one), because the worker reads Flags() and calls ReportFailure.
#include <atomic>
#include <cstdint>
#include <string>

#include "app/text_id.h"
#include "common/hresult.h"
#include "control/capture_ports.h"
#include "control/controller_host.h"
#include "control/frame_drop_note.h"
#include "control/recording_flags.h"
#include "control/worker_outcome.h"

namespace vantrel {

class RecordingController final : public FailureReporter {
 public:
  explicit RecordingController(ControllerHost& host);
  RecordingController(const RecordingController&) = delete;
  RecordingController& operator=(const RecordingController&) = delete;

  // Ready, Saved or Failed -> Recording, the worker started with the first
  // file name of this second (it claims a free one itself). Straight to
  // Failed, with the failure box, when Media Foundation is missing or the
  // path is longer than the system takes; straight to Failed when no worker
  // thread can be started.
  void StartRecording();
  // Recording <-> Paused.
  void TogglePause();
  // Recording or Paused -> Saved, or Failed when the worker did not save, or
  // Ready at 00:00:00 when it stopped before writing anything.
  void StopRecording();
  // Counts one second while recording and not paused.
  void OnTimerTick(std::uintptr_t timerId);
  // The worker reported (a failed set-up or write, or a disk almost full)
  // and is ending: joined, and the state word follows its outcome.
  void OnWorkerFailed();
  // The main window is being destroyed (its controls still exist): a running
  // recording is stopped and joined, and the final state word shown.
  void OnDestroy();
  // WM_QUERYENDSESSION: the session may end. While a recording runs, the
  // shutdown screen is given the reason "Saving the recording" in the UI
  // language. The session is never refused (the window answers TRUE). Once
  // the worker has reported (its box may still be up), the recording is over
  // and its file final: no reason is given.
  void OnQueryEndSession();
  // What the window does after WM_ENDSESSION.
  enum class EndSessionAction { None, CloseWindow };
  // WM_ENDSESSION: the process may be ended as soon as this returns, and no
  // WM_DESTROY comes first. When the session ends, a running recording is
  // stopped and its file finalized before this returns (Stop's path), unless
  // the worker has reported: then the file is final already and nothing
  // waits for its box. When it does not end after all, the recording goes
  // on. Either way the shutdown reason is withdrawn. closeApp (an installer
  // asking the program to close) with ending: the window must close too.
  EndSessionAction OnEndSession(bool ending, bool closeApp);
  // A worker that was left unjoined: only one that reported and still shows
  // its box when the session ended and the window closed. Its file is final;
  // the process may end without waiting for it.
  bool LeftWorkerRunning() const { return workerStarted_; }
  void ShowStatus(TextId stateWord);

  // Worker thread: the failure box, then the failure message to the window.
  void ReportFailure(TextId message, HResult code) override;

  // Read by the capture worker.
  const RecordingFlags& Flags() const { return flags_; }
  std::int32_t ElapsedSeconds() const { return elapsedSeconds_; }

 private:
  // Waits for the started worker; marks the join in progress meanwhile.
  WorkerOutcome JoinWorker();
  // Common end of a recording: flags cleared, timer stopped, buttons back to
  // the Ready layout, the state word shown (the window parts only while the
  // window exists).
  void FinishRecording(TextId stateWord);
  // FinishRecording with the word of the worker's outcome.
  void EndRecording(WorkerOutcome outcome);
  void SetRecordingButtons(bool recording);
  // A Start refused before any worker: Failed, then the failure box.
  void FailStart(TextId message, HResult code);
  // The failure box with message and code (any thread; blocks until answered).
  void ShowFailure(TextId message, HResult code);
  // "Recording", or the word that names the sound the recording lacks.
  TextId CurrentRecordingWord() const;

  ControllerHost& host_;
  RecordingFlags flags_;
  std::int32_t elapsedSeconds_ = 0;
  bool workerStarted_ = false;  // a worker was started and is not joined yet
  bool joining_ = false;        // a JoinWorker is in progress (messages are pumped)
  bool destroyed_ = false;      // OnDestroy ran: the controls are gone or going
  bool failingStart_ = false;   // FailStart's box is up (its modal loop delivers messages)
  bool shutdownBlocked_ = false;  // BlockShutdown succeeded and is not withdrawn yet
  bool sessionEnded_ = false;     // WM_ENDSESSION said the session ends
  // Set by the worker in ReportFailure, before its box: everything of the
  // recording was released, the file is final. Cleared at each Start.
  std::atomic<bool> workerReported_{false};
  FrameDropNote dropNote_;
};

}  // namespace vantrel
