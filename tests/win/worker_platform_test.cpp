#include "control/win/win_worker_platform.h"

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/win/recording_components.h"
#include "control/output_file.h"
#include "tests/win/wine_version.h"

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

// A fresh, empty folder under the temporary folder, with its path ending in
// a backslash.
std::wstring FreshFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + name + L"\\";
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring entry = folder + found.cFileName;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(entry.c_str());  // . and .. refuse
      } else {
        DeleteFileW(entry.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// -1 when the file is not there.
long long FileSize(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(path.c_str()), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Two recordings started in the same second, as two copies of the program
// would start them: the second claim of the same first name gets its _2
// copy. Each claim is an empty file; a deletion removes only its own.
TEST(WinWorkerPlatformTest, ClaimsTakeTheNextFreeCopyAndDeletionsRemoveThem) {
  WinWorkerPlatform platform;
  const std::wstring folder = FreshFolder(L"vantrel_claim_test");
  const std::u16string first = U16(folder) + u"Rec_20240102_030405.mp4";
  OutputFile one(platform);
  OutputFile two(platform);
  ASSERT_EQ(one.Claim(first), HR_OK);
  ASSERT_EQ(two.Claim(first), HR_OK);
  EXPECT_EQ(one.Path(), first);
  EXPECT_EQ(two.Path(), U16(folder) + u"Rec_20240102_030405_2.mp4");
  EXPECT_EQ(FileSize(one.Path()), 0);
  EXPECT_EQ(FileSize(two.Path()), 0);

  two.Discard();
  EXPECT_TRUE(two.Deleted());
  EXPECT_EQ(FileSize(two.Path()), -1);
  EXPECT_EQ(FileSize(one.Path()), 0);
  one.Discard();
  EXPECT_TRUE(one.Deleted());
  RemoveDirectoryW(folder.c_str());
}

// The platform's answers the claim and the deletion tell apart.
TEST(WinWorkerPlatformTest, FileCallsAnswerAsDocumented) {
  WinWorkerPlatform platform;
  const std::wstring folder = FreshFolder(L"vantrel_file_calls_test");
  const std::u16string file = U16(folder) + u"Rec.mp4";
  HResult failure = HR_OK;
  EXPECT_EQ(platform.CreateNewFile(file, failure), FileClaim::Claimed);
  // CREATE_NEW on a name that is there: ERROR_FILE_EXISTS, a file or a folder.
  EXPECT_EQ(platform.CreateNewFile(file, failure), FileClaim::Exists);
  ASSERT_TRUE(CreateDirectoryW((folder + L"Sub.mp4").c_str(), nullptr));
  EXPECT_EQ(platform.CreateNewFile(U16(folder) + u"Sub.mp4", failure), FileClaim::Exists);
  EXPECT_EQ(failure, HR_OK) << "failure is set only for Failed";
  // A folder that is not there: ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(platform.CreateNewFile(U16(folder) + u"none\\Rec.mp4", failure), FileClaim::Failed);
  EXPECT_EQ(failure, static_cast<HResult>(0x80070003u));

  // A handle opened without FILE_SHARE_DELETE keeps the file: the deletion
  // fails while it is open and succeeds once it is closed.
  const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(file.c_str()), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const HResult whileHeld = platform.DeleteOutputFile(file);
  CloseHandle(held);
  EXPECT_EQ(whileHeld, static_cast<HResult>(0x80070020u)) << "ERROR_SHARING_VIOLATION";
  EXPECT_EQ(platform.DeleteOutputFile(file), HR_OK);
  EXPECT_EQ(FileSize(file), -1);
  EXPECT_EQ(platform.DeleteOutputFile(file), static_cast<HResult>(0x80070002u)) << "ERROR_FILE_NOT_FOUND";
  RemoveDirectoryW((folder + L"Sub.mp4").c_str());
  RemoveDirectoryW(folder.c_str());
}

// The empty claimed file is what the writer is given: the sink writer
// "creates a new file named pwszOutputURL" (MFCreateSinkWriterFromURL) over
// it. Wine 8 refuses every .mp4 path (E_INVALIDARG, with or without a file
// there); Wine 10 and Windows open it. Released, the file is deleted, at the
// latest once Media Foundation has shut down.
TEST(WinWorkerPlatformTest, TheSinkWriterOpensTheClaimedEmptyFile) {
  WinWorkerPlatform platform;
  platform.EnterApartment();
  platform.StartMediaFoundation();
  const std::wstring folder = FreshFolder(L"vantrel_claim_writer_test");
  OutputFile output(platform);
  ASSERT_EQ(output.Claim(U16(folder) + u"Rec.mp4"), HR_OK);
  HRESULT opened = E_FAIL;
  {
    Microsoft::WRL::ComPtr<IMFSinkWriter> writer;
    opened = MFCreateSinkWriterFromURL(reinterpret_cast<const wchar_t*>(output.Path().c_str()), nullptr, nullptr,
                                       &writer);
  }
  output.Discard();
  const bool deletedBeforeShutdown = output.Deleted();
  platform.ShutdownMediaFoundation();
  output.RetryDiscard();
  platform.LeaveApartment();
  std::printf("sink writer on the claimed file: 0x%08lX; deleted %s\n", static_cast<unsigned long>(opened),
              deletedBeforeShutdown ? "after the writer's release" : "only after MFShutdown");
  EXPECT_EQ(opened, testing::WineMajorVersion() == 8 ? E_INVALIDARG : S_OK);
  EXPECT_TRUE(output.Deleted());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace vantrel
