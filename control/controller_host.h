#pragma once
// The Win32 calls the recording controller makes, one method per call.
// Everything runs on the UI thread, except that ShowFailureBox and
// PostWorkerFailed also run on the capture worker thread inside
// ReportFailure.
//
// The control text methods are not called GetWindowText/SetWindowText: those
// names are macros of <windows.h> and would rename the methods in every file
// that includes it.
#include <cstdint>
#include <string>

#include "common/hresult.h"
#include "control/worker_outcome.h"

namespace vantrel {

class FailureReporter;
struct RecordingFlags;

// The six child controls the controller drives (ControlHandles).
enum class ControlId {
  FolderField,
  BrowseButton,
  StartButton,
  PauseButton,
  StopButton,
  StatusLabel
};

struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class ControllerHost {
 public:
  virtual ~ControllerHost() = default;

  virtual LocalTime GetLocalTime() = 0;
  // The performance counter now: the capture worker's clock.
  virtual std::int64_t QueryCounter() = 0;
  // The control's whole text (the controller cuts it where it must).
  virtual std::u16string GetControlText(ControlId control) = 0;
  virtual void SetControlText(ControlId control, const std::u16string& text) = 0;
  virtual void EnableWindow(ControlId control, bool enable) = 0;
  // TIMER_TICK on the main window, 1000 ms, no callback.
  virtual void SetTimer() = 0;
  virtual void KillTimer() = 0;
  // Whether the system takes paths longer than MAX_PATH from this program:
  // the LongPathsEnabled policy (the program's manifest declares itself
  // long-path aware).
  virtual bool LongPathsEnabled() = 0;
  // Loads Media Foundation's DLLs from System32 (once per process; later calls
  // give the same answer). A failure when the system has none: Windows N and
  // KN editions without the Media Feature Pack.
  virtual HResult LoadMediaFoundation() = 0;

  // Starts the capture worker thread with the output path, which the worker
  // takes over, the flags it reads and the reporter it calls on a set-up
  // failure; both stay alive until JoinWorker has returned. False when no
  // thread could be created (nothing runs then).
  virtual bool StartWorker(std::u16string outputPath, const RecordingFlags& flags,
                           FailureReporter& reporter) = 0;
  // Waits without a time limit for the started worker to end, delivering the
  // UI thread's messages meanwhile (so the worker's failure box stays usable;
  // the window procedure may be re-entered), closes the thread handle and
  // returns how the worker ended. A WM_QUIT taken during the wait is posted
  // again afterwards. Called once for each successful StartWorker, never
  // while another JoinWorker is in progress.
  virtual WorkerOutcome JoinWorker() = 0;
  // Waits like JoinWorker for the started worker to end, but leaves the
  // thread to the JoinWorker in progress, during which it is called (a
  // message that the pump of that join delivered must not return before the
  // worker has ended).
  virtual void WaitForWorker() = 0;

  // The shutdown screen's reason why the main window still works
  // (ShutdownBlockReasonCreate); false when refused. UnblockShutdown
  // withdraws it (ShutdownBlockReasonDestroy).
  virtual bool BlockShutdown(const std::u16string& reason) = 0;
  virtual void UnblockShutdown() = 0;

  // The modal failure box owned by the main window (MB_OK | MB_ICONERROR),
  // from either thread; then, worker thread only, WM_WORKER_FAILED to the
  // main window.
  virtual void ShowFailureBox(const std::u16string& text, const std::u16string& caption) = 0;
  virtual void PostWorkerFailed() = 0;
};

}  // namespace vantrel
