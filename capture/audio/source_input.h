#pragma once
// One audio source's way into the mixer: each packet the endpoint reads is
// converted to stereo float, resampled to 48000 Hz by the source's own
// continuous resampler and appended to the source's accumulator, at the place
// its capture time gives it. Lives in the AudioMixer; used on the capture
// worker thread only.
//
// Placement. The accumulator's frames sit on the audio stream's timeline (48
// kHz frames of recording time): its first frame at Start(), which is never
// before the frames already written, and frames between those written and
// Start() count as silence. A packet with a capture time lands where the
// sound before it ends (End() plus what waits in the resampler):
// - landing more than EARLY_LIMIT_FRAMES before its capture time (packets
//   were lost, or the source was quiet), silence fills the gap first;
// - landing more than LATE_LIMIT_FRAMES after it (it was captured for a time
//   already written, e.g. before the recording began or during a pause), its
//   frames for that time are dropped; silence counted for the source while it
//   delivered nothing (ExtendSilenceTo) and not written yet gives way to it
//   first, and after such silence the packet lands exactly. After a drain (a pause), frames
//   captured before the resume point the mixer names are dropped as well:
//   the packets still pending then were captured in the pause;
// - in between it lands as it is, and the difference (TakeTiming) lets the
//   drift control trim the ratio.
// Those limits hold for a stream's sound once it flows. The first timed
// packet of a stream (the recording's first, captured partly before the
// origin, or the first after StreamRestarted) lands exactly at its capture
// time: silence fills any gap, frames for a time already taken are dropped.
// Left to the drift control, such a jump of a few milliseconds would hold the
// ratio at its limit and slide the sound for seconds.
// A packet without a capture time is appended where the sound ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/audio/packet_sink.h"
#include "capture/audio/resampler.h"
#include "capture/audio/sample_accumulator.h"
#include "capture/audio/sample_conversion.h"

namespace vantrel {

class SourceInput final : public PacketSink {
 public:
  // The most an accumulator holds: two seconds, the endpoint buffer's second
  // plus the second a quiet other source may hold the mix back. A source that
  // runs further ahead of the mixer loses its oldest sound beyond this.
  static constexpr std::size_t MAX_HELD_FRAMES = 2 * MIX_SAMPLE_RATE;
  // Packets are converted in runs of this many frames, so that a packet of
  // any length needs no more scratch memory than this.
  static constexpr std::size_t RUN_FRAMES = 4096;
  // 48 kHz frames a timed packet may land before (early) or after (late) its
  // capture time before it is moved there.
  static constexpr std::int64_t EARLY_LIMIT_FRAMES = 1440;  // 30 ms
  static constexpr std::int64_t LATE_LIMIT_FRAMES = 1920;   // 40 ms

  // Reads at most frames x format.channels x format.bitsPerSample / 8 bytes
  // of data. See ClassifyPacket for what becomes silence and what is dropped.
  void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                    std::optional<MediaTime> captureTime) override;

  SampleAccumulator& Accumulator() { return accumulator_; }
  const SampleAccumulator& Accumulator() const { return accumulator_; }
  StreamResampler& Resampler() { return resampler_; }
  const StreamResampler& Resampler() const { return resampler_; }

  // Timeline frame of the accumulator's first frame, and of its end.
  std::int64_t Start() const { return start_; }
  std::int64_t End() const { return start_ + static_cast<std::int64_t>(accumulator_.Frames()); }

  // The mixer wrote everything before frame written: what the accumulator
  // holds for that time goes, and Start() moves up to it.
  void Consume(std::int64_t written);
  // Puts the silence between written and Start() into the accumulator when
  // it is at most frames long, so that a block of frames can be mixed from
  // memory; a longer silence stays uncounted in memory (the block is silence
  // for this source).
  void PadFront(std::int64_t written, std::int64_t frames);
  // The source delivered nothing for that time: silence up to frame end (at
  // most up to the held bound). What the resampler still owes comes first.
  void ExtendSilenceTo(std::int64_t end);
  // Lets out what the resampler still owes, as if silence followed.
  void Flush();
  // The packets still pending were dropped on a paused pass; sound captured
  // before timeline frame resumed belongs to the pause.
  void Drained(std::int64_t resumed) { resumedAt_ = resumed; }
  // The endpoint stream was opened again (a lost or changed device): the old
  // stream's sound ends with what the resampler holds, and the next timed
  // packet lands exactly at its capture time.
  void StreamRestarted();

  // Frames appended since the previous call that are still held: the newest
  // Frames() - returned .. Frames() - 1 of the accumulator.
  std::size_t TakeNewFrames();

  // What the timed packets since the previous call said.
  struct Timing {
    bool timed = false;         // at least one packet had a capture time
    bool moved = false;         // silence was put in or frames dropped for one
    double offsetFrames = 0.0;  // the newest one's capture time less where it landed
  };
  Timing TakeTiming();

 private:
  // Where a timed packet's first frame would land, given what is held and
  // what waits in the resampler; returns how many of its frames to skip.
  std::uint32_t Place(std::uint32_t frames, MediaTime captureTime);
  // Frames the accumulator can still take under MAX_HELD_FRAMES.
  std::int64_t Room() const;
  void Trim();

  SampleAccumulator accumulator_;
  StreamResampler resampler_;
  std::vector<float> scratch_;
  std::size_t newFrames_ = 0;
  std::int64_t start_ = 0;
  std::int64_t resumedAt_ = -1;   // after a drain: the first frame that is not the pause's
  std::int64_t written_ = 0;      // the mixer wrote everything before this frame
  std::int64_t fillerFrom_ = -1;  // the held sound ends in silence counted from here (ExtendSilenceTo)
  bool newStream_ = true;  // no timed packet placed since the stream (re)started
  Timing timing_;
};

// Recording time in 48 kHz frames, rounded toward minus infinity; negative
// times give negative frames.
std::int64_t TimelineFrame(MediaTime time);

}  // namespace vantrel
