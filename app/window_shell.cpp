#include "app/window_shell.h"

namespace vantrel {

bool KeepOutOfCapture(WindowShellApi& api) {
  if (!api.SystemBuildAtLeast(EXCLUDE_FROM_CAPTURE_BUILD)) {
    return false;  // it would act as WDA_MONITOR: a black box in the recording
  }
  return api.SetDisplayAffinity(DisplayAffinity::ExcludeFromCapture);
}

HotKeysHeld RegisterHotKeys(WindowShellApi& api) {
  constexpr std::uint32_t modifiers = MOD_CONTROL_KEY | MOD_ALT_KEY | MOD_NOREPEAT_FLAG;
  HotKeysHeld held;
  held.startStop = api.RegisterHotKey(HotKey::StartStop, modifiers, VIRTUAL_KEY_F9);
  held.pauseResume = api.RegisterHotKey(HotKey::PauseResume, modifiers, VIRTUAL_KEY_F10);
  return held;
}

void UnregisterHotKeys(WindowShellApi& api, HotKeysHeld held) {
  if (held.startStop) api.UnregisterHotKey(HotKey::StartStop);
  if (held.pauseResume) api.UnregisterHotKey(HotKey::PauseResume);
}

ButtonPress PressForHotKey(int hotKeyId, ButtonsEnabled enabled) {
  if (hotKeyId == static_cast<int>(HotKey::StartStop)) {
    if (enabled.start) return ButtonPress::Start;
    if (enabled.stop) return ButtonPress::Stop;
    return ButtonPress::None;
  }
  if (hotKeyId == static_cast<int>(HotKey::PauseResume) && enabled.pause) {
    return ButtonPress::Pause;
  }
  return ButtonPress::None;  // a disabled button, or a key that is not ours
}

TextId HotKeyTip(HotKey key, const HotKeysHeld& held) {
  if (key == HotKey::StartStop) {
    return held.startStop ? TextId::HotKeyStartStop : TextId::HotKeyStartStopTaken;
  }
  return held.pauseResume ? TextId::HotKeyPauseResume : TextId::HotKeyPauseResumeTaken;
}

}  // namespace vantrel
