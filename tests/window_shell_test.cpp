#include "app/window_shell.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// The window's system as Microsoft documents it:
// - WDA_EXCLUDEFROMCAPTURE before Windows 10 2004 (build 19041) acts as
//   WDA_MONITOR: the window shows as a black box in captures.
//   https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setwindowdisplayaffinity
// - RegisterHotKey fails when the keystrokes are already registered by
//   another hot key; UnregisterHotKey fails for an identifier not registered.
//   https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-registerhotkey
//   https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-unregisterhotkey
class FakeWindowShell final : public WindowShellApi {
 public:
  bool SystemBuildAtLeast(std::uint32_t wanted) override { return build >= wanted; }
  bool SetDisplayAffinity(DisplayAffinity affinity) override {
    requested.push_back(affinity);
    if (!affinityAccepted) return false;
    shownInCaptures = affinity == DisplayAffinity::ExcludeFromCapture && build < 19041
                          ? DisplayAffinity::Monitor
                          : affinity;
    return true;
  }
  bool RegisterHotKey(HotKey id, std::uint32_t modifiers, std::uint32_t key) override {
    const auto keys = std::make_pair(modifiers & ~MOD_NOREPEAT_FLAG, key);
    if (heldElsewhere.count(keys) != 0) return false;
    registered[id] = std::make_pair(modifiers, key);
    return true;
  }
  void UnregisterHotKey(HotKey id) override {
    EXPECT_EQ(registered.erase(id), 1u) << "unregistered a key that was not registered";
  }

  std::uint32_t build = 19045;
  bool affinityAccepted = true;
  std::vector<DisplayAffinity> requested;
  DisplayAffinity shownInCaptures = DisplayAffinity::None;
  std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere;
  std::map<HotKey, std::pair<std::uint32_t, std::uint32_t>> registered;
};

constexpr std::uint32_t CTRL_ALT = MOD_CONTROL_KEY | MOD_ALT_KEY;

TEST(KeepOutOfCapture, AsksForExclusionOnlyWhereTheSystemKnowsItAndNeverForMonitor) {
  struct Case {
    std::uint32_t build;
    bool accepted;
    bool left;
    std::vector<DisplayAffinity> requested;
  };
  const std::vector<DisplayAffinity> exclude = {DisplayAffinity::ExcludeFromCapture};
  const Case cases[] = {
      {18363, true, false, {}},        // Windows 10 1909: it would record a black box
      {19041, true, true, exclude},    // 2004
      {22631, true, true, exclude},    // Windows 11
      {19045, false, false, exclude},  // refused: the window stays as it is
  };
  for (const Case& c : cases) {
    FakeWindowShell shell;
    shell.build = c.build;
    shell.affinityAccepted = c.accepted;
    EXPECT_EQ(KeepOutOfCapture(shell), c.left) << c.build;
    EXPECT_EQ(shell.requested, c.requested) << c.build;
    EXPECT_NE(shell.shownInCaptures, DisplayAffinity::Monitor) << c.build;
  }
}

TEST(HotKeys, BothKeysWithoutRepeatAndOnlyThoseHeldAreGivenBack) {
  struct Case {
    std::set<std::pair<std::uint32_t, std::uint32_t>> elsewhere;
    bool startStop;
    bool pauseResume;
  };
  const Case cases[] = {
      {{}, true, true},
      {{{CTRL_ALT, VIRTUAL_KEY_F9}}, false, true},
      {{{CTRL_ALT, VIRTUAL_KEY_F10}}, true, false},
      {{{CTRL_ALT, VIRTUAL_KEY_F9}, {CTRL_ALT, VIRTUAL_KEY_F10}}, false, false},
  };
  for (const Case& c : cases) {
    FakeWindowShell shell;
    shell.heldElsewhere = c.elsewhere;
    const HotKeysHeld held = RegisterHotKeys(shell);
    EXPECT_EQ(held.startStop, c.startStop);
    EXPECT_EQ(held.pauseResume, c.pauseResume);
    if (c.startStop) {
      EXPECT_EQ(shell.registered[HotKey::StartStop],
                std::make_pair(CTRL_ALT | MOD_NOREPEAT_FLAG, VIRTUAL_KEY_F9));
    }
    if (c.pauseResume) {
      EXPECT_EQ(shell.registered[HotKey::PauseResume],
                std::make_pair(CTRL_ALT | MOD_NOREPEAT_FLAG, VIRTUAL_KEY_F10));
    }
    EXPECT_EQ(HotKeyTip(HotKey::StartStop, held),
              c.startStop ? TextId::HotKeyStartStop : TextId::HotKeyStartStopTaken);
    EXPECT_EQ(HotKeyTip(HotKey::PauseResume, held),
              c.pauseResume ? TextId::HotKeyPauseResume : TextId::HotKeyPauseResumeTaken);
    UnregisterHotKeys(shell, held);
    EXPECT_TRUE(shell.registered.empty());
  }
}

// A key presses exactly the enabled button its button would, and nothing
// when that button is disabled: the states are those of Ready, Recording
// (or Paused) and a join in progress with everything disabled.
TEST(PressForHotKey, PressesOnlyTheEnabledButton) {
  const int startStop = static_cast<int>(HotKey::StartStop);
  const int pauseResume = static_cast<int>(HotKey::PauseResume);
  struct Case {
    ButtonsEnabled enabled;
    ButtonPress f9;
    ButtonPress f10;
  };
  const Case cases[] = {
      {{true, false, false}, ButtonPress::Start, ButtonPress::None},
      {{false, true, true}, ButtonPress::Stop, ButtonPress::Pause},
      {{false, false, false}, ButtonPress::None, ButtonPress::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PressForHotKey(startStop, c.enabled), c.f9);
    EXPECT_EQ(PressForHotKey(pauseResume, c.enabled), c.f10);
    EXPECT_EQ(PressForHotKey(7, c.enabled), ButtonPress::None);
  }
}

}  // namespace
}  // namespace vantrel
