#include "tests/e2e/e2e_scenario.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "tests/e2e/e2e_pixels.h"
#include "tests/e2e/e2e_windows.h"

namespace e2e {
namespace {

// Without desktop duplication under Wine every Start that reaches the
// worker's set-up ends in this code.
constexpr wchar_t CAPTURE_CODE[] = L"0x80004001";
// LoadLibraryExW's answer for a DLL the system does not have
// (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)).
constexpr wchar_t MODULE_NOT_FOUND_CODE[] = L"0x8007007E";
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
constexpr wchar_t PATH_TOO_LONG_CODE[] = L"0x800700CE";

constexpr int ID_PATH_EDIT = 101;
constexpr int ID_BROWSE = 102;
constexpr int ID_START = 103;
constexpr int ID_STOP = 105;
// Held by the driver itself in the hotkey-taken run, as another program would.
constexpr int DRIVER_HOT_KEY = 0x0BEE;
constexpr UINT_PTR TIMER_TICK = 201;

constexpr DWORD MAIN_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD MAIN_EX_STYLE = WS_EX_TOPMOST;

constexpr DWORD FIND_WINDOW_MS = 30000;
constexpr DWORD FAILURE_BOX_MS = 30000;
constexpr DWORD STATE_CHANGE_MS = 10000;
constexpr DWORD PROCESS_EXIT_MS = 10000;

constexpr wchar_t PLANTED_MARKER[] = L"planted-mfplat-loaded";
constexpr wchar_t FILE_SYSTEM_KEY[] = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";

// The design at 96 DPI, written out independently of the recorder.
struct ControlSpec {
  const wchar_t* className;
  std::wstring text;
  LONG_PTR style;
  int x, y, width, height;
  int id;
  const char* name;
};

std::string Dpi(int dpi) { return std::to_string(dpi) + " DPI"; }

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The LongPathsEnabled policy of the prefix: on, off, or absent (the default).
void SetLongPaths(int value) {
  if (value < 0) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FILE_SYSTEM_KEY, L"LongPathsEnabled");
    return;
  }
  const DWORD data = static_cast<DWORD>(value);
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, FILE_SYSTEM_KEY, L"LongPathsEnabled", REG_DWORD, &data,
                  sizeof data);
}

// Deletes a folder with everything in it (any length of path).
void RemoveTree(const std::wstring& folder) {
  const std::wstring extended = L"\\\\?\\" + folder;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((extended + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(folder + L"\\" + name);
      } else {
        DeleteFileW((extended + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(extended.c_str());
}

// A folder below base whose path is exactly length characters long, made of
// components with Chinese characters and spaces; created (through the
// extended-length form, which takes any length) with every parent.
std::wstring MakeFolderOfLength(const std::wstring& base, std::size_t length) {
  std::wstring path = base;
  const std::wstring part = L"\\\u957F\u8DEF\u5F84 long folder ";  // 长路径
  while (path.size() < length) {
    std::wstring component = part;
    std::size_t room = length - path.size();
    if (room > 120) {
      room = 100;  // leave at least 20 for the next component
    }
    while (component.size() < room) {
      component += static_cast<wchar_t>(L'a' + component.size() % 26);
    }
    component.resize(room);
    if (component.back() == L' ') {
      component.back() = L'x';
    }
    path += component;
    CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  }
  return path;
}

}  // namespace

void Scenario::Run(const std::wstring& exePath) {
  if (options_.run == RunKind::PlantedDll) {
    // The control: from the folder the DLL was planted in, a load by name in
    // the default search order does pick it up (Wine is told to prefer
    // native DLLs, as Windows would), and its marker shows that.
    const std::wstring marker = FolderOf(exePath) + PLANTED_MARKER;
    DeleteFileW(marker.c_str());
    const HMODULE planted = LoadLibraryW(L"mfplat.dll");
    report_.Check(planted != nullptr && Exists(marker),
                  "control: the default search from that folder loads the planted mfplat.dll");
    if (planted != nullptr) {
      FreeLibrary(planted);
    }
    DeleteFileW(marker.c_str());
  }
  // The recorder reads the long-path policy once, at its start.
  if (options_.run == RunKind::Paths || options_.run == RunKind::LongPaths) {
    SetLongPaths(options_.run == RunKind::LongPaths ? 1 : 0);
  }
  bool driverHoldsKey = false;
  if (options_.run == RunKind::HotKeyTaken) {
    driverHoldsKey = report_.Check(
        RegisterHotKey(nullptr, DRIVER_HOT_KEY, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_F9) != 0,
        "the driver holds Ctrl+Alt+F9 before the recorder starts");
  }
  if (!Launch(exePath)) {
    return;
  }
  CheckMainWindow();
  const bool controls = CheckControls();
  switch (options_.run) {
    case RunKind::Full:
      if (controls) {
        CheckIcon();
        CheckCaptionButtons();
        CheckFonts();
        CheckSigns();
        CheckReadyState();
        CheckBrowseCancel();
        CheckStartAndFailureBox();
        CheckStopWhileBoxIsUp();
        CheckCloseWhileBoxIsUp();
      }
      break;
    case RunKind::Layout:
      if (controls) {
        CheckCaptionButtons();
        CheckFonts();
        CheckSigns();
        RECT area{};
        GetWindowRect(w_.main, &area);
        Shot("window-" + options_.language + "-" + std::to_string(options_.dpi) + "dpi", area);
      }
      CheckClose();
      break;
    case RunKind::Paths:
    case RunKind::LongPaths:
      if (controls) {
        CheckPaths(options_.run == RunKind::LongPaths);
      }
      CheckClose();
      SetLongPaths(-1);
      break;
    case RunKind::Keys:
      if (controls) {
        CheckKeyboard();
        CheckHotKeys();
      }
      CheckClose();
      break;
    case RunKind::HotKeyTaken:
      if (controls) {
        CheckHotKeyTaken();
      }
      CheckClose();
      break;
    case RunKind::NoMediaFoundation:
      if (controls) {
        CheckMediaFoundationMissing();
      }
      CheckClose();
      break;
    case RunKind::PlantedDll:
      if (controls) {
        CheckPlantedDllIgnored(exePath);
      }
      CheckClose();
      break;
  }
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    report_.Note("recorder still running after the checks; ending it");
    TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, 5000);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
  if (driverHoldsKey) {
    UnregisterHotKey(nullptr, DRIVER_HOT_KEY);
  }
  if (other_ != nullptr) {
    DestroyWindow(other_);
  }
}

bool Scenario::Launch(const std::wstring& exePath) {
  std::wstring commandLine = L"\"" + exePath + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!report_.Check(CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &process_) != 0,
                     "Vantrel.exe starts")) {
    return false;
  }
  WaitForInputIdle(process_.hProcess, FIND_WINDOW_MS);
  const bool found = WaitUntil(
      [&] { return (w_.main = FindMainWindow(process_.dwProcessId)) != nullptr; }, FIND_WINDOW_MS);
  if (!report_.Check(found, "main window appears")) {
    TerminateProcess(process_.hProcess, 99);
    return false;
  }
  wchar_t videos[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, videos);
  videos_ = videos;
  return true;
}

void Scenario::CheckMainWindow() {
  const HWND main = w_.main;
  report_.Equal(ClassOf(main), L"VantrelClass", "window class");
  report_.Equal(ReadText(main), texts_.title, "window title");
  report_.Check((ExStyleOf(main) & WS_EX_TOPMOST) != 0, "window is always on top");
  // The platform adds WS_CLIPSIBLINGS to every top-level window; WS_VISIBLE
  // comes from showing it.
  const LONG_PTR style = StyleOf(main);
  report_.Check((style & WS_VISIBLE) != 0, "window is shown");
  report_.EqualHex(static_cast<unsigned long long>(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS)),
                   0x00CA0000, "window style: caption, system menu, minimize box only");

  // The prefix runs at the scale asked for, and the recorder, being per
  // monitor DPI aware, sees it too (an unaware one would see 96).
  report_.Equal(static_cast<long long>(GetDpiForSystem()), options_.dpi,
                "the prefix runs at " + Dpi(options_.dpi));
  report_.Equal(static_cast<long long>(GetDpiForWindow(main)), options_.dpi,
                "the recorder's window is at " + Dpi(options_.dpi));
  // Wine 8 keeps no version in a window's awareness: per monitor is what
  // it can tell (an unaware window answers 0, a system-aware one 1).
  const DPI_AWARENESS awareness =
      GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(main));
  report_.Equal(static_cast<long long>(awareness), DPI_AWARENESS_PER_MONITOR_AWARE,
                "the recorder's window is per-monitor DPI aware");

  // Outside: 400 x 180 at 96 DPI; at any scale the client area that leaves
  // at 96 DPI, scaled, with the caption and borders of that scale.
  RECT frame96{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame96, MAIN_STYLE, FALSE, MAIN_EX_STYLE, 96);
  const int clientWidth = Scaled(400 - (frame96.right - frame96.left));
  const int clientHeight = Scaled(180 - (frame96.bottom - frame96.top));
  RECT wanted{0, 0, clientWidth, clientHeight};
  AdjustWindowRectExForDpi(&wanted, MAIN_STYLE, FALSE, MAIN_EX_STYLE,
                           static_cast<UINT>(options_.dpi));
  RECT outer{};
  GetWindowRect(main, &outer);
  RECT client{};
  GetClientRect(main, &client);
  const auto withinPixel = [](int a, int b) { return std::abs(a - b) <= 1; };
  const std::string got = "got " + std::to_string(WidthOf(outer)) + "x" +
                          std::to_string(HeightOf(outer)) + " outside, " +
                          std::to_string(WidthOf(client)) + "x" + std::to_string(HeightOf(client)) +
                          " inside; wanted " + std::to_string(WidthOf(wanted)) + "x" +
                          std::to_string(HeightOf(wanted)) + ", " + std::to_string(clientWidth) +
                          "x" + std::to_string(clientHeight);
  report_.Check(withinPixel(WidthOf(outer), WidthOf(wanted)) && withinPixel(HeightOf(outer), HeightOf(wanted)),
                "outer size at " + Dpi(options_.dpi), got);
  report_.Check(withinPixel(WidthOf(client), clientWidth) && withinPixel(HeightOf(client), clientHeight),
                "client size at " + Dpi(options_.dpi), got);
  if (options_.dpi == 96) {
    report_.Equal(WidthOf(outer), 400, "outer width at 96 DPI");
    report_.Equal(HeightOf(outer), 180, "outer height at 96 DPI");
  }
}

bool Scenario::CheckControls() {
  const std::vector<ControlSpec> expected = {
      {L"Static", texts_.saveTo, 0x50000000, 15, 18, 60, 24, 0, "label"},
      // WS_TABSTOP (0x00010000) on the field and the four buttons.
      {L"Edit", videos_, 0x50810800, 78, 15, 212, 26, ID_PATH_EDIT, "folder field"},
      {L"Button", texts_.browse, 0x50010000, 296, 15, 72, 26, ID_BROWSE, "Browse"},
      {L"Static", L"00:00:00  |  " + texts_.ready, 0x50000001, 15, 55, 353, 28, 0, "status line"},
      {L"Button", texts_.start, 0x50010000, 15, 95, 110, 34, ID_START, "Start"},
      {L"Button", texts_.pause, 0x58010000, 136, 95, 110, 34, 104, "Pause/Resume"},
      {L"Button", texts_.stop, 0x58010000, 258, 95, 110, 34, ID_STOP, "Stop"},
  };
  const std::vector<HWND> children = ChildrenOf(w_.main);
  if (!report_.Equal(static_cast<long long>(children.size()), 7, "seven controls")) {
    return false;
  }
  RECT client{};
  GetClientRect(w_.main, &client);
  for (size_t i = 0; i < expected.size(); ++i) {
    const ControlSpec& spec = expected[i];
    const HWND control = children[i];
    const std::string name = std::string(spec.name) + " (created #" + std::to_string(i + 1) + ")";
    report_.Check(_wcsicmp(ClassOf(control).c_str(), spec.className) == 0, name + " class",
                  "got " + Utf8(ClassOf(control)));
    report_.Equal(ReadText(control), spec.text, name + " text");
    // An edit control keeps WS_BORDER to itself and draws the border in its
    // client area (checked on the screen below).
    const LONG_PTR style = spec.id == ID_PATH_EDIT ? StyleOf(control) | WS_BORDER : StyleOf(control);
    report_.EqualHex(static_cast<unsigned long long>(style),
                     static_cast<unsigned long long>(spec.style), name + " style");
    report_.Equal(ExStyleOf(control), 0, name + " extended style");
    // The 96-DPI design scaled, within a pixel.
    const RECT r = RectIn(control, w_.main);
    const auto withinPixel = [](int a, int b) { return std::abs(a - b) <= 1; };
    report_.Check(withinPixel(r.left, Scaled(spec.x)) && withinPixel(r.top, Scaled(spec.y)) &&
                      withinPixel(WidthOf(r), Scaled(spec.width)) &&
                      withinPixel(HeightOf(r), Scaled(spec.height)),
                  name + " position and size at " + Dpi(options_.dpi),
                  "got " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                      std::to_string(WidthOf(r)) + "x" + std::to_string(HeightOf(r)) +
                      ", wanted " + std::to_string(Scaled(spec.x)) + "," +
                      std::to_string(Scaled(spec.y)) + " " + std::to_string(Scaled(spec.width)) +
                      "x" + std::to_string(Scaled(spec.height)));
    report_.Check(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom,
                  name + " lies inside the client area");
    report_.Equal(GetDlgCtrlID(control), spec.id, name + " identifier");
  }
  w_.label = children[0];
  w_.folder = children[1];
  w_.browse = children[2];
  w_.status = children[3];
  w_.start = children[4];
  w_.pause = children[5];
  w_.stop = children[6];

  // A thin one-pixel border and no sunken client edge around the field.
  report_.Check(HasThinFrame(w_.folder), "folder field shows a thin border only");
  report_.Check(!videos_.empty(), "the prefix has a Videos folder to show");
  return true;
}

HFONT Scenario::CreateScaledFont(int weight) const {
  return CreateFontW(Scaled(18), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// The font handle of another process's control cannot be asked for here, so
// the font is checked by what the screen shows: the box around each control's
// text must match the same text drawn with "Segoe UI" at the scaled height
// 18, normal weight (through the same font mapper), and must tell apart the
// default GUI font, which the controls would use without WM_SETFONT. The text
// must also fit inside its control.
void Scenario::CheckFonts() {
  const HFONT expected = CreateScaledFont(FW_NORMAL);
  const HFONT fallback = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const HFONT bold = CreateScaledFont(FW_BOLD);
  struct Sample {
    HWND control;
    int inset;  // leaves out a button's or the field's own frame (and
                // Start's focus rectangle, drawn just inside its frame)
    const char* name;
  };
  const Sample samples[] = {{w_.label, 0, "label"},        {w_.folder, 2, "folder field"},
                            {w_.browse, 3, "Browse"},      {w_.status, 0, "status line"},
                            {w_.start, 5, "Start"},        {w_.pause, 3, "Pause/Resume"},
                            {w_.stop, 3, "Stop"}};
  constexpr int TOLERANCE = 2;  // anti-aliased edges on other colours
  const auto alike = [](const InkBox& a, const InkBox& b) {
    return std::abs(a.width - b.width) <= TOLERANCE && std::abs(a.height - b.height) <= TOLERANCE;
  };
  const std::string size = "Segoe UI " + std::to_string(Scaled(18));
  for (const Sample& sample : samples) {
    const std::wstring text = ReadText(sample.control);
    const InkBox shown = ScreenInk(sample.control, sample.inset);
    const InkBox wanted = RenderedInk(text, expected);
    const InkBox plain = RenderedInk(text, fallback);
    const InkBox heavy = RenderedInk(text, bold);
    const std::string detail = "shown " + std::to_string(shown.width) + "x" +
                               std::to_string(shown.height) + ", " + size + " " +
                               std::to_string(wanted.width) + "x" + std::to_string(wanted.height) +
                               ", default font " + std::to_string(plain.width) + "x" +
                               std::to_string(plain.height) + ", bold " +
                               std::to_string(heavy.width) + "x" + std::to_string(heavy.height);
    report_.Check(alike(shown, wanted) && !alike(shown, plain),
                  std::string(sample.name) + " draws with " + size, detail);
    RECT inside{};
    GetClientRect(sample.control, &inside);
    report_.Check(wanted.width <= WidthOf(inside) - 2 * sample.inset &&
                      wanted.height <= HeightOf(inside) - 2 * sample.inset,
                  std::string(sample.name) + " text fits the control",
                  "text " + std::to_string(wanted.width) + "x" + std::to_string(wanted.height) +
                      ", room " + std::to_string(WidthOf(inside) - 2 * sample.inset) + "x" +
                      std::to_string(HeightOf(inside) - 2 * sample.inset));
  }
  DeleteObject(expected);
  DeleteObject(bold);
}

// The play, pause and stop signs of the buttons draw as glyphs, not as the
// box of a missing character, with the font the buttons use.
void Scenario::CheckSigns() {
  const HFONT font = CreateScaledFont(FW_NORMAL);
  const std::pair<wchar_t, const char*> signs[] = {
      {L'\u25B6', "play sign U+25B6"}, {L'\u23F8', "pause sign U+23F8"}, {L'\u23F9', "stop sign U+23F9"}};
  for (const auto& [sign, name] : signs) {
    std::string detail;
    report_.Check(DrawnAsGlyph(sign, font, detail), std::string(name) + " draws as a glyph", detail);
  }
  DeleteObject(font);
}

void Scenario::CheckReadyState() {
  report_.Equal(ReadText(w_.folder), videos_, "folder field shows the Videos folder");
  report_.Equal(ReadText(w_.status), L"00:00:00  |  " + texts_.ready, "status line at start");
  CheckButtons(false, "at start");

  // Read-only: typing into the field changes nothing.
  SendWithin(w_.folder, WM_CHAR, L'x', 0);
  report_.Equal(ReadText(w_.folder), videos_, "folder field takes no typing");

  // A timer that is not the recorder's own changes nothing.
  for (int i = 0; i < 3; ++i) {
    SendWithin(w_.main, WM_TIMER, TIMER_TICK + 1, 0);
  }
  report_.Equal(ReadText(w_.status), L"00:00:00  |  " + texts_.ready,
                "a foreign timer leaves the Ready status alone");

  RECT area{};
  GetWindowRect(w_.main, &area);
  Shot("window-" + options_.language, area);
}

void Scenario::CheckBrowseCancel() {
  const std::wstring before = ReadText(w_.folder);
  Click(w_.browse);
  HWND picker = nullptr;
  const bool shown = WaitUntil(
      [&] { return (picker = FindDialog(process_.dwProcessId)) != nullptr; }, STATE_CHANGE_MS);
  if (!report_.Check(shown, "Browse opens the folder picker")) {
    return;
  }
  report_.Check(GetWindow(picker, GW_OWNER) == w_.main, "picker is owned by the main window");
  bool titled = false;
  for (const HWND child : DescendantsOf(picker)) {
    titled = titled || ReadText(child) == texts_.browseTitle;
  }
  report_.Check(titled, "picker shows \"" + Utf8(texts_.browseTitle) + "\"");
  report_.Check(Answers(w_.main), "main window answers while the picker is up");
  report_.Check(PressDialogButton(picker, IDCANCEL), "picker has a Cancel button");
  report_.Check(WaitUntil([&] { return !IsWindow(picker); }, STATE_CHANGE_MS),
                "Cancel closes the picker");
  report_.Equal(ReadText(w_.folder), before, "cancelling leaves the folder field");
  report_.Check(IsWindowEnabled(w_.browse) != FALSE, "Browse is enabled again");
}

void Scenario::CheckStartAndFailureBox() {
  Click(w_.start);
  if (!WaitForWord(texts_.recording, "Start shows the recording status")) {
    return;
  }
  CheckButtons(true, "while recording");

  const HWND box = WaitForFailureBox("Start under Wine ends in the failure box");
  if (box == nullptr) {
    return;
  }
  CheckBoxContents(box, texts_.errCaptureScreen, CAPTURE_CODE);
  CheckButtons(true, "while the failure box is up");

  RECT boxArea{};
  RECT mainArea{};
  GetWindowRect(box, &boxArea);
  GetWindowRect(w_.main, &mainArea);
  RECT both{};
  UnionRect(&both, &boxArea, &mainArea);
  Shot("failure-box-" + options_.language, both);
  Shot("failure-box-only-" + options_.language, boxArea);

  const int first = StatusSeconds();
  report_.Check(WaitUntil([&] { return StatusSeconds() > first; }, 5000),
                "status keeps counting while the box is up");
  std::wstring word;
  int seconds = 0;
  ParseStatus(ReadText(w_.status), seconds, word);
  report_.Equal(word, texts_.recording, "state word while the box is up");

  // The recorder counts only its own timer: ten foreign ticks add nothing
  // (at most one real tick may fall in between), ten of its own add ten.
  const int beforeForeign = StatusSeconds();
  for (int i = 0; i < 10; ++i) {
    SendWithin(w_.main, WM_TIMER, TIMER_TICK + 1, 0);
  }
  const int afterForeign = StatusSeconds();
  report_.Check(afterForeign - beforeForeign <= 2, "a foreign timer changes nothing",
                std::to_string(beforeForeign) + " -> " + std::to_string(afterForeign));
  for (int i = 0; i < 10; ++i) {
    SendWithin(w_.main, WM_TIMER, TIMER_TICK, 0);
  }
  const int afterOwn = StatusSeconds();
  report_.Check(afterOwn - afterForeign >= 10, "each tick of the recorder's timer counts a second",
                std::to_string(afterForeign) + " -> " + std::to_string(afterOwn));

  if (!DismissBox(box, "OK dismisses the failure box")) {
    return;
  }
  if (WaitForWord(texts_.failed, "after OK the status shows the failed word")) {
    report_.Check(StatusSeconds() >= afterOwn, "the failed status keeps the counted seconds",
                  "shows " + std::to_string(StatusSeconds()) + ", counted " +
                      std::to_string(afterOwn));
  }
  CheckButtons(false, "after the failure");
}

void Scenario::CheckStopWhileBoxIsUp() {
  // The notification code in the high word does not matter.
  PostMessageW(w_.main, WM_COMMAND, MAKEWPARAM(ID_START, EN_CHANGE), 0);
  if (!WaitForWord(texts_.recording, "WM_COMMAND 103 with a notification code starts")) {
    return;
  }
  report_.Check(StatusSeconds() <= 1, "a new recording counts from 00:00:00",
                Utf8(ReadText(w_.status)));
  const HWND box = WaitForFailureBox("the second Start ends in the failure box");
  if (box == nullptr) {
    return;
  }
  PostMessageW(w_.main, WM_COMMAND, MAKEWPARAM(ID_STOP, BN_CLICKED),
               reinterpret_cast<LPARAM>(w_.stop));
  Sleep(500);
  report_.Check(Answers(w_.main) && Answers(w_.status),
                "window answers after a Stop while the box is up");
  report_.Check(IsWindow(box) && IsWindowVisible(box), "failure box stays up during the Stop");
  if (!DismissBox(box, "box can be dismissed during the Stop")) {
    return;
  }
  WaitForWord(texts_.failed, "the Stop ends in the failed state");
  CheckButtons(false, "after the Stop");
}

void Scenario::CheckCloseWhileBoxIsUp() {
  Click(w_.start);
  const HWND box = WaitForFailureBox("the third Start ends in the failure box");
  if (box == nullptr) {
    return;
  }
  PostMessageW(w_.main, WM_CLOSE, 0, 0);
  Sleep(500);
  report_.Check(Answers(w_.main), "window answers after a close while the box is up");
  report_.Check(WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT,
                "the process waits for the box");
  if (!DismissBox(box, "box can be dismissed during the close")) {
    return;
  }
  const bool ended = WaitForSingleObject(process_.hProcess, PROCESS_EXIT_MS) == WAIT_OBJECT_0;
  if (report_.Check(ended, "the process ends once the box is dismissed")) {
    DWORD code = 1;
    GetExitCodeProcess(process_.hProcess, &code);
    report_.Equal(code, 0, "exit code");
  }
}

// Run with Media Foundation disabled in the prefix (as on a Windows N edition
// without the Media Feature Pack): the window opened (checked above), and
// Start says what is missing.
void Scenario::CheckMediaFoundationMissing() {
  StartEndsInBox(texts_.errMediaFoundation, MODULE_NOT_FOUND_CODE,
                 "Start without Media Foundation explains what is missing",
                 "failure-box-media-foundation-" + options_.language);
  CheckButtons(false, "after the Media Foundation box");
}

// Run from a folder that also holds a planted mfplat.dll: Start reaches the
// worker's set-up (so Media Foundation was loaded, from System32), and the
// planted DLL's marker never appears.
void Scenario::CheckPlantedDllIgnored(const std::wstring& exePath) {
  const std::wstring marker = FolderOf(exePath) + PLANTED_MARKER;
  StartEndsInBox(texts_.errCaptureScreen, CAPTURE_CODE,
                 "Start loads Media Foundation and goes on to set-up");
  report_.Check(!Exists(marker), "the planted mfplat.dll beside Vantrel.exe was never loaded");
}

// Folders as users have them, picked through the folder picker. They are
// made on the prefix's own drive (its Videos folder is the Unix home) and
// removed afterwards. The recorder read the long-path policy when it
// started (longPaths): a change of the policy while it runs changes nothing,
// as on Windows, where the system reads it once per process.
void Scenario::CheckPaths(bool longPaths) {
  const std::wstring base = L"C:\\Vantrel e2e";
  RemoveTree(base);
  CreateDirectoryW(base.c_str(), nullptr);
  // The other way round from the start: the recorder must not see it.
  SetLongPaths(longPaths ? 0 : 1);
  const std::string policy = longPaths ? "with long paths on at start" : "with long paths off at start";

  // Chinese characters and spaces.
  const std::wstring chinese = base + L"\\\u5F55\u5236 \u6D4B\u8BD5 folder";  // 录制 测试
  report_.Check(CreateDirectoryW(chinese.c_str(), nullptr) != FALSE,
                "a folder with Chinese characters and spaces can be made");
  if (PickFolder(chinese, "a folder with Chinese characters and spaces")) {
    StartEndsInBox(texts_.errCaptureScreen, CAPTURE_CODE,
                   "Start with that folder builds its path and goes on to set-up");
  }

  // Near 260: the folder leaves the path (folder + 24) 264 characters long.
  // Over 260: the folder itself is longer than MAX_PATH (its free space is
  // asked for in the extended-length form).
  const std::pair<std::size_t, const char*> folders[] = {{240, "264"}, {270, "294"}};
  for (const auto& [length, pathLength] : folders) {
    const std::wstring folder = MakeFolderOfLength(base, length);
    const std::string what = "a folder " + std::to_string(length) + " characters long";
    if (!PickFolder(folder, what)) {
      continue;
    }
    if (longPaths) {
      StartEndsInBox(texts_.errCaptureScreen, CAPTURE_CODE,
                     policy + ", Start takes the " + pathLength + "-character path");
    } else {
      StartEndsInBox(texts_.errPathTooLong, PATH_TOO_LONG_CODE,
                     policy + ", Start says the " + pathLength + "-character path is too long");
    }
  }
  RemoveTree(base);
}

bool Scenario::PickFolder(const std::wstring& folder, const std::string& what) {
  Click(w_.browse);
  HWND picker = nullptr;
  if (!report_.Check(WaitUntil([&] { return (picker = FindDialog(process_.dwProcessId)) != nullptr; },
                               STATE_CHANGE_MS),
                     "Browse opens the picker for " + what)) {
    return false;
  }
  constexpr UINT SET_SELECTION = WM_USER + 103;  // BFFM_SETSELECTIONW: wParam TRUE, a path
  const bool selected =
      SendWithRemoteString(process_.hProcess, picker, SET_SELECTION, TRUE, folder);
  Sleep(300);  // the tree expands to the selection
  const bool pressed = PressDialogButton(picker, IDOK);
  const bool closed = WaitUntil([&] { return !IsWindow(picker); }, STATE_CHANGE_MS);
  if (!closed) {
    PressDialogButton(picker, IDCANCEL);
    WaitUntil([&] { return !IsWindow(picker); }, STATE_CHANGE_MS);
  }
  if (!report_.Check(selected && pressed && closed, "the picker opens and closes for " + what)) {
    return false;
  }
  if (ReadText(w_.folder) != folder) {
    // Wine's picker finds a path's item by comparing item lists, which fails
    // for some names (Chinese characters, components of 100 characters) and
    // then selects a parent or nothing. What a successful pick does is set
    // the field's text, so that is done here instead.
    report_.Note("Wine's picker did not select " + what + "; the field is set as a pick would");
    SendWithin(w_.folder, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  }
  return report_.Equal(ReadText(w_.folder), folder, "the field shows " + what + " whole");
}

bool Scenario::StartEndsInBox(const std::wstring& message, const wchar_t* code,
                              const std::string& what, const std::string& shot) {
  Click(w_.start);
  const HWND box = WaitForFailureBox(what);
  if (box == nullptr) {
    return false;
  }
  CheckBoxContents(box, message, code);
  if (message != texts_.errCaptureScreen) {
    // Refused before any recording: Failed already while the box is up.
    report_.Equal(ReadText(w_.status), L"00:00:00  |  " + texts_.failed,
                  "status shows Failed with the box: " + what);
  }
  if (!shot.empty()) {
    RECT boxArea{};
    RECT mainArea{};
    GetWindowRect(box, &boxArea);
    GetWindowRect(w_.main, &mainArea);
    RECT both{};
    UnionRect(&both, &boxArea, &mainArea);
    Shot(shot, both);
    Shot(shot + "-only", boxArea);
  }
  if (!DismissBox(box, "OK dismisses the box: " + what)) {
    return false;
  }
  return WaitForWord(texts_.failed, "after OK the status shows Failed: " + what);
}

void Scenario::CheckClose() {
  PostMessageW(w_.main, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process_.hProcess, PROCESS_EXIT_MS) == WAIT_OBJECT_0;
  if (report_.Check(ended, "closing the window ends the process")) {
    DWORD code = 1;
    GetExitCodeProcess(process_.hProcess, &code);
    report_.Equal(code, 0, "exit code");
  }
}

HWND Scenario::WaitForFailureBox(const std::string& what) {
  HWND box = nullptr;
  WaitUntil([&] { return (box = FindDialog(process_.dwProcessId)) != nullptr; }, FAILURE_BOX_MS);
  report_.Check(box != nullptr, what);
  return box;
}

bool Scenario::WaitForWord(const std::wstring& word, const std::string& what) {
  std::wstring shown;
  const bool reached = WaitUntil(
      [&] {
        int seconds = 0;
        return ParseStatus(ReadText(w_.status), seconds, shown) && shown == word;
      },
      STATE_CHANGE_MS);
  return report_.Check(reached, what, "status \"" + Utf8(ReadText(w_.status)) + "\"");
}

void Scenario::CheckButtons(bool recording, const std::string& when) {
  const bool ready = !recording;
  const bool ok = (IsWindowEnabled(w_.start) != FALSE) == ready &&
                  (IsWindowEnabled(w_.browse) != FALSE) == ready &&
                  (IsWindowEnabled(w_.pause) != FALSE) == recording &&
                  (IsWindowEnabled(w_.stop) != FALSE) == recording;
  report_.Check(ok, std::string(recording ? "Pause and Stop enabled, Start and Browse disabled "
                                          : "Start and Browse enabled, Pause and Stop disabled ") +
                        when);
  report_.Equal(ReadText(w_.pause), texts_.pause, "Pause caption " + when);
}

void Scenario::CheckBoxContents(HWND box, const std::wstring& message, const wchar_t* code) {
  report_.Check(GetWindow(box, GW_OWNER) == w_.main, "failure box is owned by the main window");
  report_.Check(IsWindowEnabled(w_.main) == FALSE, "main window takes no input while the box is up");
  report_.Equal(ReadText(box), texts_.errorTitle, "failure box title");
  const std::wstring wanted = message + L"\n" + texts_.errorCodeLabel + L": " + code;
  std::wstring shown;
  for (const HWND child : DescendantsOf(box)) {
    const std::wstring text = ReadText(child);
    if (text.find(L'\n') != std::wstring::npos) {
      shown = text;
    }
  }
  report_.Equal(shown, wanted, "failure box message and code");
}

bool Scenario::DismissBox(HWND box, const std::string& what) {
  int okId = -1;
  for (const HWND child : DescendantsOf(box)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child)) {
      okId = GetDlgCtrlID(child);
      break;
    }
  }
  const bool pressed = okId >= 0 && PressDialogButton(box, okId);
  return report_.Check(pressed && WaitUntil([&] { return !IsWindow(box); }, STATE_CHANGE_MS), what);
}

int Scenario::StatusSeconds() {
  int seconds = -1;
  std::wstring word;
  ParseStatus(ReadText(w_.status), seconds, word);
  return seconds;
}

void Scenario::Shot(const std::string& name, RECT area) {
  if (options_.shots.empty()) {
    return;
  }
  report_.Check(RequestScreenshot(options_.shots, name, area), "screenshot " + name + " taken");
}

// The window shows the program's icon in its caption (the class's small
// icon; the large one goes to the taskbar and Alt+Tab, which Xvfb has
// not). Another process cannot read a window's icon handle under Wine, so
// the caption is read from the screen. The executable's icon sizes are
// checked with its resources.
void Scenario::CheckIcon() {
  RECT window{};
  GetWindowRect(w_.main, &window);
  POINT clientTop{0, 0};
  ClientToScreen(w_.main, &clientTop);
  const RECT caption{window.left, window.top, window.left + Scaled(40), clientTop.y};
  std::string detail;
  report_.Check(ShowsRecordMark(caption, detail), "the caption shows the record mark icon", detail);
}

// The caption's close button shows a cross, as Windows draws it with the
// Marlett font ("r" in Marlett). Without Marlett the button shows the
// letter "r" itself (and the other buttons "0" and "1"). A cross reaches
// all four corners of its ink box and is the same mirrored left to right
// (give or take a pixel of rasterising); an "r" has no ink in its lower
// right corner, and its stem has no twin on the right.
void Scenario::CheckCaptionButtons() {
  POINT clientTop{0, 0};
  ClientToScreen(w_.main, &clientTop);
  RECT client{};
  GetClientRect(w_.main, &client);
  const int right = clientTop.x + client.right;
  const int size = GetSystemMetricsForDpi(SM_CXSIZE, static_cast<UINT>(options_.dpi));
  const int caption = GetSystemMetricsForDpi(SM_CYCAPTION, static_cast<UINT>(options_.dpi));
  // Inside the button's raised frame.
  const int inset = Scaled(4);
  const RECT inside{right - size + inset, clientTop.y - caption + inset, right - inset,
                    clientTop.y - inset};
  std::vector<bool> ink;
  const InkBox box = ScreenInkIn(inside, ink);
  const auto at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < box.width && y < box.height &&
           ink[static_cast<std::size_t>(y * box.width + x)];
  };
  const int corner = box.width < 10 || box.height < 10 ? 2 : std::min(box.width, box.height) / 5;
  const auto inkNear = [&](int left, int top) {
    for (int y = top; y < top + corner; ++y) {
      for (int x = left; x < left + corner; ++x) {
        if (at(x, y)) return true;
      }
    }
    return false;
  };
  const bool corners = inkNear(0, 0) && inkNear(box.width - corner, 0) &&
                       inkNear(0, box.height - corner) &&
                       inkNear(box.width - corner, box.height - corner);
  int pixels = 0;
  int mirrored = 0;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      if (!at(x, y)) continue;
      ++pixels;
      const int twin = box.width - 1 - x;
      mirrored += at(twin - 1, y) || at(twin, y) || at(twin + 1, y) ? 1 : 0;
    }
  }
  const bool cross = box.width >= 5 && box.height >= 5 && corners && mirrored * 10 >= pixels * 9;
  report_.Check(cross, "the close button shows a cross (Marlett), not a letter",
                std::to_string(box.width) + "x" + std::to_string(box.height) + " ink, " +
                    (corners ? "" : "not ") + "in all four corners, " +
                    std::to_string(mirrored) + " of " + std::to_string(pixels) +
                    " pixels mirrored");
}

bool Scenario::Type(const std::string& keys, HWND focused) {
  return report_.Check(RequestKeys(options_.shots, focused, keys), "keys typed through X: " + keys);
}

HWND Scenario::Focus() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(process_.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

bool Scenario::WaitForFocus(HWND control, const std::string& what) {
  const bool reached = WaitUntil([&] { return Focus() == control; }, STATE_CHANGE_MS);
  return report_.Check(reached, what, "focus on " + Utf8(ClassOf(Focus())) + " \"" +
                                          Utf8(ReadText(Focus())) + "\"");
}

std::wstring Scenario::HoverTip(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  SetCursorPos(r.left + 1, r.top + 1);  // a move into the button starts the tip's delay
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  std::wstring shown;
  WaitUntil(
      [&] {
        for (const HWND tip : TopLevelWindowsOf(process_.dwProcessId)) {
          if (_wcsicmp(ClassOf(tip).c_str(), L"tooltips_class32") == 0 && IsWindowVisible(tip)) {
            shown = ReadText(tip);
            return !shown.empty();
          }
        }
        return false;
      },
      STATE_CHANGE_MS);
  return shown;
}

// Tab and Shift+Tab typed on the X display move the focus through the
// controls with a tab stop, skipping disabled buttons; Space and Enter press
// the focused button. The focus starts on Start, with its focus rectangle
// shown.
void Scenario::CheckKeyboard() {
  SetForegroundWindow(w_.main);
  if (!WaitForFocus(w_.start, "the focus starts on Start")) {
    return;
  }
  const LRESULT uiState = SendMessageW(w_.main, WM_QUERYUISTATE, 0, 0);
  report_.Check((uiState & UISF_HIDEFOCUS) == 0, "the focus is drawn from the start",
                "UI state " + std::to_string(uiState));
  RECT area{};
  GetWindowRect(w_.main, &area);
  Shot("window-focus-" + options_.language + "-" + std::to_string(options_.dpi) + "dpi", area);

  // Pause and Stop are disabled in Ready: Tab goes from Start round to the field.
  const std::pair<const char*, HWND> steps[] = {
      {"Tab", w_.folder}, {"Tab", w_.browse}, {"Tab", w_.start},
      {"shift+Tab", w_.browse}, {"shift+Tab", w_.folder}, {"shift+Tab", w_.start}};
  for (const auto& [keys, expected] : steps) {
    if (!Type(keys, w_.main)) return;
    WaitForFocus(expected, std::string(keys) + " moves the focus to " + Utf8(ReadText(expected)));
  }
  WaitForFocus(w_.start, "the focus is on Start");
  for (const char* press : {"space", "Return"}) {
    if (!Type(press, w_.main)) return;
    if (!WaitForWord(texts_.recording, std::string(press) + " on Start starts a recording")) {
      continue;
    }
    const HWND box = WaitForFailureBox(std::string(press) + ": Start under Wine ends in the failure box");
    if (box == nullptr || !DismissBox(box, std::string(press) + ": OK dismisses the box")) {
      return;
    }
    WaitForWord(texts_.failed, std::string(press) + ": the recording ends Failed");
    SetForegroundWindow(w_.main);
    WaitForFocus(w_.start, std::string(press) + ": the focus comes back to Start");
  }
}

// The global keys, typed on the X display into another program's window:
// each does what its enabled button does, and nothing while that button is
// disabled.
void Scenario::CheckHotKeys() {
  report_.Equal(HoverTip(w_.start), texts_.tipStartStop, "Start's tooltip tells the key");
  RECT area{};
  GetWindowRect(w_.main, &area);
  area.bottom += Scaled(40);
  area.right += Scaled(120);
  Shot("window-tip-" + options_.language + "-" + std::to_string(options_.dpi) + "dpi", area);
  SetCursorPos(0, 0);

  const HWND other = OtherProgramWindow();
  if (!report_.Check(other != nullptr, "another program's window opens")) {
    return;
  }
  // The status, whatever it says (the time of the last recording with it),
  // may not change at all.
  const std::wstring before = ReadText(w_.status);
  if (Type("ctrl+alt+F10", other)) {
    Sleep(500);
    report_.Equal(ReadText(w_.status), before, "Ctrl+Alt+F10 does nothing while Pause is disabled");
    CheckButtons(false, "after Ctrl+Alt+F10 with Pause disabled");
  }
  if (!Type("ctrl+alt+F9", other) ||
      !WaitForWord(texts_.recording, "Ctrl+Alt+F9 in another program starts a recording")) {
    return;
  }
  const HWND box = WaitForFailureBox("Ctrl+Alt+F9: Start under Wine ends in the failure box");
  if (box == nullptr) {
    return;
  }
  CheckBoxContents(box, texts_.errCaptureScreen, CAPTURE_CODE);
  if (DismissBox(box, "OK dismisses the box after Ctrl+Alt+F9")) {
    WaitForWord(texts_.failed, "the key's recording ends Failed");
  }
}

HWND Scenario::OtherProgramWindow() {
  if (other_ != nullptr) {
    return other_;
  }
  WNDCLASSW otherClass{};
  otherClass.lpfnWndProc = DefWindowProcW;
  otherClass.hInstance = GetModuleHandleW(nullptr);
  otherClass.lpszClassName = L"VantrelE2eOtherProgram";
  RegisterClassW(&otherClass);
  // In the lower right corner of the screen, away from the recorder and its
  // screenshots.
  const int width = Scaled(200);
  const int height = Scaled(60);
  other_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, otherClass.lpszClassName,
                           L"Another program", WS_POPUP | WS_BORDER,
                           GetSystemMetrics(SM_CXSCREEN) - width,
                           GetSystemMetrics(SM_CYSCREEN) - height, width, height, nullptr,
                           nullptr, otherClass.hInstance, nullptr);
  if (other_ != nullptr) {
    ShowWindow(other_, SW_SHOWNOACTIVATE);
  }
  return other_;
}

// Another program holds Ctrl+Alt+F9 (the driver, here): the recorder's Start
// still works from its button, its tooltip says the key is unavailable, and
// the key reaches the program that holds it, not the recorder.
void Scenario::CheckHotKeyTaken() {
  report_.Equal(HoverTip(w_.start), texts_.tipStartStopTaken,
                "Start's tooltip says Ctrl+Alt+F9 is unavailable");
  SetCursorPos(0, 0);
  StartEndsInBox(texts_.errCaptureScreen, CAPTURE_CODE, "Start's button works without the key");
  // Typed into a window of the driver's own, with the recorder active: the
  // key goes to the program that holds it.
  const HWND other = OtherProgramWindow();
  if (report_.Check(other != nullptr, "another program's window opens") &&
      Type("ctrl+alt+F9", other)) {
    MSG message;
    const bool driverGotIt = WaitUntil(
        [&] { return PeekMessageW(&message, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE) != 0; },
        STATE_CHANGE_MS);
    report_.Check(driverGotIt, "Ctrl+Alt+F9 goes to the program that holds it");
    report_.Equal(ReadText(w_.status).substr(8), L"  |  " + texts_.failed,
                  "the recorder does not start on Ctrl+Alt+F9");
  }
}

}  // namespace e2e
