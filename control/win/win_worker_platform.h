#pragma once
// The platform services the capture worker calls itself: its COM apartment,
// Media Foundation's start-up and shut-down, the performance counter, a
// precise sleep and the output file's creation and deletion.
//
// Made on the worker thread at the start of a recording and destroyed there
// at its end. For that whole life it keeps the worker's waits precise to
// about 1 ms: it raises the system timer resolution to 1 ms (which also
// sharpens the time-outs of the waits inside the screen grab), opts the
// process out of the power throttling that would slow it down or ignore that
// request while the window is hidden (control/process_throttling.h), and
// sleeps on a high-resolution waitable timer where the system has one
// (Windows 10 1803 on). Its destruction gives throttling back to the system.
//
// CoUninitialize and MFShutdown are called only after their own
// CoInitializeEx and MFStartup succeeded.
#include <windows.h>

#include "control/capture_ports.h"

namespace vantrel {

class WinWorkerPlatform final : public WorkerPlatform {
 public:
  WinWorkerPlatform();
  ~WinWorkerPlatform() override;
  WinWorkerPlatform(const WinWorkerPlatform&) = delete;
  WinWorkerPlatform& operator=(const WinWorkerPlatform&) = delete;

  void EnterApartment() override;
  void StartMediaFoundation() override;
  void ShutdownMediaFoundation() override;
  void LeaveApartment() override;
  std::int64_t QueryFrequency() override;
  std::int64_t QueryCounter() override;
  // Sleep(0) gives up the rest of the time slice; longer sleeps wait on the
  // high-resolution timer, or on the 1 ms system tick without one.
  void Sleep(int milliseconds) override;
  bool QueryFreeDiskBytes(const std::u16string& path, std::uint64_t& bytes) override;
  // CreateFileW(CREATE_NEW), handle closed at once. ERROR_FILE_EXISTS is the
  // documented answer for an existing file; ERROR_ALREADY_EXISTS is taken
  // the same way (a name that is there, whatever it is).
  //   https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew
  FileClaim CreateNewFile(const std::u16string& path, HResult& failure) override;
  // DeleteFileW, its failure as HRESULT_FROM_WIN32(GetLastError()).
  //   https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew
  HResult DeleteOutputFile(const std::u16string& path) override;

  bool HasHighResolutionTimer() const { return timer_ != nullptr; }
  bool RaisedTimerResolution() const { return periodRaised_; }

 private:
  HANDLE timer_ = nullptr;
  bool periodRaised_ = false;
  bool apartmentEntered_ = false;
  bool mediaFoundationStarted_ = false;
};

}  // namespace vantrel
