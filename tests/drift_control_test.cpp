#include "capture/audio/drift_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel {
namespace {

constexpr double PASS = 0.033;  // seconds between updates, one worker pass

// Runs the control for seconds with a constant error; returns the seconds
// until the adjustment is first off its limit (or seconds when never).
double Drive(DriftControl& control, double error, double seconds, bool untilOffLimit = false) {
  for (double t = 0.0; t < seconds; t += PASS) {
    const double adjustment = control.Update(error, PASS);
    if (untilOffLimit && std::fabs(adjustment) < DriftControl::MAX_ADJUSTMENT) return t;
  }
  return seconds;
}

// A long one-sided error drives the control to its limit; once the error
// reverses, it must leave the limit within a few response times, however
// long it was saturated. Without a bound on the integral it would stay there
// for about as long as it was saturated, and the mixer's corrections would
// then fire as clicks.
TEST(DriftControl, LeavesItsLimitSoonAfterALongOneSidedErrorReverses) {
  struct Case {
    double error;
    double saturatedSeconds;
  };
  const Case cases[] = {{0.5, 60.0}, {0.5, 3600.0}, {-0.5, 3600.0}, {0.05, 600.0}};
  for (const Case& c : cases) {
    DriftControl control;
    Drive(control, c.error, c.saturatedSeconds);
    ASSERT_DOUBLE_EQ(std::fabs(control.Adjustment()), DriftControl::MAX_ADJUSTMENT) << c.error;
    // A source behind (positive error) gets a negative adjustment.
    EXPECT_EQ(control.Adjustment() < 0.0, c.error > 0.0);
    const double left = Drive(control, -c.error / 10.0, 600.0, true);
    EXPECT_LE(left, 3.0 * DriftControl::RESPONSE_SECONDS) << c.error << " for " << c.saturatedSeconds << " s";
  }
}

// A constant drift is learned by the integral: the adjustment settles on it
// and the error it sees goes to zero.
TEST(DriftControl, SettlesOnAConstantDrift) {
  DriftControl control;
  double error = 0.0;  // seconds the source is behind
  const double drift = 0.002;  // the device delivers 0.2 % less than the clock advances
  for (double t = 0.0; t < 120.0; t += PASS) {
    const double adjustment = control.Update(error, PASS);
    error += (drift + adjustment) * PASS;
  }
  EXPECT_NEAR(control.Adjustment(), -drift, 1e-4);
  EXPECT_NEAR(error, 0.0, 0.002);
}

// Elapsed times that are not a number, infinite or negative, and errors that
// are not finite, change nothing: neither now nor in what follows.
TEST(DriftControl, IgnoresTimesAndErrorsThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double error, elapsed;
  };
  const Case cases[] = {{0.01, nan}, {0.01, inf}, {0.01, -inf}, {0.01, -PASS}, {nan, PASS}, {inf, PASS}, {-inf, PASS}};
  for (const Case& c : cases) {
    DriftControl reference;
    DriftControl control;
    Drive(reference, 0.01, 5.0);
    Drive(control, 0.01, 5.0);
    EXPECT_EQ(control.Update(c.error, c.elapsed), reference.Adjustment()) << c.error << " " << c.elapsed;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(control.Update(0.02, PASS), reference.Update(0.02, PASS)) << c.error << " " << c.elapsed;
    }
    EXPECT_TRUE(std::isfinite(control.Adjustment()));
  }
}

}  // namespace
}  // namespace vantrel
