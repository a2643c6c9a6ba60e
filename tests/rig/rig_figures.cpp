#include "tests/rig/rig_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantrel::rig {
namespace {

constexpr double HNS_PER_MS = 10'000.0;
constexpr double AUDIO_RATE = 48000.0;
constexpr LONGLONG VIDEO_DURATION = 333333;
// A click's sound is at least this loud (half of full scale); the pause's
// tone (0.3) and silence stay below.
constexpr int CLICK_THRESHOLD = 32768 / 2;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The file time (100 ns) of frame index i of the concatenated audio.
double AudioTimeOf(const RigSinkWriter& log, std::size_t i) {
  for (const LoggedSample& sample : log.samples) {
    if (static_cast<std::int64_t>(sample.stream) != log.audioStream || sample.tick) continue;
    if (i >= sample.audioOffset && i < sample.audioOffset + sample.audioFrames) {
      return static_cast<double>(sample.time) + static_cast<double>(i - sample.audioOffset) * 1e7 / AUDIO_RATE;
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// The file time (100 ns) that stands for counter time `at`, from the first
// video sample showing image `frame` or a later one: that sample's time is
// the moment the duplication handed its image out.
double VideoTimeAt(const RigSinkWriter& log, const DuplicationRecord& duplication, std::int64_t frame,
                   std::int64_t at, double frequency) {
  for (const LoggedSample& sample : log.samples) {
    if (static_cast<std::int64_t>(sample.stream) != log.videoStream || sample.tick || sample.frame < frame) continue;
    for (const auto& [number, handedOut] : duplication.delivered) {
      if (number == sample.frame) {
        return static_cast<double>(sample.time) - static_cast<double>(handedOut - at) * 1e7 / frequency;
      }
    }
    break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// First audio frame at or after `from` whose left or right value reaches the
// click threshold, within `within` frames; or npos.
std::size_t FindOnset(const std::vector<std::int16_t>& audio, std::size_t from, std::size_t within) {
  const std::size_t frames = audio.size() / 2;
  for (std::size_t i = from; i < std::min(frames, from + within); ++i) {
    if (std::abs(audio[2 * i]) >= CLICK_THRESHOLD || std::abs(audio[2 * i + 1]) >= CLICK_THRESHOLD) return i;
  }
  return std::string::npos;
}

// The audio frame index whose file time is nearest `time` (100 ns).
std::size_t AudioIndexAt(const RigSinkWriter& log, double time) {
  for (const LoggedSample& sample : log.samples) {
    if (static_cast<std::int64_t>(sample.stream) != log.audioStream || sample.tick) continue;
    const double end = static_cast<double>(sample.time + sample.duration);
    if (time < end) {
      const double into = std::max(0.0, time - static_cast<double>(sample.time)) * AUDIO_RATE / 1e7;
      return sample.audioOffset + std::min(sample.audioFrames, static_cast<std::size_t>(into));
    }
  }
  return log.audio.size() / 2;
}

}  // namespace

RigFigures ComputeFigures(const RigSinkWriter& log, const DesktopTimetable& timetable, const RigSchedule& schedule,
                          const DuplicationRecord& duplication, bool loopbackMeasured) {
  RigFigures figures;
  const double frequency = static_cast<double>(schedule.frequency);
  std::vector<double> intervals;
  const LoggedSample* previousVideo = nullptr;
  LONGLONG firstVideo = -1;
  LONGLONG lastVideo = -1;
  LONGLONG firstAudio = -1;
  LONGLONG audioEnd = -1;
  LONGLONG previousVideoTime = -1;
  std::int64_t firstVideoArrival = -1;
  double origin = 0.0;  // performance counter of recording time 0, at most
  // Images whose whole time on screen lies inside the pause, less one pass
  // at each end for the pass that was running when the flag changed.
  const std::int64_t margin = schedule.frequency / 20;
  const std::int64_t firstPauseFrame = timetable.FrameAt(schedule.pauseAt + margin) + 1;
  const std::int64_t lastPauseFrame = timetable.FrameAt(schedule.resumeAt - margin) - 1;

  for (const LoggedSample& sample : log.samples) {
    if (static_cast<std::int64_t>(sample.stream) == log.videoStream) {
      if (firstVideo < 0) {
        firstVideo = sample.time;
        firstVideoArrival = sample.arrival;
        origin = static_cast<double>(sample.arrival);
      }
      if (sample.arrival < schedule.pauseAt) {
        origin = std::min(origin, static_cast<double>(sample.arrival) - static_cast<double>(sample.time) * frequency / 1e7);
      }
      lastVideo = sample.time;
      if (previousVideoTime >= 0) {
        const double step = static_cast<double>(sample.time - previousVideoTime) / HNS_PER_MS;
        if (step > figures.largestVideoStepMs) {
          figures.largestVideoStepMs = step;
          figures.largestVideoStepAtS = static_cast<double>(sample.time) / 1e7;
        }
      }
      previousVideoTime = sample.time;
      if (sample.tick) {
        ++figures.videoTicks;
        continue;
      }
      ++figures.videoSamples;
      if (!sample.uniform) ++figures.nonUniformFrames;
      if (sample.frame >= firstPauseFrame && sample.frame <= lastPauseFrame) ++figures.pauseFramesInFile;
      if (previousVideo) {
        const bool acrossPause = previousVideo->arrival < schedule.resumeAt && sample.arrival > schedule.pauseAt;
        const double clockMs = static_cast<double>(sample.arrival - previousVideo->arrival) * 1000.0 / frequency;
        if (acrossPause) {
          figures.pauseStepFileMs = static_cast<double>(sample.time - previousVideo->time) / HNS_PER_MS;
          figures.pauseStepClockMs =
              clockMs - static_cast<double>(schedule.resumeAt - schedule.pauseAt) * 1000.0 / frequency;
        } else {
          intervals.push_back(clockMs);
        }
      }
      previousVideo = &sample;
    } else if (static_cast<std::int64_t>(sample.stream) == log.audioStream && !sample.tick) {
      if (firstAudio < 0) firstAudio = sample.time;
      const LONGLONG coveredTo = audioEnd >= 0 ? audioEnd : std::max<LONGLONG>(firstVideo, 0);
      if (sample.time > coveredTo) {
        figures.largestSoundHoleMs =
            std::max(figures.largestSoundHoleMs, static_cast<double>(sample.time - coveredTo) / HNS_PER_MS);
      }
      audioEnd = std::max(audioEnd, sample.time + sample.duration);
      ++figures.audioSamples;
    }
  }
  figures.passIntervalMedianMs = Percentile(intervals, 0.5);
  figures.passIntervalP99Ms = Percentile(intervals, 0.99);
  if (firstVideo >= 0) figures.videoSeconds = static_cast<double>(lastVideo + VIDEO_DURATION - firstVideo) / 1e7;
  figures.recordedOnClockSeconds =
      static_cast<double>((schedule.stopAt - schedule.firstArrival) - (schedule.resumeAt - schedule.pauseAt)) / frequency;
  if (firstVideoArrival >= 0) figures.startDelaySeconds = (static_cast<double>(firstVideoArrival) - origin) / frequency;
  if (firstAudio >= 0) figures.audioSeconds = static_cast<double>(audioEnd - firstAudio) / 1e7;
  if (figures.videoSeconds > 0.0) figures.videoSamplesPerSecond = figures.videoSamples / figures.videoSeconds;

  // Each click is looked for from half a second before its frame's place in
  // the file, for one second.
  std::vector<std::pair<std::size_t, std::size_t>> clickSpans;
  auto offsetOf = [&](std::int64_t frame, std::int64_t heardAt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (heardAt == 0) return nan;
    // The file time of the moment the click became readable.
    const double video = VideoTimeAt(log, duplication, frame, heardAt, frequency);
    if (std::isnan(video)) return video;
    const std::size_t from = AudioIndexAt(log, video - 5e6);
    const std::size_t onset = FindOnset(log.audio, from, static_cast<std::size_t>(AUDIO_RATE));
    if (onset == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    clickSpans.emplace_back(onset - std::min(onset, std::size_t{960}), onset + 4800);  // -20 ms .. +100 ms
    return (AudioTimeOf(log, onset) - video) / HNS_PER_MS;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto delivery = [&](std::int64_t at, std::int64_t heardAt) {
    return heardAt == 0 ? nan : static_cast<double>(heardAt - at) * 1000.0 / frequency;
  };
  figures.microphoneClickOffsetMs = offsetOf(schedule.microphoneClickFrame, schedule.microphoneClickHeardAt);
  figures.microphoneDeliveryMs = delivery(schedule.microphoneClickAt, schedule.microphoneClickHeardAt);
  figures.loopbackClickOffsetMs =
      loopbackMeasured ? offsetOf(schedule.loopbackClickFrame, schedule.loopbackClickHeardAt) : nan;
  figures.loopbackDeliveryMs = loopbackMeasured ? delivery(schedule.loopbackClickAt, schedule.loopbackClickHeardAt) : nan;

  int loudest = 0;
  for (std::size_t i = 0; i < log.audio.size() / 2; ++i) {
    const bool inClick = std::any_of(clickSpans.begin(), clickSpans.end(),
                                     [i](const auto& span) { return i >= span.first && i < span.second; });
    if (inClick) continue;
    loudest = std::max({loudest, std::abs(static_cast<int>(log.audio[2 * i])),
                        std::abs(static_cast<int>(log.audio[2 * i + 1]))});
  }
  figures.loudestOutsideClicksDb = loudest > 0 ? 20.0 * std::log10(loudest / 32768.0) : -120.0;
  return figures;
}

std::string FiguresJson(const RigFigures& f, int wine, const std::string& load) {
  auto number = [](double value) {
    if (std::isnan(value)) return std::string("null");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return std::string(text);
  };
  std::string json = "{\n";
  json += "  \"wine\": " + std::to_string(wine) + ",\n";
  json += "  \"load\": \"" + load + "\",\n";
  json += "  \"pass_interval_ms\": {\"median\": " + number(f.passIntervalMedianMs) +
          ", \"p99\": " + number(f.passIntervalP99Ms) + "},\n";
  json += "  \"video_samples_per_second\": " + number(f.videoSamplesPerSecond) + ",\n";
  json += "  \"video_samples\": " + std::to_string(f.videoSamples) + ",\n";
  json += "  \"frames_dropped\": " + std::to_string(f.videoTicks) + ",\n";
  json += "  \"largest_sound_hole_ms\": " + number(f.largestSoundHoleMs) + ",\n";
  json += "  \"audio_samples\": " + std::to_string(f.audioSamples) + ",\n";
  json += "  \"click_offset_ms\": {\"microphone\": " + number(f.microphoneClickOffsetMs) +
          ", \"loopback\": " + number(f.loopbackClickOffsetMs) + "},\n";
  json += "  \"delivery_ms\": {\"microphone\": " + number(f.microphoneDeliveryMs) +
          ", \"loopback\": " + number(f.loopbackDeliveryMs) + "},\n";
  json += "  \"video_seconds\": " + number(f.videoSeconds) + ",\n";
  json += "  \"recorded_on_clock_s\": " + number(f.recordedOnClockSeconds) + ",\n";
  json += "  \"start_delay_ms\": " + number(f.startDelaySeconds * 1000.0) + ",\n";
  json += "  \"audio_seconds\": " + number(f.audioSeconds) + ",\n";
  json += "  \"audio_minus_video_ms\": " + number((f.audioSeconds - f.videoSeconds) * 1000.0) + ",\n";
  json += "  \"pause\": {\"frames_in_file\": " + std::to_string(f.pauseFramesInFile) +
          ", \"step_across_ms\": {\"file\": " + number(f.pauseStepFileMs) +
          ", \"clock_less_pause\": " + number(f.pauseStepClockMs) + "}" +
          ", \"largest_video_step_ms\": " + number(f.largestVideoStepMs) +
          ", \"largest_video_step_at_s\": " + number(f.largestVideoStepAtS) +
          ", \"loudest_outside_clicks_dbfs\": " + number(f.loudestOutsideClicksDb) + "}\n";
  json += "}\n";
  return json;
}

}  // namespace vantrel::rig
