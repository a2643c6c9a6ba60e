#pragma once
// What the rig reads from its sink writer's log: the figures of one
// recording and the checks on them. Pure arithmetic over the log.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/rig/rig_display.h"
#include "tests/rig/rig_sink_writer.h"

namespace vantrel::rig {

// When things happened, on the performance counter.
struct RigSchedule {
  std::int64_t frequency = 1;
  // When the first video sample reached the writer, and when the rig set and
  // cleared the pause flag and cleared the recording flag.
  std::int64_t firstArrival = 0;
  std::int64_t pauseAt = 0;
  std::int64_t resumeAt = 0;
  std::int64_t stopAt = 0;
  std::int64_t microphoneClickAt = 0;  // the present of microphoneClickFrame
  std::int64_t microphoneClickFrame = 0;
  std::int64_t loopbackClickAt = 0;
  std::int64_t loopbackClickFrame = 0;
  // When a second reader of the same source first could read each click
  // (0: never).
  std::int64_t microphoneClickHeardAt = 0;
  std::int64_t loopbackClickHeardAt = 0;
};

struct RigFigures {
  double passIntervalMedianMs = 0.0;
  double passIntervalP99Ms = 0.0;
  double videoSamplesPerSecond = 0.0;
  double videoSeconds = 0.0;
  // From the first sample's arrival to the Stop, less the pause, on the
  // clock: what the file should hold.
  double recordedOnClockSeconds = 0.0;
  // From the origin (the first image's grab, recording time 0) to the
  // moment the first video sample reached the writer: the rig's clock for
  // the pause and the Stop starts there, while the file starts at the
  // origin. The origin is read off the samples before the pause: none can
  // arrive before the origin plus its own time.
  double startDelaySeconds = 0.0;
  double audioSeconds = 0.0;
  int videoSamples = 0;
  int videoTicks = 0;  // frames dropped: passes that wrote a tick, not an image
  int audioSamples = 0;
  int nonUniformFrames = 0;
  // The longest stretch of the file's sound time that no audio sample
  // covers: between consecutive samples, or from the first image to the
  // first sample. The MPEG-4 sink lays samples end to end, so a hole would
  // shift all later sound against the picture.
  double largestSoundHoleMs = 0.0;
  // A/V offset of each click: where its sound lands in the file minus where
  // the image on screen when it became readable does, in ms; NaN when the
  // click was not found.
  double microphoneClickOffsetMs = 0.0;
  double loopbackClickOffsetMs = 0.0;
  // From the moment the click was asked for (its frame's present) to the
  // moment it became readable: the rig's render stream and the sound server.
  double microphoneDeliveryMs = 0.0;
  double loopbackDeliveryMs = 0.0;
  // Pause: frames shown during the pause that reached the file, the largest
  // step between consecutive video sample times, and the loudest audio
  // outside the clicks (dBFS).
  int pauseFramesInFile = 0;
  // Across the pause: how far the file's video time moved, and how much
  // time passed on the clock less the pause.
  double pauseStepFileMs = 0.0;
  double pauseStepClockMs = 0.0;
  // The largest step between consecutive video times anywhere, and where.
  double largestVideoStepMs = 0.0;
  double largestVideoStepAtS = 0.0;
  double loudestOutsideClicksDb = 0.0;
};

RigFigures ComputeFigures(const RigSinkWriter& log, const DesktopTimetable& timetable, const RigSchedule& schedule,
                          const DuplicationRecord& duplication, bool loopbackMeasured);

// load: what else competed for the processor during the run ("" for
// nothing), as the script that started it describes it.
std::string FiguresJson(const RigFigures& figures, int wine, const std::string& load);

}  // namespace vantrel::rig
