#pragma once
// How a capture worker ended, handed to the controller when it joins the
// worker. A failed finalize is not a saved recording.
#include <cstdint>

#include "common/hresult.h"

namespace vantrel {

enum class WorkerOutcome {
  Saved,           // the loop ran and the file was finalized
  FinalizeFailed,  // the loop ran but finalizing the file failed
  SetupFailed,     // a set-up step failed and was reported through ReportFailure
  WriteFailed,     // a write failed: the loop stopped, the file was finalized
                   // as far as it got, and the failure was reported
  Discarded,       // stopped before any image was written: nothing was
                   // finalized and the file the recording created was deleted
};

// The outcome a worker thread's exit code (the outcome's value) stands for;
// any other code is a recording that was not saved.
constexpr WorkerOutcome WorkerOutcomeFromCode(std::uint32_t code) {
  switch (code) {
    case static_cast<std::uint32_t>(WorkerOutcome::Saved):
      return WorkerOutcome::Saved;
    case static_cast<std::uint32_t>(WorkerOutcome::SetupFailed):
      return WorkerOutcome::SetupFailed;
    case static_cast<std::uint32_t>(WorkerOutcome::WriteFailed):
      return WorkerOutcome::WriteFailed;
    case static_cast<std::uint32_t>(WorkerOutcome::Discarded):
      return WorkerOutcome::Discarded;
    default:
      return WorkerOutcome::FinalizeFailed;
  }
}

}  // namespace vantrel
