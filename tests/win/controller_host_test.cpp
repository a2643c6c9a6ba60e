#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/text_table.h"
#include "control/controller_constants.h"
#include "control/recording_controller.h"
#include "tests/win/message_pump.h"
#include "control/win/win_controller_host.h"

namespace vantrel {
namespace {

constexpr wchar_t TEST_WINDOW_CLASS[] = L"VantrelControllerHostTest";
constexpr wchar_t BOX_CLASS[] = L"#32770";
constexpr wchar_t BOX_CAPTION[] = L"Initialization Failed";
constexpr wchar_t EXPECTED_BOX_TEXT[] =
    L"Failed to capture screen (HDR may be enabled or GPU access restricted).\n"
    L"Error Code: 0x80004001";
// Asked of the window from another thread: answers 1 while the test is
// inside StopRecording, 2 otherwise.
constexpr UINT WM_PROBE = WM_APP + 7;
// The message box's text control.
constexpr int BOX_TEXT_ID = 0xFFFF;

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

std::wstring WindowText(HWND window) {
  wchar_t buffer[512] = {};
  const int length = GetWindowTextW(window, buffer, 512);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

// Polls for the failure box (a top-level dialog of the worker thread).
HWND WaitForFailureBox(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    if (HWND box = FindWindowW(BOX_CLASS, BOX_CAPTION)) {
      return box;
    }
    Sleep(20);
  }
  return nullptr;
}

// Ends the whole run when a step that waits without a time limit (a join)
// does not return: a join that stops delivering messages deadlocks with the
// failure box, and a hung test would tell nobody.
class Watchdog {
 public:
  Watchdog(const char* what, DWORD timeoutMs)
      : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, what, timeoutMs] {
          if (WaitForSingleObject(done_, timeoutMs) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "FATAL: %s did not return within %lu ms\n", what, timeoutMs);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
          }
        }) {}
  ~Watchdog() {
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  HANDLE done_;
  std::thread thread_;
};

void PressOk(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

using testing::PumpUntil;

// A window with the six controls, routed to a real controller over the real
// host, whose worker fails set-up like a recording under Wine does.
class ControllerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentTextTable(EnglishTexts);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &ControllerHostTest::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = TEST_WINDOW_CLASS;
    RegisterClassExW(&windowClass);  // already registered by an earlier test is fine

    window_ =
        CreateWindowExW(0, TEST_WINDOW_CLASS, L"Controller host test", WS_OVERLAPPEDWINDOW, 40, 40,
                        420, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ControlHandles handles;
    handles.mainWindow = window_;
    handles.folderField =
        Child(L"EDIT", L"C:\\nonexistent-folder", ES_READONLY | ES_AUTOHSCROLL, 10, 10, 300, 22);
    handles.browseButton =
        Child(L"BUTTON", Wide(UiText(TextId::BrowseButton)), BS_PUSHBUTTON, 320, 10);
    handles.startButton =
        Child(L"BUTTON", Wide(UiText(TextId::StartButton)), BS_PUSHBUTTON, 10, 40);
    handles.pauseButton =
        Child(L"BUTTON", Wide(UiText(TextId::PauseButton)), BS_PUSHBUTTON | WS_DISABLED, 110, 40);
    handles.stopButton =
        Child(L"BUTTON", Wide(UiText(TextId::StopButton)), BS_PUSHBUTTON | WS_DISABLED, 210, 40);
    handles.statusLabel = Child(L"STATIC", L"", SS_CENTER, 10, 80, 380, 22);
    host_.SetHandles(handles);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    controller_.ShowStatus(TextId::StatusReady);
  }

  void TearDown() override {
    if (window_ == nullptr) {
      return;
    }
    // Should a test have failed with the box still up, answer it so that the
    // close's join can end.
    std::atomic<bool> closed{false};
    std::thread sweeper([&closed] {
      while (!closed.load()) {
        if (HWND box = FindWindowW(BOX_CLASS, BOX_CAPTION)) {
          PressOk(box);
        }
        Sleep(20);
      }
    });
    Watchdog watchdog("closing the test window", 20000);
    DestroyWindow(window_);
    closed.store(true);
    sweeper.join();
    PumpUntil([] { return false; }, 50);  // leftovers for the gone window
  }

  HWND Child(const wchar_t* windowClass, const wchar_t* text, DWORD style, int x, int y,
             int width = 90, int height = 26) {
    return CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                           window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* test = reinterpret_cast<ControllerHostTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (test != nullptr) {
      switch (message) {
        case WM_TIMER:
          test->controller_.OnTimerTick(static_cast<std::uintptr_t>(wParam));
          return 0;
        case WM_WORKER_FAILED:
          test->controller_.OnWorkerFailed();
          test->failureMessages_.fetch_add(1);
          return 0;
        case WM_PROBE:
          return test->insideStop_.load() ? 1 : 2;
        case WM_DESTROY:
          test->controller_.OnDestroy();
          test->window_ = nullptr;
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void ExpectFailedState() {
    const ControlHandles& h = host_.Handles();
    const std::wstring status = WindowText(h.statusLabel);
    EXPECT_EQ(status.rfind(L"00:00:0", 0), 0u);
    EXPECT_EQ(status.substr(8), L"  |  Failed");
    EXPECT_TRUE(IsWindowEnabled(h.startButton));
    EXPECT_TRUE(IsWindowEnabled(h.browseButton));
    EXPECT_FALSE(IsWindowEnabled(h.pauseButton));
    EXPECT_FALSE(IsWindowEnabled(h.stopButton));
    EXPECT_EQ(WindowText(h.pauseButton), Wide(UiText(TextId::PauseButton)));
    EXPECT_FALSE(controller_.Flags().recording.load());
    EXPECT_FALSE(controller_.Flags().paused.load());
  }

  WinControllerHost host_{[](std::u16string, const RecordingFlags&, FailureReporter& reporter) {
    reporter.ReportFailure(TextId::ErrCaptureScreen, HR_E_NOTIMPL);
    return WorkerOutcome::SetupFailed;
  }};
  RecordingController controller_{host_};
  HWND window_ = nullptr;
  std::atomic<int> failureMessages_{0};
  std::atomic<bool> insideStop_{false};
};

TEST_F(ControllerHostTest, SetupFailureShowsTheOwnedBoxThenEndsFailed) {
  controller_.StartRecording();
  const ControlHandles& h = host_.Handles();
  EXPECT_EQ(WindowText(h.statusLabel), L"00:00:00  |  Recording");
  EXPECT_FALSE(IsWindowEnabled(h.startButton));
  EXPECT_TRUE(IsWindowEnabled(h.stopButton));

  HWND boxOwner = nullptr;
  std::wstring boxText;
  bool boxFound = false;
  std::thread user([&] {
    HWND box = WaitForFailureBox(10000);
    if (box == nullptr) {
      return;
    }
    boxFound = true;
    boxOwner = GetWindow(box, GW_OWNER);
    boxText = WindowText(GetDlgItem(box, BOX_TEXT_ID));
    PressOk(box);
  });
  const bool handled = PumpUntil([&] { return failureMessages_.load() > 0; }, 15000);
  user.join();

  ASSERT_TRUE(boxFound) << "no failure box appeared";
  EXPECT_EQ(boxOwner, window_);
  EXPECT_EQ(boxText, EXPECTED_BOX_TEXT);
  ASSERT_TRUE(handled) << "WM_WORKER_FAILED was not handled";
  EXPECT_EQ(failureMessages_.load(), 1);
  ExpectFailedState();
  EXPECT_TRUE(IsWindowEnabled(window_)) << "the box's owner stayed disabled";
}

TEST_F(ControllerHostTest, StopWhileTheBoxIsUpKeepsTheWindowAnsweringAndEndsFailed) {
  controller_.StartRecording();

  std::atomic<bool> boxSeen{false};
  LRESULT probeAnswer = 0;
  bool probeAnswered = false;
  std::thread user([&] {
    HWND box = WaitForFailureBox(10000);
    if (box == nullptr) {
      return;
    }
    boxSeen.store(true);
    // Wait for the test to enter Stop, then ask the window something: only a
    // join that delivers messages can answer while Stop is in progress.
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!insideStop_.load() && GetTickCount64() < deadline) {
      Sleep(10);
    }
    DWORD_PTR answer = 0;
    probeAnswered = SendMessageTimeoutW(window_, WM_PROBE, 0, 0, SMTO_NORMAL, 5000, &answer) != 0;
    probeAnswer = static_cast<LRESULT>(answer);
    PressOk(box);
  });

  ASSERT_TRUE(PumpUntil([&] { return boxSeen.load(); }, 10000)) << "no failure box appeared";
  {
    Watchdog watchdog("StopRecording while the failure box was up", 20000);
    insideStop_.store(true);
    controller_.StopRecording();  // returns only once the worker has ended
    insideStop_.store(false);
  }
  user.join();

  EXPECT_TRUE(probeAnswered) << "the window did not answer during Stop's join";
  EXPECT_EQ(probeAnswer, 1);
  ExpectFailedState();

  // The worker's failure message reaches the window, during the join or
  // after it, and changes nothing.
  EXPECT_TRUE(PumpUntil([&] { return failureMessages_.load() > 0; }, 5000));
  ExpectFailedState();
}

// The system reads LongPathsEnabled once per process, so the host does too:
// the answer is the one of the moment it was made, whatever the policy says
// later. The prefix's policy is put back as it was.
TEST(ControllerHostLongPaths, PolicyIsReadOnceWhenTheHostIsMade) {
  constexpr wchar_t KEY[] = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
  DWORD saved = 0;
  DWORD size = sizeof saved;
  const bool hadValue = RegGetValueW(HKEY_LOCAL_MACHINE, KEY, L"LongPathsEnabled",
                                     RRF_RT_REG_DWORD, nullptr, &saved, &size) == ERROR_SUCCESS;
  const auto set = [&](DWORD value) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, KEY, L"LongPathsEnabled", REG_DWORD, &value,
                           sizeof value) == ERROR_SUCCESS;
  };
  const auto body = [](std::u16string, const RecordingFlags&, FailureReporter&) {
    return WorkerOutcome::Saved;
  };
  for (const DWORD first : {DWORD{1}, DWORD{0}}) {
    ASSERT_TRUE(set(first)) << "the prefix's policy cannot be written";
    WinControllerHost host(body);
    ASSERT_TRUE(set(first == 1 ? 0 : 1));
    EXPECT_EQ(host.LongPathsEnabled(), first == 1) << "policy changed after start: " << first;
    WinControllerHost later(body);
    EXPECT_EQ(later.LongPathsEnabled(), first != 1) << first;
  }
  if (hadValue) {
    set(saved);
  } else {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, KEY, L"LongPathsEnabled");
  }
}

}  // namespace
}  // namespace vantrel
