#pragma once
// When the capture worker may try again to re-open a screen source that is
// lost. Each attempt creates a device on every adapter, so a source that
// stays away (a lock screen, whose secure desktop DuplicateOutput refuses
// with E_ACCESSDENIED for as long as it is up) must not be asked for twice a
// second without end:
//  - the first attempt of a loss is made at once;
//  - then one every REOPEN_FAST_INTERVAL_MS while the loss is younger than
//    REOPEN_FAST_SPAN_MS, counted from that first attempt;
//  - then one every REOPEN_SLOW_INTERVAL_MS.
// A frame that reaches the file ends the loss: the next one starts over.
//
// Takes performance-counter values and calls no platform function. Capture
// worker thread only.
#include <cstdint>
#include <optional>

namespace vantrel {

constexpr std::int64_t REOPEN_FAST_INTERVAL_MS = 500;
constexpr std::int64_t REOPEN_FAST_SPAN_MS = 10'000;
constexpr std::int64_t REOPEN_SLOW_INTERVAL_MS = 2'000;

class ScreenReopenBackoff {
 public:
  // frequency: counter counts per second, above 0.
  explicit ScreenReopenBackoff(std::int64_t frequency) : frequency_(frequency) {}

  // An attempt may be made at counter value now.
  bool Due(std::int64_t now) const;
  // An attempt was made at now.
  void Attempted(std::int64_t now);
  // A frame was captured: the next loss starts with an immediate attempt.
  void StartOver();

 private:
  std::int64_t Counts(std::int64_t milliseconds) const { return milliseconds * frequency_ / 1000; }

  std::int64_t frequency_;
  std::optional<std::int64_t> firstAttempt_;
  std::optional<std::int64_t> lastAttempt_;
};

}  // namespace vantrel
