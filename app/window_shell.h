#pragma once
// What the main window asks of the system beyond its layout: to be left out
// of screen captures, and the two global keys that drive the recording from
// any program.
//
// Left out of captures: WDA_EXCLUDEFROMCAPTURE hides the window from desktop
// duplication, so the recording shows what lies under it. It exists from
// Windows 10 2004 (build 19041) on; before that the system treats it as
// WDA_MONITOR, which shows the window as a black box in every capture, so the
// call is made only from that build on, and the window never asks for
// WDA_MONITOR. A refusal leaves the window as it was.
//   SetWindowDisplayAffinity: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setwindowdisplayaffinity
//
// Global keys: Ctrl+Alt+F9 (Start, or Stop while recording) and Ctrl+Alt+F10
// (Pause/Resume), registered with MOD_NOREPEAT for the life of the window so
// that a held key does not repeat the command. A key that another program
// already holds is refused; the buttons keep working and the button's
// tooltip says that key is unavailable.
//   RegisterHotKey: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-registerhotkey
//
// Pure policy over the WindowShellApi port; UI thread.
#include <cstdint>

#include "app/text_id.h"

namespace vantrel {

// The values as the platform spells them (winuser.h).
enum class DisplayAffinity : std::uint32_t { None = 0x00, Monitor = 0x01, ExcludeFromCapture = 0x11 };
constexpr std::uint32_t MOD_ALT_KEY = 0x0001;
constexpr std::uint32_t MOD_CONTROL_KEY = 0x0002;
constexpr std::uint32_t MOD_NOREPEAT_FLAG = 0x4000;
constexpr std::uint32_t VIRTUAL_KEY_F9 = 0x78;
constexpr std::uint32_t VIRTUAL_KEY_F10 = 0x79;
// The first Windows 10 build that knows WDA_EXCLUDEFROMCAPTURE (version 2004).
constexpr std::uint32_t EXCLUDE_FROM_CAPTURE_BUILD = 19041;

// Hot key identifiers of the main window (an application's are 0x0000 to 0xBFFF).
enum class HotKey : int { StartStop = 1, PauseResume = 2 };

// One platform call per method, on the main window.
class WindowShellApi {
 public:
  virtual ~WindowShellApi() = default;
  // Whether the running system's build number is at least build
  // (VerifyVersionInfoW).
  virtual bool SystemBuildAtLeast(std::uint32_t build) = 0;
  // SetWindowDisplayAffinity; false when refused.
  virtual bool SetDisplayAffinity(DisplayAffinity affinity) = 0;
  // RegisterHotKey; false when refused (another program holds the keys).
  virtual bool RegisterHotKey(HotKey id, std::uint32_t modifiers, std::uint32_t virtualKey) = 0;
  // UnregisterHotKey.
  virtual void UnregisterHotKey(HotKey id) = 0;
};

// Asks the system to leave the window out of captures where it can; true
// when the window is left out.
bool KeepOutOfCapture(WindowShellApi& api);

// Which global keys the window holds.
struct HotKeysHeld {
  bool startStop = false;
  bool pauseResume = false;
};

HotKeysHeld RegisterHotKeys(WindowShellApi& api);
// Gives back the keys that were registered.
void UnregisterHotKeys(WindowShellApi& api, HotKeysHeld held);

// The button a global key presses, given which buttons are enabled: exactly
// the enabled button, or none when its button is disabled.
enum class ButtonPress { None, Start, Stop, Pause };
struct ButtonsEnabled {
  bool start = false;
  bool pause = false;
  bool stop = false;
};
ButtonPress PressForHotKey(int hotKeyId, ButtonsEnabled enabled);

// The tooltip of the Start and Stop buttons (startStop) or of the
// Pause/Resume button: the key, or that the key is unavailable.
TextId HotKeyTip(HotKey key, const HotKeysHeld& held);

}  // namespace vantrel
