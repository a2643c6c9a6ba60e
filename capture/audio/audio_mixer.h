#pragma once
// The two-source mixer: turns what the loopback and microphone sources have
// delivered into blocks of interleaved 16-bit stereo PCM at 48000 Hz, stamped
// by the audio clock, and keeps that sound in place against the picture.
//
// Contract with the capture worker (all on the worker thread):
// - Running pass with the audio stream enabled and a first desktop image:
//   each source's pending packets go to Input(source).AppendPacket, then
//   MixNextBlock(loopbackOpen, microphoneOpen, t) with t the pass's
//   pause-adjusted recording time (the clock of the video sample times). A
//   yielded block is written at its own sampleTime and duration.
// - Paused pass: pending packets are dropped without reaching the mixer, and
//   the mixer is not called, except that DrainAndDiscard calls
//   SourceDrained(source) after dropping a source's packets. t excludes the
//   pause, so the sound after it continues where the sound before it ended.
// - Before the first desktop image the sources are not read; right before it
//   both are drained, so that an endpoint buffer that filled during set-up
//   loses nothing captured after it. The first read may still bring sound
//   captured partly before the origin, which is placed by its age.
//
// How sound is placed. The audio clock counts the frames written; the block
// written next always begins where the last one ended, so sample times stay
// contiguous. Each source's SourceInput keeps its sound on that timeline:
// packets with a capture time (the performance-counter instant the device
// reported, mapped onto recording time) land at that time, with silence
// where packets were lost and without what belongs to a time already written
// (see source_input.h). The mixer then:
// - feeds each source's remaining difference between capture time and
//   landing place to its DriftControl, which trims the source's resampling
//   ratio, so a device clock that runs fast or slow neither drifts from the
//   picture nor fills its accumulator;
// - counts a source that delivered nothing up to a horizon before the
//   recording time as silence up to that horizon (loopback delivers no
//   packets while nothing plays; a device may also deliver in bursts). While
//   the source delivered within the last BURST_HORIZON_FRAMES, the horizon is
//   that second, as long as the endpoint buffer, so a burst of up to a second
//   still lands where it was captured; a source quiet for longer counts as
//   silence up to QUIET_HORIZON_FRAMES before the recording time. So a quiet
//   or vanished source holds the other one back for a second at most;
// - writes, as one block, the silence that every open source has before its
//   sound (at most MAX_CATCH_UP_FRAMES per pass, straight into the block),
//   then as far as every open source has delivered.
// Packets without a capture time (the device could not tell it) are placed
// by the time at which they were read: their newest sound should sit
// LEAD_TARGET_FRAMES before the pass's recording time; sound that would land
// more than UNTIMED_EARLY_LIMIT_FRAMES early gets silence before it, sound
// more than UNTIMED_LATE_LIMIT_FRAMES late loses its oldest part, and after a
// pause only the sound captured since the resume (less RESUME_MARGIN_FRAMES)
// is kept. (Timed packets keep to SourceInput's own limits.)
//
// Seam for the last mix at Stop: ExtendToEnd(end) lets each open source's
// resampler out and counts it as silence up to end; a pass through Emit with
// the take of the longest source then writes everything.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/audio/drift_control.h"
#include "capture/audio/packet_sink.h"
#include "capture/audio/sample_accumulator.h"
#include "capture/audio/source_input.h"
#include "common/media_time.h"
#include "control/capture_ports.h"
#include "encode/media_buffer.h"

namespace vantrel {

// Values: the smallest block written (10 ms).
constexpr std::size_t MIN_BLOCK_VALUES = 960;

// Frames of 48 kHz sound.
constexpr std::int64_t LEAD_TARGET_FRAMES = 480;           // 10 ms
constexpr std::int64_t UNTIMED_EARLY_LIMIT_FRAMES = 1920;  // 40 ms
constexpr std::int64_t UNTIMED_LATE_LIMIT_FRAMES = 1440;   // 30 ms
constexpr std::int64_t QUIET_HORIZON_FRAMES = 4800;        // 100 ms
constexpr std::int64_t BURST_HORIZON_FRAMES = 48000;       // 1 s
constexpr std::int64_t MAX_CATCH_UP_FRAMES = 480000;       // 10 s
constexpr std::int64_t RESUME_MARGIN_FRAMES = 960;         // 20 ms
constexpr std::int64_t DRIFT_MAX_ELAPSED_FRAMES = 4800;    // 100 ms

// How many values to write this pass, from the open flags and how many
// values each source has delivered beyond the written end. Both open: as far
// as both have delivered (a quiet source delivers silence up to the quiet
// horizon, see above). One open: everything it holds. Rounded down to an
// even number; below MIN_BLOCK_VALUES nothing is written.
std::size_t ChooseTakeCount(bool loopbackOpen, bool microphoneOpen, std::size_t loopbackSize,
                            std::size_t microphoneSize);

// Fills take 16-bit values: value i is loopback[i] + microphone[i] (a missing
// value counts 0.0), clamped to -1..1, times 32767 truncated toward zero. A
// sum that is not a number is stored as 0.
void MixBlock(const float* loopback, std::size_t loopbackSize, const float* microphone,
              std::size_t microphoneSize, std::size_t take, std::int16_t* out);

struct BlockTimes {
  MediaTime sampleTime = 0;
  MediaTime duration = 0;
};

// Frames written on the audio stream. Times come from the running total, so
// truncation of single durations never accumulates.
class AudioClock {
 public:
  std::int64_t FramesWritten() const { return framesWritten_; }
  // The times of a block of frames frames that begins at the current total;
  // the total then grows by frames.
  BlockTimes Advance(std::int64_t frames);

 private:
  std::int64_t framesWritten_ = 0;
};

// 48 kHz frames in a media time, truncated; negative times give 0.
std::int64_t MediaTimeToFrames(MediaTime time);

class AudioMixer {
 public:
  // buffers makes the block buffers (MFCreateMemoryBuffer); it must outlive
  // the mixer.
  explicit AudioMixer(MediaBufferFactory& buffers);

  // Where the endpoint code hands each packet read from source.
  PacketSink& Input(AudioSourceId source);

  // Tells the mixer that source's pending packets were dropped on a paused
  // pass: what is still pending when the recording resumes was captured in
  // the pause and is kept out. Before the first pass (the drain right before
  // the origin) it changes nothing.
  void SourceDrained(AudioSourceId source);

  // Tells the mixer that source's endpoint stream was opened again (a lost
  // or changed device): its next timed packet lands exactly at its capture
  // time, and the drift control learns the new stream's clock afresh.
  void SourceRestarted(AudioSourceId source);

  // The next block to write, if any. recordingTime: this pass's pause-adjusted
  // media time. When no buffer can be made or locked, nothing is yielded and
  // everything stays for the next pass (the clock does not move).
  std::optional<AudioBlock> MixNextBlock(bool loopbackOpen, bool microphoneOpen, MediaTime recordingTime);

  // At Stop, after the last read; call until it yields nothing. The first
  // call places and mixes the new sound as MixNextBlock does at recordingEnd;
  // then blocks of up to MAX_CATCH_UP_FRAMES bring the clock to recordingEnd,
  // with what a source holds too little of, open or not, counted as silence.
  // Nothing once the clock has reached recordingEnd, or when no buffer can
  // be made. Sound held beyond recordingEnd is left unwritten.
  std::optional<AudioBlock> MixFinalBlock(bool loopbackOpen, bool microphoneOpen, MediaTime recordingEnd);

  const SampleAccumulator& Accumulator(AudioSourceId source) const;
  const AudioClock& Clock() const { return clock_; }
  // The resampling ratio adjustment currently applied to source.
  double RateAdjustment(AudioSourceId source) const;

 private:
  struct Source {
    SourceInput input;
    DriftControl drift;
    std::int64_t lastUpdate = -1;  // recording frames at the last drift update
    std::int64_t fresh = 0;        // frames delivered since the previous pass
    bool drained = false;          // a paused pass dropped its packets since (untimed packets)
    std::int64_t lastDelivered = -1;  // recording frames of the last pass that brought sound
  };

  Source& SourceFor(AudioSourceId source);
  const Source& SourceFor(AudioSourceId source) const;
  // Fills open with the open sources, loopback first; returns how many.
  int OpenSources(bool loopbackOpen, bool microphoneOpen, Source* (&open)[2]);
  // Places what each open source delivered since the previous pass at
  // recording frame now, which then is the previous pass.
  void PlacePass(Source* const* open, int count, std::int64_t now);
  // The silence every open source has between the written end and its sound,
  // at most limit; limit when none is open.
  std::int64_t SharedSilence(Source* const* open, int count, std::int64_t limit) const;
  // Recording frame from which sound belongs to a resumed recording.
  std::int64_t ResumePoint() const;
  void Place(Source& source, std::int64_t now);
  void PlaceUntimed(Source& source, std::int64_t now);
  static double DriftElapsedSeconds(const Source& source, std::int64_t now);
  // Lets each open source's resampler out and counts the source as silence
  // up to frame end (the last mix at Stop).
  void ExtendToEnd(Source* const* open, int count, std::int64_t end);
  // Writes silence frames of silence, then take values mixed from the open
  // sources, and consumes them; nothing when no buffer can be made.
  std::optional<AudioBlock> Emit(Source* const* open, int count, std::int64_t silence, std::size_t take);

  MediaBufferFactory& buffers_;
  Source loopback_;
  Source microphone_;
  AudioClock clock_;
  std::int64_t lastNow_ = -1;  // recording frames of the previous pass
  bool finalMixed_ = false;    // MixFinalBlock placed the last sound
  std::vector<std::int16_t> block_;
};

}  // namespace vantrel
