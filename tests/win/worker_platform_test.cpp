#include "control/win/win_worker_platform.h"

#include <gtest/gtest.h>
#include <mfapi.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "app/win/recording_components.h"

namespace vantrel {
namespace {

// The worker's start-up and shut-down leave a thread on which Media
// Foundation works in between and COM can be entered again afterwards.
TEST(WinWorkerPlatformTest, ApartmentAndMediaFoundationComeAndGo) {
  std::unique_ptr<WorkerPlatform> platform = CreateWorkerPlatform();
  platform->EnterApartment();
  platform->StartMediaFoundation();
  IMFMediaBuffer* buffer = nullptr;
  EXPECT_GE(MFCreateMemoryBuffer(64, &buffer), 0);
  if (buffer != nullptr) buffer->Release();
  platform->ShutdownMediaFoundation();
  platform->LeaveApartment();

  // The apartment was left: entering a single-threaded one now succeeds
  // instead of failing with RPC_E_CHANGED_MODE.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_EQ(hr, S_OK);
  if (SUCCEEDED(hr)) CoUninitialize();
}

TEST(WinWorkerPlatformTest, CounterIsMonotonicAtAPlausibleFrequency) {
  WinWorkerPlatform platform;
  const std::int64_t frequency = platform.QueryFrequency();
  EXPECT_GE(frequency, 1'000'000);  // at least microseconds
  EXPECT_LE(frequency, 100'000'000'000);
  std::int64_t last = platform.QueryCounter();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = platform.QueryCounter();
    ASSERT_GE(now, last);
    last = now;
  }
}

// The precise means are in place for the platform's life, and sleeps of the
// lengths the worker uses (a yield, a pass's rest, a paused pass) return
// having let at least that much counter time pass.
TEST(WinWorkerPlatformTest, SleepsOnThePreciseTimer) {
  WinWorkerPlatform platform;
  EXPECT_TRUE(platform.HasHighResolutionTimer());
  EXPECT_TRUE(platform.RaisedTimerResolution());
  const std::int64_t frequency = platform.QueryFrequency();
  for (int milliseconds : {0, 1, 20}) {
    const std::int64_t before = platform.QueryCounter();
    platform.Sleep(milliseconds);
    const std::int64_t slept = platform.QueryCounter() - before;
    // A millisecond of slack for timers that round their due time.
    EXPECT_GE(slept * 1000 + frequency, static_cast<std::int64_t>(milliseconds) * frequency) << milliseconds << " ms";
  }
}

// The free space of the volume of a file that does not exist yet, asked
// through its folder; a folder that does not exist leaves bytes alone.
TEST(WinWorkerPlatformTest, FreeDiskSpaceOfTheOutputFolder) {
  WinWorkerPlatform platform;
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring wide = std::wstring(folder) + L"Rec_20240102_030405.mp4";
  const std::u16string path(wide.begin(), wide.end());
  std::uint64_t bytes = 0;
  ASSERT_TRUE(platform.QueryFreeDiskBytes(path, bytes));
  ULARGE_INTEGER direct{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder, &direct, nullptr, nullptr));
  EXPECT_GT(bytes, 0u);
  // Other processes write meanwhile: the same volume within 64 MB.
  const std::uint64_t difference = bytes > direct.QuadPart ? bytes - direct.QuadPart : direct.QuadPart - bytes;
  EXPECT_LT(difference, 64ull << 20);

  bytes = 12345;
  EXPECT_FALSE(platform.QueryFreeDiskBytes(u"Q:\\no such folder\\Rec.mp4", bytes));
  EXPECT_EQ(bytes, 12345u);
}

TEST(WinWorkerPlatformTest, DeleteOutputFileRemovesTheFile) {
  WinWorkerPlatform platform;
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring wide = std::wstring(folder) + L"vantrel_delete_test.mp4";
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  platform.DeleteOutputFile(std::u16string(wide.begin(), wide.end()));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vantrel
