// The real main window and its procedure under Wine: the layout at a DPI
// change, and the end of the session while a recording runs.
#include "app/win/main_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/text_table.h"
#include "app/window_layout.h"
#include "control/recording_controller.h"
#include "control/win/win_controller_host.h"

namespace vantrel {
namespace {

std::wstring WindowText(HWND window) {
  wchar_t buffer[256] = {};
  const int length = GetWindowTextW(window, buffer, 256);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0u);
}

// The real window over a real host whose worker is a stand-in: it runs while
// recording is set, then takes 200 ms to "finalize" and only then marks the
// file finalized.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentTextTable(EnglishTexts);
    RegisterMainWindowClass(GetModuleHandleW(nullptr));
    window_ = CreateMainWindow(GetModuleHandleW(nullptr), context_);
    ASSERT_NE(window_, nullptr);
    host_.SetMainWindow(window_);
  }

  void TearDown() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
    }
    DeleteMainWindowFont(context_);
  }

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
  std::vector<std::wstring> created_;  // written by the worker, read after Stop
  WinControllerHost host_{[this](std::u16string path, const RecordingFlags& flags,
                                 FailureReporter&) {
    if (createFiles_) {
      const std::wstring file(path.begin(), path.end());
      const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        created_.push_back(file);
      }
    }
    while (flags.recording.load()) {
      Sleep(5);
    }
    Sleep(200);
    finalized_.store(true);
    return WorkerOutcome::Saved;
  }};
  RecordingController controller_{host_};
  MainWindowContext context_{controller_, host_, {}, nullptr, USER_DEFAULT_SCREEN_DPI, nullptr};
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

TEST_F(MainWindowTest, EndOfSessionFinalizesBeforeTheMessageReturnsForEveryKind) {
  const LPARAM kinds[] = {0, ENDSESSION_LOGOFF, ENDSESSION_CLOSEAPP, ENDSESSION_CRITICAL};
  for (const LPARAM kind : kinds) {
    finalized_.store(false);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(ID_START, BN_CLICKED), 0);
    ASSERT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Recording") << kind;

    EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, kind), TRUE) << kind;
    SendMessageW(window_, WM_ENDSESSION, TRUE, kind);
    EXPECT_TRUE(finalized_.load()) << "WM_ENDSESSION returned before the file was finalized, "
                                   << "lParam " << kind;
    EXPECT_EQ(WindowText(Controls().statusLabel), L"00:00:00  |  Saved") << kind;
    EXPECT_TRUE(IsWindowEnabled(Controls().startButton)) << kind;
    EXPECT_FALSE(IsWindowEnabled(Controls().stopButton)) << kind;
  }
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

}  // namespace
}  // namespace vantrel
