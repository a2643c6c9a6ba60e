#pragma once
// The capture worker: one recording from set-up through its main loop to
// teardown, on the worker thread, against the operations of CapturePorts.
#include <string>

#include "control/capture_ports.h"
#include "control/recording_flags.h"
#include "control/worker_outcome.h"

namespace vantrel {

// Runs one recording to its end. Reads flags.recording, flags.paused and
// flags.pauseToggledAt, never writes them; a pause is left out of the file
// from where it was asked for to where the resume was. outputPath is the
// first name to try: the worker claims it, or its first free numbered copy,
// before the writer is made (control/output_file.h); when none can be
// claimed, set-up fails with ErrCreateOutput. On a set-up failure everything
// held is released (the claimed file is deleted), Media Foundation and COM
// are left, ports.reporter.ReportFailure runs, and SetupFailed is returned.
//
// The main loop ends when recording is found clear, when a write fails
// (WriteFailed, reported with ErrWriteFailed and the write's code) or when
// the output volume has less than 200 MB free (checked about once a second;
// reported with ErrDiskAlmostFull after the file was finalized, the outcome
// follows the finalize). Both streams start at the first image written;
// when the loop ends before one, nothing is finalized, the claimed file is
// deleted and the outcome is Discarded. Otherwise the last sound is read and mixed
// up to the end of the video, and the file is finalized. Reports are made
// only once everything is released, at most one per recording.
WorkerOutcome RunCaptureWorker(std::u16string outputPath, const RecordingFlags& flags,
                               CapturePorts& ports);

}  // namespace vantrel
