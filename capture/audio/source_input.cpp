#include "capture/audio/source_input.h"

#include <algorithm>
#include <cmath>

namespace vantrel {
std::int64_t TimelineFrame(MediaTime time) {
  // 48000 / 10,000,000 = 3 / 625, split so that no product overflows.
  std::int64_t whole = time / 625;
  std::int64_t rest = time % 625;
  if (rest < 0) {
    rest += 625;
    --whole;
  }
  return whole * 3 + rest * 3 / 625;
}

std::uint32_t SourceInput::Place(std::uint32_t frames, MediaTime captureTime) {
  const double rate = static_cast<double>(resampler_.InputRate());
  const double perInput = MIX_SAMPLE_RATE / rate;
  double landing = static_cast<double>(End()) + resampler_.PendingInputFrames() * perInput;
  std::int64_t captured = TimelineFrame(captureTime);
  double earlyLimit = static_cast<double>(EARLY_LIMIT_FRAMES);
  double lateLimit = static_cast<double>(LATE_LIMIT_FRAMES);
  if (newStream_) {
    // The first packet of a stream that lands (of the recording, captured
    // partly before its origin, or of a reopened device) is no drift for the
    // drift control to absorb slowly but a jump: it lands exactly at its
    // capture time. A packet dropped whole (captured before the origin or in
    // a pause) leaves that to the next one.
    earlyLimit = 0.5;
    lateLimit = 0.5;
  }
  if (fillerFrom_ >= 0 && static_cast<double>(captured) < landing) {
    // The sound before it is silence counted for a source that delivered
    // nothing: what of it is not written yet gives way to the sound, and the
    // sound lands exactly where it was captured.
    const std::int64_t end = std::max({captured, fillerFrom_, written_});
    if (end < End()) {
      if (accumulator_.Frames() == 0) {
        start_ = std::max(end, written_);
      } else {
        const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(End() - end, static_cast<std::int64_t>(accumulator_.Frames())));
        accumulator_.ShrinkTo(accumulator_.Size() - 2 * drop);
      }
    }
    landing = static_cast<double>(End());
    lateLimit = 0.5;
  }
  double offset = static_cast<double>(captured) - landing;
  std::uint32_t skip = 0;
  if (resumedAt_ >= 0) {
    // Captured in the pause: dropped up to the resume point.
    const std::int64_t paused = resumedAt_ - captured;
    if (paused > 0) {
      const auto pausedInput = static_cast<std::int64_t>(std::ceil(static_cast<double>(paused) * rate / MIX_SAMPLE_RATE));
      if (pausedInput >= static_cast<std::int64_t>(frames)) return frames;
      skip = static_cast<std::uint32_t>(pausedInput);
      captureTime += static_cast<MediaTime>(static_cast<double>(skip) / rate * MEDIA_TIME_PER_SECOND);
      captured = TimelineFrame(captureTime);
      offset = static_cast<double>(captured) - landing;
    }
    resumedAt_ = -1;
  }
  if (offset > earlyLimit) {
    // A gap: what waits in the resampler ends the sound before it, silence
    // fills it.
    Flush();
    const std::int64_t gap = captured - End();
    if (accumulator_.Frames() == 0) {
      start_ += std::max<std::int64_t>(0, gap);
    } else if (gap > 0) {
      if (gap <= Room()) {
        accumulator_.AppendSilence(static_cast<std::size_t>(gap));
      } else {
        // Longer than the held bound allows: what is held (older than the
        // gap) is given up for the sound after it.
        start_ = captured;
        accumulator_.Clear();
      }
    }
    timing_.moved = true;
    offset = 0.0;
  } else if (offset < -lateLimit) {
    const double late = -offset * rate / MIX_SAMPLE_RATE;
    skip += static_cast<std::uint32_t>(std::min<double>(frames - skip, std::ceil(late - 1e-9)));
    timing_.moved = true;
    offset = 0.0;
  }
  if (skip >= frames) return frames;
  newStream_ = false;
  timing_.timed = true;
  timing_.offsetFrames = offset;
  return skip;
}

void SourceInput::AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames,
                               std::uint32_t flags, std::optional<MediaTime> captureTime) {
  const PacketKind kind = ClassifyPacket(format, data, frames, flags);
  if (kind == PacketKind::Ignored) return;
  if (format.sampleRate != resampler_.InputRate()) {
    // A new mix format (the device was reopened): the old stream ends here.
    Flush();
    resampler_.SetInputRate(format.sampleRate);
  }
  std::uint32_t skip = 0;
  if (captureTime && (flags & PACKET_FLAG_TIMESTAMP_ERROR) == 0) {
    skip = Place(frames, *captureTime);
    if (skip >= frames) return;
  }
  const StereoMix mix = StereoMixFor(format.channels, format.channelMask);
  scratch_.resize(2 * RUN_FRAMES);
  for (std::size_t first = skip; first < frames; first += RUN_FRAMES) {
    const std::size_t count = std::min<std::size_t>(RUN_FRAMES, frames - first);
    ConvertToStereo(kind, format, mix, data, first, count, scratch_.data());
    const std::size_t before = accumulator_.Frames();
    resampler_.Process(scratch_.data(), count, accumulator_);
    newFrames_ += accumulator_.Frames() - before;
    Trim();
  }
  fillerFrom_ = -1;
  newFrames_ = std::min(newFrames_, accumulator_.Frames());
}

std::int64_t SourceInput::Room() const {
  return static_cast<std::int64_t>(MAX_HELD_FRAMES - std::min(MAX_HELD_FRAMES, accumulator_.Frames()));
}

void SourceInput::Trim() {
  if (accumulator_.Frames() > MAX_HELD_FRAMES) {
    // The oldest sound goes; what follows keeps its place on the timeline.
    const std::size_t excess = accumulator_.Frames() - MAX_HELD_FRAMES;
    accumulator_.RemoveFront(2 * excess);
    start_ += static_cast<std::int64_t>(excess);
  }
}

void SourceInput::Consume(std::int64_t written) {
  written_ = std::max(written_, written);
  if (fillerFrom_ >= 0) fillerFrom_ = std::max(fillerFrom_, written);
  if (written <= start_) return;
  const auto gone = static_cast<std::size_t>(written - start_);
  if (gone >= accumulator_.Frames()) {
    accumulator_.Clear();
  } else {
    accumulator_.RemoveFront(2 * gone);
  }
  start_ = written;
}

void SourceInput::PadFront(std::int64_t written, std::int64_t frames) {
  // Only a lead that ends within the block is put in: a longer one leaves
  // the whole block to silence without any memory.
  const std::int64_t lead = start_ - written;
  if (lead <= 0 || lead > frames) return;
  accumulator_.InsertSilence(0, static_cast<std::size_t>(lead));
  start_ -= lead;
}

void SourceInput::ExtendSilenceTo(std::int64_t end) {
  if (End() >= end) return;
  Flush();
  if (fillerFrom_ < 0) fillerFrom_ = End();
  if (accumulator_.Frames() == 0) {
    start_ = std::max(start_, end);
    return;
  }
  const std::int64_t missing = std::min(end - End(), Room());
  if (missing > 0) accumulator_.AppendSilence(static_cast<std::size_t>(missing));
}

void SourceInput::StreamRestarted() {
  Flush();
  newStream_ = true;
}

void SourceInput::Flush() {
  const std::size_t before = accumulator_.Frames();
  resampler_.Flush(accumulator_);
  newFrames_ += accumulator_.Frames() - before;
  Trim();
}

std::size_t SourceInput::TakeNewFrames() {
  const std::size_t fresh = std::min(newFrames_, accumulator_.Frames());
  newFrames_ = 0;
  return fresh;
}

SourceInput::Timing SourceInput::TakeTiming() {
  const Timing timing = timing_;
  timing_ = Timing{};
  return timing;
}

}  // namespace vantrel
