#pragma once
// The runs of the end-to-end driver: each starts Vantrel.exe, finds its
// window and checks what a user sees and can do, by reading and driving the
// real windows from outside the process. Every wait is bounded; the
// recorder is ended by force only when a check has already failed.
#include <windows.h>

#include <string>

#include "tests/e2e/e2e_report.h"
#include "tests/e2e/e2e_texts.h"

namespace e2e {

enum class RunKind {
  Full,          // every control and command, the failure box, Stop and close while it is up
  Layout,        // the window, its controls, fonts and signs at the prefix's scale
  Paths,         // folders with Chinese characters and spaces, near and over 260 characters,
                 // with long paths off at start (then turned on: read once, it stays off)
  LongPaths,     // the same folders with long paths on at start
  Keys,          // Tab, Shift+Tab, Space, Enter and the global keys, typed through X
  HotKeyTaken,   // another program holds Ctrl+Alt+F9: the buttons work, the tip says so
  NoMediaFoundation,  // Media Foundation disabled: the window opens, Start explains
  PlantedDll,    // a mfplat.dll beside Vantrel.exe is never loaded
};

struct RunOptions {
  RunKind run = RunKind::Full;
  std::string language;   // "en" or "zh"
  int dpi = 96;           // the scale the prefix is set to
  std::wstring shots;     // screenshot folder, empty for none
};

class Scenario {
 public:
  Scenario(Report& report, const Texts& texts, RunOptions options)
      : report_(report), texts_(texts), options_(std::move(options)) {}

  void Run(const std::wstring& exePath);

 private:
  struct Window {
    HWND main = nullptr;
    HWND label = nullptr;
    HWND folder = nullptr;
    HWND browse = nullptr;
    HWND status = nullptr;
    HWND start = nullptr;
    HWND pause = nullptr;
    HWND stop = nullptr;
  };

  bool Launch(const std::wstring& exePath);
  void CheckMainWindow();
  bool CheckControls();
  void CheckFonts();
  void CheckSigns();
  void CheckReadyState();
  void CheckBrowseCancel();
  void CheckStartAndFailureBox();
  void CheckStopWhileBoxIsUp();
  void CheckCloseWhileBoxIsUp();
  void CheckMediaFoundationMissing();
  void CheckPlantedDllIgnored(const std::wstring& exePath);
  void CheckPaths(bool longPaths);
  void CheckClose();
  void CheckIcon();
  void CheckCaptionButtons();
  void CheckKeyboard();
  void CheckHotKeys();
  void CheckHotKeyTaken();

  // Types keys through X (xdotool) with the X focus on focused's top-level
  // window; false when the script did not.
  bool Type(const std::string& keys, HWND focused);
  // A window of the driver's own, standing for another program's: shown in
  // a corner and never activated, so that it never holds the X focus (the
  // script sends Ctrl+Alt+F1..F12 to such a window only). Made once.
  HWND OtherProgramWindow();
  // The control that has the keyboard focus in the recorder's UI thread.
  HWND Focus();
  bool WaitForFocus(HWND control, const std::string& what);
  // Hovers the mouse over control and reads the tooltip that shows.
  std::wstring HoverTip(HWND control);

  // The folder picker: picks folder (copied into the recorder's memory for
  // BFFM_SETSELECTIONW) and presses OK. False when the picker did not
  // take it.
  bool PickFolder(const std::wstring& folder, const std::string& what);
  // Start, then the failure box with message; answers it. True when it came.
  bool StartEndsInBox(const std::wstring& message, const wchar_t* code, const std::string& what,
                      const std::string& shot = {});

  HWND WaitForFailureBox(const std::string& what);
  bool WaitForWord(const std::wstring& word, const std::string& what);
  void CheckButtons(bool recording, const std::string& when);
  void CheckBoxContents(HWND box, const std::wstring& message, const wchar_t* code);
  bool DismissBox(HWND box, const std::string& what);
  int StatusSeconds();
  int Scaled(int value) const { return MulDiv(value, options_.dpi, 96); }
  HFONT CreateScaledFont(int weight) const;
  void Shot(const std::string& name, RECT area);

  Report& report_;
  const Texts& texts_;
  RunOptions options_;
  PROCESS_INFORMATION process_{};
  Window w_;
  std::wstring videos_;
  HWND other_ = nullptr;
};

}  // namespace e2e
