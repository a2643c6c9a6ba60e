// The real main window and its procedure under Wine: the layout at a DPI
// change, the end of the session while a recording runs (an installer's
// close included) and while the worker's failure box is up, the capture
// exclusion, the global keys, their tooltips and the keyboard.
#include "app/win/main_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/text_table.h"
#include "app/win/win_window_shell.h"
#include "app/window_layout.h"
#include "tests/win/wine_version.h"
#include "control/recording_controller.h"
#include "tests/win/message_pump.h"
#include "control/output_file.h"
#include "control/win/win_controller_host.h"
#include "control/win/win_worker_platform.h"

namespace vantrel {
namespace {

std::wstring WindowText(HWND window) {
  wchar_t buffer[256] = {};
  const int length = GetWindowTextW(window, buffer, 256);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

// The real host, passed through, with the shutdown reasons the controller
// asks it for counted (Wine keeps none that could be read back).
class ShutdownReasonCountingHost final : public ControllerHost {
 public:
  explicit ShutdownReasonCountingHost(ControllerHost& real) : real_(real) {}

  LocalTime GetLocalTime() override { return real_.GetLocalTime(); }
  std::int64_t QueryCounter() override { return real_.QueryCounter(); }
  std::u16string GetControlText(ControlId control) override {
    return real_.GetControlText(control);
  }
  void SetControlText(ControlId control, const std::u16string& text) override {
    real_.SetControlText(control, text);
  }
  void EnableWindow(ControlId control, bool enable) override {
    real_.EnableWindow(control, enable);
  }
  void SetTimer() override { real_.SetTimer(); }
  void KillTimer() override { real_.KillTimer(); }
  bool LongPathsEnabled() override { return real_.LongPathsEnabled(); }
  HResult LoadMediaFoundation() override { return real_.LoadMediaFoundation(); }
  bool StartWorker(std::u16string outputPath, const RecordingFlags& flags,
                   FailureReporter& reporter) override {
    return real_.StartWorker(std::move(outputPath), flags, reporter);
  }
  WorkerOutcome JoinWorker() override { return real_.JoinWorker(); }
  void WaitForWorker() override { real_.WaitForWorker(); }
  bool BlockShutdown(const std::u16string& reason) override {
    ++reasons;
    return real_.BlockShutdown(reason);
  }
  void UnblockShutdown() override { real_.UnblockShutdown(); }
  void ShowFailureBox(const std::u16string& text, const std::u16string& caption) override {
    real_.ShowFailureBox(text, caption);
  }
  void PostWorkerFailed() override { real_.PostWorkerFailed(); }

  int reasons = 0;  // BlockShutdown calls (UI thread only)

 private:
  ControllerHost& real_;
};

// The dialog boxes (#32770) owned by owner, whatever thread shows them.
std::vector<HWND> BoxesOwnedBy(HWND owner) {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  EnumWindows(
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wstring(name) == L"#32770" && GetWindow(window, GW_OWNER) == s->owner) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Answers a box as its OK button does, from any thread: the box's own
// message loop takes the posted command and ends the dialog.
void AnswerBoxesOwnedBy(HWND owner) {
  for (const HWND box : BoxesOwnedBy(owner)) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
}

using testing::PumpUntil;

// From a second thread: once limitMs have passed, answers every box owned by
// owner, again every 100 ms until stopped, and notes that it had to. A call
// that waits for such a box then returns (and the test fails on Fired())
// instead of hanging.
class BoxWatchdog {
 public:
  BoxWatchdog(HWND owner, DWORD limitMs)
      : owner_(owner), limitMs_(limitMs), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, &BoxWatchdog::Run, this, 0, nullptr);
  }
  ~BoxWatchdog() {
    SetEvent(stop_);
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    CloseHandle(stop_);
  }
  BoxWatchdog(const BoxWatchdog&) = delete;
  BoxWatchdog& operator=(const BoxWatchdog&) = delete;

  bool Started() const { return thread_ != nullptr; }
  bool Fired() const { return fired_.load(); }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* dog = static_cast<BoxWatchdog*>(self);
    if (WaitForSingleObject(dog->stop_, dog->limitMs_) != WAIT_TIMEOUT) {
      return 0;
    }
    do {
      if (!BoxesOwnedBy(dog->owner_).empty()) {
        dog->fired_.store(true);
        AnswerBoxesOwnedBy(dog->owner_);
      }
    } while (WaitForSingleObject(dog->stop_, 100) == WAIT_TIMEOUT);
    return 0;
  }

  HWND owner_;
  DWORD limitMs_;
  HANDLE stop_;
  HANDLE thread_ = nullptr;
  std::atomic<bool> fired_{false};
};

// The real window over a real host whose worker is a stand-in: it runs while
// recording is set, then takes 200 ms to "finalize" and only then marks the
// file finalized; or, with reportFailure_, reports a set-up failure at once
// (showing the failure box on its own thread, as the worker does) and ends.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentTextTable(EnglishTexts);
    // As the program's manifest makes the whole process.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    RegisterMainWindowClass(GetModuleHandleW(nullptr));
    window_ = CreateMainWindow(GetModuleHandleW(nullptr), context_);
    ASSERT_NE(window_, nullptr);
    host_.SetMainWindow(window_);
  }

  void TearDown() override {
    // A worker still waiting on its failure box after a failed check is let
    // go and joined, so that it never outlives the fixture.
    if (controller_.LeftWorkerRunning() && window_ != nullptr && IsWindow(window_)) {
      PumpUntil(
          [&] {
            AnswerBoxesOwnedBy(window_);
            return !controller_.LeftWorkerRunning();
          },
          10000);
    }
    if (window_ != nullptr && IsWindow(window_)) {
      DestroyWindow(window_);
    }
    DeleteMainWindowFont(context_);
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the window's own
  }

  void Command(int id) { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
  std::wstring Status() const { return WindowText(context_.controls.statusLabel); }

  const ControlHandles& Controls() const { return context_.controls; }

  // The children in the order of creation (the top of the Z order first).
  HWND Child(int index) const {
    HWND child = GetWindow(window_, GW_CHILD);
    for (int i = 0; i < index && child != nullptr; ++i) {
      child = GetWindow(child, GW_HWNDNEXT);
    }
    return child;
  }

  RECT ClientRectOf(HWND control) const {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  int FontHeightOf(HWND control) const {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    return font != nullptr && GetObjectW(font, sizeof description, &description) != 0
               ? static_cast<int>(description.lfHeight)
               : 0;
  }

  void ExpectLaidOutFor(int dpi) {
    RECT client{};
    GetClientRect(window_, &client);
    for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i) {
      const HWND control = Child(i);
      const LayoutRect wanted = ControlRect(LAYOUT_CONTROLS[static_cast<std::size_t>(i)], dpi);
      const RECT shown = ClientRectOf(control);
      EXPECT_EQ(shown.left, wanted.x) << "control " << i << " at " << dpi;
      EXPECT_EQ(shown.top, wanted.y) << "control " << i << " at " << dpi;
      EXPECT_EQ(shown.right - shown.left, wanted.width) << "control " << i << " at " << dpi;
      EXPECT_EQ(shown.bottom - shown.top, wanted.height) << "control " << i << " at " << dpi;
      EXPECT_LE(shown.right, client.right) << "control " << i << " at " << dpi;
      EXPECT_LE(shown.bottom, client.bottom) << "control " << i << " at " << dpi;
      EXPECT_EQ(FontHeightOf(control), FontHeight(dpi)) << "control " << i << " at " << dpi;
    }
  }

  std::atomic<bool> finalized_{false};
  bool createFiles_ = false;          // read by the worker, set before Start
  bool reportFailure_ = false;        // read by the worker, set before Start
  std::vector<std::wstring> created_;  // written by the worker, read after Stop
  WinControllerHost host_{[this](std::u16string path, const RecordingFlags& flags,
                                 FailureReporter& reporter) {
    if (reportFailure_) {
      reporter.ReportFailure(TextId::ErrCaptureScreen, HR_E_NOTIMPL);
      return WorkerOutcome::SetupFailed;
    }
    if (createFiles_) {
      // The worker's own claim of the name, on the real platform port: three
      // Starts in one second get three names.
      WinWorkerPlatform platform;
      OutputFile output(platform);
      if (Succeeded(output.Claim(path))) created_.emplace_back(output.Path().begin(), output.Path().end());
    }
    while (flags.recording.load()) {
      Sleep(5);
    }
    Sleep(200);
    finalized_.store(true);
    return WorkerOutcome::Saved;
  }};
  ShutdownReasonCountingHost counting_{host_};
  RecordingController controller_{counting_};
  MainWindowContext context_{controller_, host_, {}, nullptr, USER_DEFAULT_SCREEN_DPI,
                             nullptr, false, {}, nullptr, nullptr};
  HWND window_ = nullptr;
};

TEST_F(MainWindowTest, DpiChangeMovesToTheSuggestedRectangleAndScalesTheContent) {
  const int startDpi = context_.dpi;
  ExpectLaidOutFor(startDpi);
  for (const int dpi : {192, 120, startDpi}) {
    RECT before{};
    GetWindowRect(window_, &before);
    const HFONT oldFont = context_.font;
    // What the system suggests: the window's rectangle at the new scale.
    RECT suggested{before.left + 10, before.top + 20,
                   before.left + 10 + MulDiv(before.right - before.left, dpi, context_.dpi),
                   before.top + 20 + MulDiv(before.bottom - before.top, dpi, context_.dpi)};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    RECT after{};
    GetWindowRect(window_, &after);
    EXPECT_EQ(after.left, suggested.left) << dpi;
    EXPECT_EQ(after.top, suggested.top) << dpi;
    EXPECT_EQ(after.right, suggested.right) << dpi;
    EXPECT_EQ(after.bottom, suggested.bottom) << dpi;
    ExpectLaidOutFor(dpi);
    // The font the controls used before is gone; the new one is in use.
    EXPECT_EQ(GetObjectType(oldFont), 0u) << dpi;
    EXPECT_NE(context_.font, oldFont) << dpi;
  }
}

// A window that is not per-monitor aware (where the system knows neither
// awareness the manifest names) leaves WM_DPICHANGED to the default: its
// layout and rectangle stay.
TEST_F(MainWindowTest, DpiChangeIsIgnoredByAWindowThatIsNotPerMonitorAware) {
  DestroyWindow(window_);
  DeleteMainWindowFont(context_);
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);
  window_ = CreateMainWindow(GetModuleHandleW(nullptr), context_);
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ASSERT_NE(window_, nullptr);
  host_.SetMainWindow(window_);
  const int dpi = context_.dpi;
  RECT before{};
  GetWindowRect(window_, &before);
  RECT suggested{before.left + 10, before.top + 20, before.left + 900, before.top + 500};
  SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi * 2, dpi * 2),
               reinterpret_cast<LPARAM>(&suggested));
  RECT after{};
  GetWindowRect(window_, &after);
  EXPECT_TRUE(EqualRect(&before, &after) != FALSE);
  EXPECT_EQ(context_.dpi, dpi);
  ExpectLaidOutFor(dpi);
}

TEST_F(MainWindowTest, EndOfSessionFinalizesBeforeTheMessageReturnsForEveryKind) {
  const LPARAM kinds[] = {0, ENDSESSION_LOGOFF, ENDSESSION_CLOSEAPP, ENDSESSION_CRITICAL};
  for (const LPARAM kind : kinds) {
    finalized_.store(false);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_START, BN_CLICKED), 0);
    ASSERT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Recording") << kind;

    if (kind == ENDSESSION_CLOSEAPP) {
      continue;  // closes the window: below
    }
    const int reasonsBefore = counting_.reasons;
    EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, kind), TRUE) << kind;
    EXPECT_EQ(counting_.reasons, reasonsBefore + 1) << "no shutdown reason while saving, " << kind;
    SendMessageW(window_, WM_ENDSESSION, TRUE, kind);
    EXPECT_TRUE(finalized_.load()) << "WM_ENDSESSION returned before the file was finalized, "
                                   << "lParam " << kind;
    EXPECT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Saved") << kind;
    EXPECT_TRUE(IsWindowEnabled(Controls().startButton)) << kind;
    EXPECT_FALSE(IsWindowEnabled(Controls().stopButton)) << kind;
  }
}

// An installer's close: "If wParam is TRUE, the application must shut
// down." The file is saved as at any session end, then the window closes and
// posts the quit message.
TEST_F(MainWindowTest, InstallersCloseSavesThenClosesTheWindow) {
  Command(ID_START);
  ASSERT_EQ(Status(), L"00:00:00  |  Recording");
  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  EXPECT_TRUE(finalized_.load());
  EXPECT_FALSE(IsWindow(window_));
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  EXPECT_FALSE(controller_.LeftWorkerRunning());
}

TEST_F(MainWindowTest, SessionThatDoesNotEndLeavesTheRecordingRunning) {
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_START, BN_CLICKED), 0);
  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(window_, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  Sleep(300);  // longer than finalizing would take
  EXPECT_FALSE(finalized_.load());
  EXPECT_TRUE(controller_.Flags().recording.load());
  EXPECT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Recording");
  EXPECT_TRUE(IsWindowEnabled(Controls().stopButton));

  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_STOP, BN_CLICKED), 0);
  EXPECT_TRUE(finalized_.load());
  EXPECT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Saved");
}

// The worker has shown its failure box, so its recording is over and nothing
// is left to save, when the session ends: no shutdown reason is registered
// and WM_ENDSESSION returns with the box still up. The box runs its own
// message loop on the worker's thread while this (the window's) thread
// keeps delivering its messages; the watchdog answers the box after a time
// limit, so a session end that waits for the box fails instead of hanging.
TEST_F(MainWindowTest, SessionEndWhileTheWorkersFailureBoxIsUpNeitherBlocksNorWaits) {
  reportFailure_ = true;
  BoxWatchdog watchdog(window_, 15000);
  ASSERT_TRUE(watchdog.Started());
  Command(ID_START);
  HWND box = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<HWND> boxes = BoxesOwnedBy(window_);
        box = boxes.empty() ? nullptr : boxes.front();
        return box != nullptr && IsWindowVisible(box);
      },
      10000))
      << "the worker's failure box did not come";
  EXPECT_FALSE(IsWindowEnabled(window_)) << "the box is modal to the window";

  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(counting_.reasons, 0) << "a shutdown reason for a recording that is over";
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_FALSE(watchdog.Fired()) << "WM_ENDSESSION waited until the box was answered";
  EXPECT_TRUE(IsWindow(box)) << "the box went before it was answered";
  EXPECT_TRUE(controller_.LeftWorkerRunning());

  // Answered, the box lets the worker end; the window then shows the failure.
  AnswerBoxesOwnedBy(window_);
  EXPECT_TRUE(PumpUntil([&] { return !controller_.LeftWorkerRunning(); }, 10000));
  EXPECT_FALSE(watchdog.Fired());
  // (The seconds went on while the box was up.)
  EXPECT_EQ(Status().substr(8), L"  |  Failed");
  EXPECT_TRUE(IsWindowEnabled(window_));
}

// A folder with Chinese characters and spaces, as the picker would put it in
// the field: every Start builds a path inside it that the file calls take,
// and no recording overwrites another.
TEST_F(MainWindowTest, ChineseFolderWithSpacesWorksEndToEnd) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"\u5F55\u5236 \u6D4B\u8BD5 folder";  // 录制 测试
  CreateDirectoryW(folder.c_str(), nullptr);
  SetWindowTextW(Controls().folderField, folder.c_str());
  createFiles_ = true;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_START, BN_CLICKED), 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_STOP, BN_CLICKED), 0);
    EXPECT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Saved") << i;
  }
  ASSERT_EQ(created_.size(), 3u) << "the worker could not create its file";
  for (const std::wstring& file : created_) {
    EXPECT_EQ(file.rfind(folder + L"\\Rec_", 0), 0u);
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(file.c_str());
  }
  EXPECT_NE(created_[0], created_[1]);
  EXPECT_NE(created_[1], created_[2]);
  EXPECT_NE(created_[0], created_[2]);
  RemoveDirectoryW(folder.c_str());
}

// SetWindowDisplayAffinity through the window's port: the window asked for
// WDA_EXCLUDEFROMCAPTURE where the system's build knows it, and never holds
// WDA_MONITOR. What the exclusion does to a capture cannot be seen under
// Wine (no desktop duplication); what Wine answers is read and printed.
TEST_F(MainWindowTest, AsksToBeLeftOutOfCapturesAndReadsTheAnswer) {
  WinWindowShell shell(window_);
  const bool knowsExclusion = shell.SystemBuildAtLeast(EXCLUDE_FROM_CAPTURE_BUILD);
  SetLastError(0);
  const bool accepted = shell.SetDisplayAffinity(DisplayAffinity::ExcludeFromCapture);
  const DWORD error = GetLastError();
  DWORD affinity = 0xFFFFFFFFu;
  const bool read = GetWindowDisplayAffinity(window_, &affinity) != FALSE;
  std::printf("Wine %d (0: Windows): build at least %u: %d; "
              "SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) = %d, error %lu; "
              "GetWindowDisplayAffinity = %d, affinity 0x%lX\n",
              testing::WineMajorVersion(), EXCLUDE_FROM_CAPTURE_BUILD, knowsExclusion, accepted,
              error, read, affinity);
  // The window's own call, at creation, got the same answer.
  EXPECT_EQ(context_.excludedFromCapture, knowsExclusion && accepted);
  if (accepted && read) {
    EXPECT_EQ(affinity, static_cast<DWORD>(WDA_EXCLUDEFROMCAPTURE));
  }
  EXPECT_NE(affinity, static_cast<DWORD>(WDA_MONITOR));
}

std::wstring TipText(HWND tips, HWND mainWindow, HWND button) {
  wchar_t text[256] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = mainWindow;
  tool.uId = reinterpret_cast<UINT_PTR>(button);
  tool.lpszText = text;
  SendMessageW(tips, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
  return text;
}

// Each key does what its enabled button does, and nothing while that button
// is disabled; the tooltips tell the keys.
TEST_F(MainWindowTest, GlobalKeysPressTheEnabledButtonsOnly) {
  EXPECT_TRUE(context_.hotKeys.startStop);
  EXPECT_TRUE(context_.hotKeys.pauseResume);
  ASSERT_NE(context_.tips, nullptr);
  const ControlHandles& c = Controls();
  EXPECT_EQ(TipText(context_.tips, window_, c.startButton),
            L"Ctrl+Alt+F9 starts or stops a recording");
  EXPECT_EQ(TipText(context_.tips, window_, c.stopButton),
            L"Ctrl+Alt+F9 starts or stops a recording");
  EXPECT_EQ(TipText(context_.tips, window_, c.pauseButton), L"Ctrl+Alt+F10 pauses or resumes");

  const auto key = [&](int id) { SendMessageW(window_, WM_HOTKEY, id, 0); };
  key(2);  // Pause is disabled in Ready
  EXPECT_EQ(Status(), L"00:00:00  |  Ready");
  key(1);
  EXPECT_EQ(Status(), L"00:00:00  |  Recording");
  key(2);
  EXPECT_EQ(Status(), L"00:00:00  |  Paused");
  EXPECT_EQ(WindowText(c.pauseButton), std::wstring(L"\u25B6 Resume"));
  key(2);
  EXPECT_EQ(Status(), L"00:00:00  |  Recording");
  key(1);
  EXPECT_TRUE(finalized_.load());
  EXPECT_EQ(Status(), L"00:00:00  |  Saved");
  key(7);  // not one of ours
  EXPECT_EQ(Status(), L"00:00:00  |  Saved");
}

// A key that another program holds: the window keeps its buttons (the
// end-to-end run presses Start then), and the tooltip says the key is
// unavailable (in Chinese here).
TEST_F(MainWindowTest, KeyHeldElsewhereLeavesTheButtonsAndSaysSo) {
  DestroyWindow(window_);
  DeleteMainWindowFont(context_);
  // Another holder of Ctrl+Alt+F9: this thread, with no window.
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x0BEE, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_F9));
  SetCurrentTextTable(ChineseTexts);
  window_ = CreateMainWindow(GetModuleHandleW(nullptr), context_);
  ASSERT_NE(window_, nullptr);
  host_.SetMainWindow(window_);
  EXPECT_FALSE(context_.hotKeys.startStop);
  EXPECT_TRUE(context_.hotKeys.pauseResume);
  EXPECT_EQ(TipText(context_.tips, window_, Controls().startButton),
            L"Ctrl+Alt+F9 \u4E0D\u53EF\u7528\uFF1A\u5DF2\u88AB\u5176\u4ED6\u7A0B\u5E8F"
            L"\u5360\u7528");
  EXPECT_TRUE(IsWindowEnabled(Controls().startButton));
  UnregisterHotKey(nullptr, 0x0BEE);
  SetCurrentTextTable(EnglishTexts);
}

// Tab follows the order of creation through the controls with a tab stop,
// skipping disabled ones; Enter presses the focused button (the window
// names it as the dialog manager's default button).
TEST_F(MainWindowTest, TabSkipsDisabledButtonsAndEnterPressesTheFocusedOne) {
  const ControlHandles& c = Controls();
  const auto next = [&](HWND from, bool back) { return GetNextDlgTabItem(window_, from, back); };
  EXPECT_EQ(next(c.folderField, FALSE), c.browseButton);
  EXPECT_EQ(next(c.browseButton, FALSE), c.startButton);
  EXPECT_EQ(next(c.startButton, FALSE), c.folderField);  // Pause and Stop disabled
  EXPECT_EQ(next(c.folderField, TRUE), c.startButton);
  EXPECT_EQ(context_.focus, c.startButton);

  const auto pressEnterOn = [&](HWND button) {
    SetFocus(button);
    MSG enter{button, WM_KEYDOWN, VK_RETURN, 0x001C0001, 0, {}};
    EXPECT_TRUE(HandleDialogKeys(window_, enter));
  };
  pressEnterOn(c.startButton);
  EXPECT_EQ(Status(), L"00:00:00  |  Recording");
  EXPECT_EQ(next(c.folderField, FALSE), c.pauseButton);  // Browse and Start disabled
  EXPECT_EQ(next(c.pauseButton, FALSE), c.stopButton);
  EXPECT_EQ(next(c.stopButton, FALSE), c.folderField);
  pressEnterOn(c.stopButton);
  EXPECT_TRUE(finalized_.load());
  EXPECT_EQ(Status(), L"00:00:00  |  Saved");
}

}  // namespace
}  // namespace vantrel
