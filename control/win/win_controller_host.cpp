#include "control/win/win_controller_host.h"

#include <process.h>

#include <memory>
#include <utility>

#include "common/win/mf_functions.h"
#include "control/controller_constants.h"

namespace vantrel {
namespace {

// wchar_t is a 16-bit UTF-16 unit on Windows, as char16_t is.
std::wstring ToWide(const std::u16string& text) {
  std::wstring wide(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    wide[i] = static_cast<wchar_t>(text[i]);
  }
  return wide;
}

std::u16string FromWide(const wchar_t* text, std::size_t length) {
  std::u16string out(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<char16_t>(text[i]);
  }
  return out;
}

// Everything the new thread needs; it owns the block and frees it.
struct WorkerStart {
  CaptureWorkerBody body;
  std::u16string outputPath;
  const RecordingFlags* flags;
  FailureReporter* reporter;
};

unsigned __stdcall WorkerThreadEntry(void* parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  const WorkerOutcome outcome =
      start->body(std::move(start->outputPath), *start->flags, *start->reporter);
  return static_cast<unsigned>(outcome);
}

WorkerOutcome OutcomeFromExitCode(DWORD exitCode) {
  // Any code that is no outcome (the thread ended some other way) counts as
  // a recording that was not saved.
  return WorkerOutcomeFromCode(static_cast<std::uint32_t>(exitCode));
}

}  // namespace

WinControllerHost::WinControllerHost(CaptureWorkerBody workerBody)
    : workerBody_(std::move(workerBody)), longPathsEnabled_(ReadLongPathsEnabled()) {}

WinControllerHost::~WinControllerHost() {
  if (worker_ != nullptr) {
    CloseHandle(worker_);
  }
}

HWND WinControllerHost::Control(ControlId control) const {
  switch (control) {
    case ControlId::FolderField:
      return handles_.folderField;
    case ControlId::BrowseButton:
      return handles_.browseButton;
    case ControlId::StartButton:
      return handles_.startButton;
    case ControlId::PauseButton:
      return handles_.pauseButton;
    case ControlId::StopButton:
      return handles_.stopButton;
    case ControlId::StatusLabel:
      return handles_.statusLabel;
  }
  return nullptr;
}

LocalTime WinControllerHost::GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::int64_t WinControllerHost::QueryCounter() {
  // "On systems that run Windows XP or later, the function will always
  // succeed when given valid parameters" (QueryPerformanceCounter): an
  // aligned LARGE_INTEGER of our own.
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::u16string WinControllerHost::GetControlText(ControlId control) {
  const HWND window = Control(control);
  // The length may be larger than the text, never smaller; the copy says how
  // much there really is.
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) {
    return {};
  }
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  return FromWide(buffer.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0u);
}

void WinControllerHost::SetControlText(ControlId control, const std::u16string& text) {
  SetWindowTextW(Control(control), ToWide(text).c_str());
}

void WinControllerHost::EnableWindow(ControlId control, bool enable) {
  ::EnableWindow(Control(control), enable ? TRUE : FALSE);
}

void WinControllerHost::SetTimer() {
  ::SetTimer(handles_.mainWindow, TIMER_TICK, TIMER_PERIOD_MS, nullptr);
}

void WinControllerHost::KillTimer() { ::KillTimer(handles_.mainWindow, TIMER_TICK); }

bool WinControllerHost::ReadLongPathsEnabled() {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                   L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &enabled, &size);
  return status == ERROR_SUCCESS && enabled == 1;
}

HResult WinControllerHost::LoadMediaFoundation() { return system32::LoadMediaFoundation(); }

bool WinControllerHost::StartWorker(std::u16string outputPath, const RecordingFlags& flags,
                                    FailureReporter& reporter) {
  auto start = std::make_unique<WorkerStart>(
      WorkerStart{workerBody_, std::move(outputPath), &flags, &reporter});
  // Default security and stack size, running at once; 0 on failure.
  const std::uintptr_t thread =
      _beginthreadex(nullptr, 0, &WorkerThreadEntry, start.get(), 0, nullptr);
  if (thread == 0) {
    return false;  // the block was never handed over; it is freed here
  }
  start.release();  // now the thread's
  worker_ = reinterpret_cast<HANDLE>(thread);
  return true;
}

WorkerOutcome WinControllerHost::JoinWorker() {
  if (worker_ == nullptr) {
    return WorkerOutcome::Saved;  // nothing was started: nothing to wait for
  }
  WaitForWorker();
  DWORD exitCode = 0;
  const bool known = GetExitCodeThread(worker_, &exitCode) != FALSE;
  CloseHandle(worker_);
  worker_ = nullptr;
  return known ? OutcomeFromExitCode(exitCode) : WorkerOutcome::FinalizeFailed;
}

void WinControllerHost::WaitForWorker() {
  if (worker_ == nullptr) {
    return;
  }
  bool quitTaken = false;
  WPARAM quitCode = 0;
  for (;;) {
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(1, &worker_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) {
      break;
    }
    if (woken != WAIT_OBJECT_0 + 1) {
      // The wait itself failed; waiting without delivering is still a join.
      WaitForSingleObject(worker_, INFINITE);
      break;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitTaken = true;
        quitCode = message.wParam;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (quitTaken) {
    PostQuitMessage(static_cast<int>(quitCode));
  }
}

bool WinControllerHost::BlockShutdown(const std::u16string& reason) {
  return ShutdownBlockReasonCreate(handles_.mainWindow, ToWide(reason).c_str()) != FALSE;
}

void WinControllerHost::UnblockShutdown() { ShutdownBlockReasonDestroy(handles_.mainWindow); }

void WinControllerHost::ShowFailureBox(const std::u16string& text, const std::u16string& caption) {
  MessageBoxW(handles_.mainWindow, ToWide(text).c_str(), ToWide(caption).c_str(),
              MB_OK | MB_ICONERROR);
}

void WinControllerHost::PostWorkerFailed() {
  PostMessageW(handles_.mainWindow, WM_WORKER_FAILED, 0, 0);
}

}  // namespace vantrel
