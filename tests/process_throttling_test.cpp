#include "control/process_throttling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantrel {
namespace {

// SetProcessInformation(ProcessPowerThrottling) as a system answers it. The
// documentation names the mechanisms and says that a mechanism in the
// control mask with 0 in the state mask is turned off; it does not say
// whether a call replaces the mechanisms a previous call took control of or
// adds to them, so both are modelled. A system refuses a mask with a
// mechanism it does not know (Windows 10 knows only execution speed),
// changing nothing.
//   https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-setprocessinformation
class FakeSystem final : public PowerThrottlingApi {
 public:
  FakeSystem(std::uint32_t known, bool replaces) : known_(known), replaces_(replaces) {}

  bool SetPowerThrottling(std::uint32_t controlMask, std::uint32_t stateMask) override {
    if ((controlMask & ~known_) != 0 || (stateMask & ~controlMask) != 0) {
      return false;
    }
    if (replaces_ || controlMask == 0) {
      control_ = controlMask;
      state_ = stateMask;
    } else {
      control_ |= controlMask;
      state_ = (state_ & ~controlMask) | stateMask;
    }
    return true;
  }

  // Opted out: the program controls the mechanism and keeps it off.
  bool OptedOut(std::uint32_t mechanism) const {
    return (control_ & mechanism) != 0 && (state_ & mechanism) == 0;
  }
  bool SystemManagesAll() const { return control_ == 0 && state_ == 0; }

 private:
  std::uint32_t known_;
  bool replaces_;
  std::uint32_t control_ = 0;
  std::uint32_t state_ = 0;
};

TEST(ProcessThrottling, FullSpeedOnEverySystemAndTheDefaultAfterwards) {
  struct Case {
    const char* system;
    std::uint32_t known;
    bool replaces;
  };
  const std::uint32_t windows10 = THROTTLING_EXECUTION_SPEED;
  const std::uint32_t windows11 = THROTTLING_EXECUTION_SPEED | THROTTLING_IGNORE_TIMER_RESOLUTION;
  const Case cases[] = {{"Windows 10, replacing", windows10, true},
                        {"Windows 10, adding", windows10, false},
                        {"Windows 11, replacing", windows11, true},
                        {"Windows 11, adding", windows11, false}};
  for (const Case& c : cases) {
    FakeSystem system(c.known, c.replaces);
    KeepFullSpeedWhileRecording(system);
    EXPECT_TRUE(system.OptedOut(THROTTLING_EXECUTION_SPEED)) << c.system;
    EXPECT_EQ(system.OptedOut(THROTTLING_IGNORE_TIMER_RESOLUTION), c.known == windows11)
        << c.system;
    RestoreDefaultThrottling(system);
    EXPECT_TRUE(system.SystemManagesAll()) << c.system;
  }
}

}  // namespace
}  // namespace vantrel
