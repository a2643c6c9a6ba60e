#include "control/screen_reopen_backoff.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantrel {
namespace {

// When a re-open is due, at a frequency of 1000 counts per second (one count
// a millisecond): at once, then every 500 ms while the loss is younger than
// 10 s, then every 2 s; a captured frame starts it over.
TEST(ScreenReopenBackoffTest, FastThenSlowAndStartsOverAfterAFrame) {
  ScreenReopenBackoff backoff(1000);
  EXPECT_TRUE(backoff.Due(0));
  backoff.Attempted(0);
  EXPECT_FALSE(backoff.Due(499));
  EXPECT_TRUE(backoff.Due(500));
  std::int64_t at = 0;
  for (; at < 10'000; at += 500) backoff.Attempted(at);
  // The last fast attempt at 9,500; the next is the first one 10 s in.
  EXPECT_FALSE(backoff.Due(9'999));
  EXPECT_TRUE(backoff.Due(10'000));
  backoff.Attempted(10'000);
  EXPECT_FALSE(backoff.Due(11'999));
  EXPECT_TRUE(backoff.Due(12'000));
  backoff.Attempted(12'000);
  EXPECT_FALSE(backoff.Due(13'999));

  backoff.StartOver();
  EXPECT_TRUE(backoff.Due(12'001));
  backoff.Attempted(12'001);
  EXPECT_FALSE(backoff.Due(12'500));
  EXPECT_TRUE(backoff.Due(12'501));
}

}  // namespace
}  // namespace vantrel
