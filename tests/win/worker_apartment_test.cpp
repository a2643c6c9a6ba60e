// The worker's platform services leave an apartment they could not enter
// alone: CoUninitialize follows only a successful CoInitializeEx.
//   https://learn.microsoft.com/windows/win32/api/combaseapi/nf-combaseapi-couninitialize
#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

#include "control/win/win_worker_platform.h"

namespace vantrel {
namespace {

TEST(WinWorkerPlatformApartment, ARefusedApartmentIsNotLeft) {
  HRESULT entered = E_FAIL;
  HRESULT again = E_FAIL;
  std::thread thread([&] {
    entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      WinWorkerPlatform platform;
      platform.EnterApartment();  // RPC_E_CHANGED_MODE: the thread is single-threaded
      platform.StartMediaFoundation();
      platform.ShutdownMediaFoundation();
      platform.LeaveApartment();
    }
    // The thread's own apartment is still there: entering it again counts
    // once more (S_FALSE) instead of starting afresh (S_OK).
    again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(again)) CoUninitialize();
    if (SUCCEEDED(entered)) CoUninitialize();
  });
  thread.join();
  ASSERT_EQ(entered, S_OK);
  EXPECT_EQ(again, S_FALSE);
}

}  // namespace
}  // namespace vantrel
