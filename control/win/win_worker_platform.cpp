#include "control/win/win_worker_platform.h"

#include <objbase.h>

#include "app/win/recording_components.h"
#include "app/win/wide_text.h"
#include "common/win/mf_functions.h"
#include "common/win/winmm_functions.h"
#include "control/extended_length_path.h"
#include "control/process_throttling.h"
#include "control/win/win_power_throttling.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vantrel {
namespace {

constexpr UINT TIMER_RESOLUTION_MS = 1;
constexpr LONGLONG HUNDRED_NS_PER_MS = 10'000;

}  // namespace

WinWorkerPlatform::WinWorkerPlatform() {
  WinPowerThrottlingApi throttling;
  KeepFullSpeedWhileRecording(throttling);
  periodRaised_ = system32::timeBeginPeriod(TIMER_RESOLUTION_MS) == TIMERR_NOERROR;
  // Systems before Windows 10 1803 refuse the flag; sleeps then rest on the
  // raised system tick.
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

WinWorkerPlatform::~WinWorkerPlatform() {
  if (timer_ != nullptr) CloseHandle(timer_);
  if (periodRaised_) system32::timeEndPeriod(TIMER_RESOLUTION_MS);
  WinPowerThrottlingApi throttling;
  RestoreDefaultThrottling(throttling);
}

// Each release only after its own successful start: a CoUninitialize after a
// refused CoInitializeEx (RPC_E_CHANGED_MODE) would end an apartment the
// thread entered elsewhere.
void WinWorkerPlatform::EnterApartment() {
  apartmentEntered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void WinWorkerPlatform::StartMediaFoundation() {
  mediaFoundationStarted_ = SUCCEEDED(system32::MFStartup(MF_VERSION, MFSTARTUP_FULL));
}

void WinWorkerPlatform::ShutdownMediaFoundation() {
  if (mediaFoundationStarted_) system32::MFShutdown();
  mediaFoundationStarted_ = false;
}

void WinWorkerPlatform::LeaveApartment() {
  if (apartmentEntered_) CoUninitialize();
  apartmentEntered_ = false;
}

std::int64_t WinWorkerPlatform::QueryFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

std::int64_t WinWorkerPlatform::QueryCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void WinWorkerPlatform::Sleep(int milliseconds) {
  if (milliseconds <= 0) {
    ::Sleep(0);
    return;
  }
  if (timer_ != nullptr) {
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * HUNDRED_NS_PER_MS;  // negative: relative to now
    if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer_, INFINITE);
      return;
    }
  }
  ::Sleep(static_cast<DWORD>(milliseconds));
}

bool WinWorkerPlatform::QueryFreeDiskBytes(const std::u16string& path, std::uint64_t& bytes) {
  // The folder of the file: GetDiskFreeSpaceExW takes a directory, and the
  // file may not exist yet.
  const std::size_t slash = path.find_last_of(u"\\/");
  // GetDiskFreeSpaceExW is not long-path aware: a long folder goes in its
  // extended-length form (a share keeps its trailing backslash, as it must).
  const std::u16string folder = ExtendedLengthFolder(
      slash == std::u16string::npos ? path : path.substr(0, slash + 1));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(AsWide(folder.c_str()), &available, nullptr, nullptr)) {
    return false;
  }
  bytes = available.QuadPart;
  return true;
}

FileClaim WinWorkerPlatform::CreateNewFile(const std::u16string& path, HResult& failure) {
  const HANDLE file =
      CreateFileW(AsWide(path.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return FileClaim::Claimed;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return FileClaim::Exists;
  failure = static_cast<HResult>(HRESULT_FROM_WIN32(error));
  return FileClaim::Failed;
}

HResult WinWorkerPlatform::DeleteOutputFile(const std::u16string& path) {
  if (DeleteFileW(AsWide(path.c_str()))) return HR_OK;
  return static_cast<HResult>(HRESULT_FROM_WIN32(GetLastError()));
}

std::unique_ptr<WorkerPlatform> CreateWorkerPlatform() { return std::make_unique<WinWorkerPlatform>(); }

}  // namespace vantrel
