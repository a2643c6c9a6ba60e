// The System32-only loader under Wine: Media Foundation comes from System32
// and works through it, a DLL that exists only beside the program is not
// found, and missing pieces answer with the loader's codes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/win/d3d_functions.h"
#include "common/win/mf_functions.h"
#include "common/win/system_library.h"
#include "common/win/winmm_functions.h"

namespace vantrel {
namespace {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

TEST(SystemDlls, MediaFoundationLoadsFromSystem32AndWorks) {
  ASSERT_EQ(system32::LoadMediaFoundation(), S_OK);
  ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
  ASSERT_GE(system32::MFStartup(MF_VERSION, MFSTARTUP_FULL), 0);
  IMFMediaBuffer* buffer = nullptr;
  EXPECT_GE(system32::MFCreateMemoryBuffer(64, &buffer), 0);
  ASSERT_NE(buffer, nullptr);
  buffer->Release();
  IMFSample* sample = nullptr;
  EXPECT_GE(system32::MFCreateSample(&sample), 0);
  ASSERT_NE(sample, nullptr);
  sample->Release();
  EXPECT_GE(system32::MFShutdown(), 0);
  CoUninitialize();

  // The modules in use are the System32 ones.
  wchar_t system[MAX_PATH] = {};
  const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
  for (const wchar_t* name : {L"mfplat.dll", L"mfreadwrite.dll"}) {
    wchar_t loaded[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(name), loaded, MAX_PATH);
    ASSERT_GT(length, systemLength) << name;
    EXPECT_EQ(CompareStringOrdinal(loaded, static_cast<int>(systemLength), system,
                                   static_cast<int>(systemLength), TRUE),
              CSTR_EQUAL)
        << name;
  }
}

TEST(SystemDlls, GraphicsAndTimerEntryPointsAnswer) {
  IDXGIFactory1* factory = nullptr;
  EXPECT_GE(system32::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)), 0);
  ASSERT_NE(factory, nullptr);
  factory->Release();
  EXPECT_EQ(system32::timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(system32::timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
}

// A DLL beside the program, as a planted one would be: the default search
// finds it, the System32-only search does not.
TEST(SystemDlls, ADllBesideTheProgramIsNotLoaded) {
  const std::wstring planted = ExeFolder() + L"planted\\mfplat.dll";
  const std::wstring beside = ExeFolder() + L"vantrel-beside-test.dll";
  ASSERT_TRUE(CopyFileW(planted.c_str(), beside.c_str(), FALSE)) << "build the planted_mfplat target";

  HRESULT error = S_OK;
  EXPECT_EQ(system32::LoadSystemLibrary(L"vantrel-beside-test.dll", error), nullptr);
  EXPECT_EQ(error, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

  const HMODULE found = LoadLibraryW(L"vantrel-beside-test.dll");
  EXPECT_NE(found, nullptr) << "the default search order should have found it";
  if (found != nullptr) {
    FreeLibrary(found);
  }
  DeleteFileW(beside.c_str());
  DeleteFileW((ExeFolder() + L"planted-mfplat-loaded").c_str());
}

TEST(SystemDlls, MissingEntryPointAnswersProcNotFound) {
  HRESULT error = S_OK;
  const HMODULE kernel = system32::LoadSystemLibrary(L"kernel32.dll", error);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(system32::FindEntryPoint(kernel, "VantrelNoSuchFunction", error), nullptr);
  EXPECT_EQ(error, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
}

}  // namespace
}  // namespace vantrel
