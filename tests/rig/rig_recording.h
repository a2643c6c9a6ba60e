#pragma once
// One recording of the rig in real time, composed as the program composes
// it (see recording_rig_test.cpp): the real capture worker on a thread of its
// own over the real worker platform, screen capture, audio sources and MP4
// writer, with the rig's display and sink writer standing in for what Wine
// lacks.
//
// The schedule, from the first image that reaches the writer: a pause of
// PAUSE_S after PAUSE_AFTER_S with a tone played into every sound device
// during it, a click into the microphone at MICROPHONE_CLICK_AFTER_S and,
// where loopback captures, one into the played sound at
// LOOPBACK_CLICK_AFTER_S, then Stop after RigLength::stopAfterS.
//
// Thread: Record runs on the calling thread, which must be in the
// multithreaded apartment; the worker and the sound threads are its own and
// have ended when it returns.
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/hresult.h"
#include "control/worker_outcome.h"
#include "tests/rig/rig_display.h"
#include "tests/rig/rig_figures.h"
#include "tests/rig/rig_sink_writer.h"

namespace vantrel::rig {

constexpr double PAUSE_AFTER_S = 5.0;
constexpr double PAUSE_S = 3.0;
constexpr double MICROPHONE_CLICK_AFTER_S = 11.0;  // from the first image, wall time
constexpr double LOOPBACK_CLICK_AFTER_S = 13.0;
constexpr double STOP_AFTER_S = 23.0;              // 20 s recorded + the pause

struct RigLength {
  double stopAfterS = STOP_AFTER_S;  // from the first image, wall time
  // Whether the sink writer and the display keep a record of every sample
  // and image (what the figures are computed from). It grows with the
  // recording, so a long run that watches the process's memory goes without.
  bool keepLog = true;
  // Called once the pause is over, instead of sleeping until the Stop, with
  // the first image's and the Stop's counter times; it must return by then.
  std::function<void(std::int64_t first, std::int64_t stopAt)> untilStop;
};

struct RigRun {
  int wine = 0;
  bool started = false;  // the first image reached the writer
  WorkerOutcome outcome = WorkerOutcome::SetupFailed;
  HResult setupFailure = HR_OK;
  bool highResolutionTimer = false;
  bool raisedTimerResolution = false;
  bool loopbackOpen = false;
  bool microphoneOpen = false;
  int duplicationBreaches = 0;
  std::int64_t microphoneSoundFrames = 0;
  std::int64_t speakerSoundFrames = 0;
  std::string speakerErrors;
  // The first name handed to the worker (in the temporary folder, freed
  // before the run), the name the writer's adapter was given, and whether
  // the worker's claim had created that file when the recording ended (the
  // rig's sink writer writes nothing into it; Record deletes it afterwards).
  std::string outputPath;
  std::string adapterPath;
  bool outputFileClaimed = false;
  Microsoft::WRL::ComPtr<RigSinkWriter> writer;
  DuplicationRecord duplication;
  DesktopTimetable timetable;
  RigSchedule schedule;
  RigFigures figures;
};


void Record(RigRun& run, const RigLength& length);

std::int64_t Counter();
void SleepUntil(std::int64_t counter);

}  // namespace vantrel::rig
