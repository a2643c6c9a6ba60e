#pragma once
// The recording controller's Win32 calls on the real window and threads.
//
// Threads: the UI thread constructs the host, fills the handles and makes
// every call; ShowFailureBox and PostWorkerFailed are also made by the
// capture worker (through RecordingController::ReportFailure). Those two read
// only mainWindow, which must be set before the first StartWorker and not
// changed while a worker runs.
//
// Worker: StartWorker runs the worker body on a new thread started with
// _beginthreadex (the body uses the C runtime, which CreateThread does not
// set up for it), with the output path (moved into a start block that the
// new thread owns and frees), the flags and the reporter; the body's outcome
// is the thread's exit code and comes back from JoinWorker. The body, the
// flags and the reporter must outlive the thread, so a started worker must be
// joined before the host or the controller is destroyed (the controller's
// OnDestroy does that).
//   _beginthreadex: https://learn.microsoft.com/cpp/c-runtime-library/reference/beginthread-beginthreadex
//   ShutdownBlockReasonCreate: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-shutdownblockreasoncreate
//   Maximum Path Length Limitation (LongPathsEnabled):
//   https://learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation
//
// JoinWorker keeps delivering the UI thread's messages while it waits, so a
// failure box raised by the worker over mainWindow stays usable and the
// window keeps answering; the window procedure is re-entered meanwhile. A
// WM_QUIT taken during the wait is posted again once the worker has ended.
#include <windows.h>

#include <functional>
#include <string>

#include "control/capture_ports.h"
#include "control/controller_host.h"
#include "control/recording_flags.h"
#include "control/worker_outcome.h"

namespace vantrel {

// The main window and the six controls the controller drives. The window
// fills the controls in WM_CREATE (with its own hwnd as mainWindow there) and
// mainWindow again once CreateWindowExW has returned.
struct ControlHandles {
  HWND mainWindow = nullptr;
  HWND folderField = nullptr;
  HWND browseButton = nullptr;
  HWND startButton = nullptr;
  HWND pauseButton = nullptr;
  HWND stopButton = nullptr;
  HWND statusLabel = nullptr;
};

// One recording from set-up to teardown, run on the worker thread.
using CaptureWorkerBody = std::function<WorkerOutcome(
    std::u16string outputPath, const RecordingFlags& flags, FailureReporter& reporter)>;

class WinControllerHost final : public ControllerHost {
 public:
  explicit WinControllerHost(CaptureWorkerBody workerBody);
  // Closes the handle of a worker that was never joined (see above: it must
  // have ended by then).
  ~WinControllerHost() override;
  WinControllerHost(const WinControllerHost&) = delete;
  WinControllerHost& operator=(const WinControllerHost&) = delete;

  void SetHandles(const ControlHandles& handles) { handles_ = handles; }
  void SetMainWindow(HWND mainWindow) { handles_.mainWindow = mainWindow; }
  const ControlHandles& Handles() const { return handles_; }

  LocalTime GetLocalTime() override;  // GetLocalTime
  std::int64_t QueryCounter() override;  // QueryPerformanceCounter
  std::u16string GetControlText(
      ControlId control) override;  // GetWindowTextLengthW, GetWindowTextW
  void SetControlText(ControlId control, const std::u16string& text) override;  // SetWindowTextW
  void EnableWindow(ControlId control, bool enable) override;                   // EnableWindow
  void SetTimer() override;                              // SetTimer(mainWindow, TIMER_TICK)
  void KillTimer() override;                             // KillTimer(mainWindow, TIMER_TICK)
  // Read once, when the host is made at process start: the system reads the
  // policy once per process too ("will not be reloaded during the lifetime
  // of the process"), so a later change would not apply to this program.
  bool LongPathsEnabled() override { return longPathsEnabled_; }
  HResult LoadMediaFoundation() override;  // LoadLibraryExW(System32), GetProcAddress
  bool StartWorker(std::u16string outputPath, const RecordingFlags& flags,
                   FailureReporter& reporter) override;  // _beginthreadex
  WorkerOutcome JoinWorker() override;  // WaitForWorker, GetExitCodeThread, CloseHandle
  void WaitForWorker() override;        // MsgWaitForMultipleObjectsEx pump
  bool BlockShutdown(const std::u16string& reason) override;  // ShutdownBlockReasonCreate
  void UnblockShutdown() override;                            // ShutdownBlockReasonDestroy
  void ShowFailureBox(const std::u16string& text,
                      const std::u16string& caption) override;  // MessageBoxW
  void PostWorkerFailed() override;  // PostMessageW(mainWindow, WM_WORKER_FAILED)

 private:
  HWND Control(ControlId control) const;
  // RegGetValueW(HKLM ...\FileSystem, LongPathsEnabled) == 1.
  static bool ReadLongPathsEnabled();

  CaptureWorkerBody workerBody_;
  bool longPathsEnabled_;
  ControlHandles handles_;
  HANDLE worker_ = nullptr;
};

}  // namespace vantrel
