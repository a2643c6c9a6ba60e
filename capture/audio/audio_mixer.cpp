#include "capture/audio/audio_mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "control/capture_timeline.h"

namespace vantrel {
namespace {

constexpr float MIX_SCALE = 32767.0f;
// One running pass of the capture worker, in 48 kHz frames.
constexpr auto PASS_FRAMES = static_cast<std::int64_t>(PASS_TARGET_MS * MIX_SAMPLE_RATE / 1000.0);

std::int16_t ToPcm(float s) {
  if (s > 1.0f) s = 1.0f;
  if (s < -1.0f) s = -1.0f;
  // NaN passes both tests; converting it would be undefined.
  return std::isnan(s) ? std::int16_t{0} : static_cast<std::int16_t>(s * MIX_SCALE);
}

std::size_t ToSize(std::int64_t frames) { return static_cast<std::size_t>(std::max<std::int64_t>(0, frames)); }

}  // namespace

std::size_t ChooseTakeCount(bool loopbackOpen, bool microphoneOpen, std::size_t loopbackSize,
                            std::size_t microphoneSize) {
  std::size_t take = 0;
  if (loopbackOpen && microphoneOpen) {
    take = std::min(loopbackSize, microphoneSize);
  } else if (loopbackOpen) {
    take = loopbackSize;
  } else if (microphoneOpen) {
    take = microphoneSize;
  }
  take &= ~std::size_t{1};
  return take < MIN_BLOCK_VALUES ? 0 : take;
}

void MixBlock(const float* loopback, std::size_t loopbackSize, const float* microphone,
              std::size_t microphoneSize, std::size_t take, std::int16_t* out) {
  const std::size_t both = std::min({take, loopbackSize, microphoneSize});
  std::size_t i = 0;
  for (; i < both; ++i) out[i] = ToPcm(loopback[i] + microphone[i]);
  for (; i < std::min(take, loopbackSize); ++i) out[i] = ToPcm(loopback[i]);
  for (; i < std::min(take, microphoneSize); ++i) out[i] = ToPcm(microphone[i]);
  for (; i < take; ++i) out[i] = 0;
}

BlockTimes AudioClock::Advance(std::int64_t frames) {
  BlockTimes times;
  times.sampleTime = framesWritten_ * MEDIA_TIME_PER_SECOND / MIX_SAMPLE_RATE;
  framesWritten_ += frames;
  times.duration = frames * MEDIA_TIME_PER_SECOND / MIX_SAMPLE_RATE;
  return times;
}

std::int64_t MediaTimeToFrames(MediaTime time) { return std::max<std::int64_t>(0, TimelineFrame(time)); }

AudioMixer::AudioMixer(MediaBufferFactory& buffers) : buffers_(buffers) {}

AudioMixer::Source& AudioMixer::SourceFor(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

const AudioMixer::Source& AudioMixer::SourceFor(AudioSourceId source) const {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

PacketSink& AudioMixer::Input(AudioSourceId source) { return SourceFor(source).input; }

void AudioMixer::SourceDrained(AudioSourceId source) {
  // Drained before the first pass: what was dropped was captured before the
  // origin, and what comes next belongs to the recording.
  if (lastNow_ < 0) return;
  Source& drained = SourceFor(source);
  drained.drained = true;
  drained.input.Drained(ResumePoint());
}

std::int64_t AudioMixer::ResumePoint() const {
  // The pause began about one pass after the last mixed pass; sound captured
  // before that mapped into the pause's recording time is the pause's.
  return lastNow_ < 0 ? 0 : lastNow_ + PASS_FRAMES;
}

void AudioMixer::SourceRestarted(AudioSourceId source) {
  Source& restarted = SourceFor(source);
  restarted.input.StreamRestarted();
  // The stream may come from another device, with a clock of its own.
  restarted.drift = DriftControl{};
  restarted.input.Resampler().SetRateAdjustment(0.0);
}

const SampleAccumulator& AudioMixer::Accumulator(AudioSourceId source) const {
  return SourceFor(source).input.Accumulator();
}

double AudioMixer::RateAdjustment(AudioSourceId source) const {
  return SourceFor(source).input.Resampler().RateAdjustment();
}

double AudioMixer::DriftElapsedSeconds(const Source& source, std::int64_t now) {
  // The time since the source's last drift update, bounded so that one long
  // pass cannot swing the controller.
  if (source.lastUpdate < 0) return 0.0;
  return static_cast<double>(std::clamp<std::int64_t>(now - source.lastUpdate, 0, DRIFT_MAX_ELAPSED_FRAMES)) /
         MIX_SAMPLE_RATE;
}

void AudioMixer::PlaceUntimed(Source& source, std::int64_t now) {
  SampleAccumulator& held = source.input.Accumulator();
  std::int64_t level = static_cast<std::int64_t>(held.Frames());
  std::int64_t fresh = std::min(source.fresh, level);
  if (source.drained) {
    // Only the newest sound is the resumed recording's; the rest was
    // captured while paused.
    const std::int64_t old = level - fresh;
    const std::int64_t keep = std::clamp<std::int64_t>(now - ResumePoint() - RESUME_MARGIN_FRAMES, 0, fresh);
    held.EraseFrames(ToSize(old), ToSize(fresh - keep));
    level -= fresh - keep;
    fresh = keep;
    source.drift.Restart();
  }
  const auto room = static_cast<std::int64_t>(SourceInput::MAX_HELD_FRAMES) - level;
  // Its newest sound was read at now, so it should end a little before now.
  const std::int64_t lead = now - LEAD_TARGET_FRAMES - source.input.End();
  if (lead > UNTIMED_EARLY_LIMIT_FRAMES - LEAD_TARGET_FRAMES) {
    // Silence where the source delivered nothing, between what it held
    // before and the sound it delivered now.
    held.InsertSilence(ToSize(level - fresh), ToSize(std::min(lead, room)));
    source.drift.Restart();
  } else if (lead < -UNTIMED_LATE_LIMIT_FRAMES - LEAD_TARGET_FRAMES) {
    held.RemoveFront(2 * ToSize(std::min(level, -lead)));
    source.drift.Restart();
  } else {
    source.input.Resampler().SetRateAdjustment(
        source.drift.Update(static_cast<double>(lead) / MIX_SAMPLE_RATE, DriftElapsedSeconds(source, now)));
  }
}

void AudioMixer::Place(Source& source, std::int64_t now) {
  const SourceInput::Timing timing = source.input.TakeTiming();
  if (timing.timed) {
    if (timing.moved) {
      source.drift.Restart();
    } else {
      source.input.Resampler().SetRateAdjustment(
          source.drift.Update(timing.offsetFrames / MIX_SAMPLE_RATE, DriftElapsedSeconds(source, now)));
    }
    source.lastUpdate = now;
  } else if (source.fresh > 0) {
    PlaceUntimed(source, now);
    source.lastUpdate = now;
  }
  if (source.fresh > 0 || timing.timed) {
    source.drained = false;
    source.lastDelivered = now;
  }
  const bool mayBurst = source.lastDelivered >= 0 && now - source.lastDelivered < BURST_HORIZON_FRAMES;
  source.input.ExtendSilenceTo(now - (mayBurst ? BURST_HORIZON_FRAMES : QUIET_HORIZON_FRAMES));
}

int AudioMixer::OpenSources(bool loopbackOpen, bool microphoneOpen, Source* (&open)[2]) {
  int count = 0;
  if (loopbackOpen) open[count++] = &loopback_;
  if (microphoneOpen) open[count++] = &microphone_;
  return count;
}

void AudioMixer::PlacePass(Source* const* open, int count, std::int64_t now) {
  for (int i = 0; i < count; ++i) {
    open[i]->fresh = static_cast<std::int64_t>(open[i]->input.TakeNewFrames());
    Place(*open[i], now);
  }
  lastNow_ = now;
}

std::int64_t AudioMixer::SharedSilence(Source* const* open, int count, std::int64_t limit) const {
  const std::int64_t written = clock_.FramesWritten();
  std::int64_t silence = limit;
  for (int i = 0; i < count; ++i) silence = std::min(silence, open[i]->input.Start() - written);
  return silence;
}

void AudioMixer::ExtendToEnd(Source* const* open, int count, std::int64_t end) {
  for (int i = 0; i < count; ++i) {
    open[i]->input.Flush();
    open[i]->input.ExtendSilenceTo(end);
  }
}

std::optional<AudioBlock> AudioMixer::Emit(Source* const* open, int count, std::int64_t silence, std::size_t take) {
  const std::int64_t written = clock_.FramesWritten();
  const std::size_t lead = 2 * ToSize(silence);
  const std::size_t values = lead + take;
  if (values == 0) return std::nullopt;

  const auto bytes = static_cast<std::uint32_t>(values * 2);
  MediaBufferPtr buffer = buffers_.CreateMemoryBuffer(bytes);
  if (!buffer) return std::nullopt;
  std::uint8_t* memory = buffer->Lock();
  if (memory == nullptr) return std::nullopt;

  // The block's sound starts after the silence; each source's own silence
  // before its sound is put into memory for the mix.
  const std::int64_t from = written + silence;
  const float* data[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    open[i]->input.PadFront(from, static_cast<std::int64_t>(take / 2));
    const SampleAccumulator& held = open[i]->input.Accumulator();
    const std::size_t index = open[i] == &loopback_ ? 0 : 1;
    data[index] = held.Data();
    sizes[index] = open[i]->input.Start() == from ? held.Size() : 0;
  }
  block_.assign(values, 0);
  MixBlock(data[0], sizes[0], data[1], sizes[1], take, block_.data() + lead);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(memory, block_.data(), values * 2);
  } else {
    for (std::size_t i = 0; i < values; ++i) {
      const auto value = static_cast<std::uint16_t>(block_[i]);
      memory[2 * i] = static_cast<std::uint8_t>(value & 0xFFu);
      memory[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  buffer->Unlock();
  buffer->SetCurrentLength(bytes);

  const std::int64_t end = from + static_cast<std::int64_t>(take / 2);
  for (int i = 0; i < count; ++i) open[i]->input.Consume(end);
  const BlockTimes times = clock_.Advance(static_cast<std::int64_t>(values / 2));
  AudioBlock block;
  block.buffer = std::move(buffer);
  block.sampleTime = times.sampleTime;
  block.duration = times.duration;
  return block;
}

std::optional<AudioBlock> AudioMixer::MixFinalBlock(bool loopbackOpen, bool microphoneOpen,
                                                    MediaTime recordingEnd) {
  const std::int64_t end = MediaTimeToFrames(recordingEnd);
  Source* open[2] = {nullptr, nullptr};
  const int count = OpenSources(loopbackOpen, microphoneOpen, open);
  if (!finalMixed_) {
    // The last read is placed as on any pass; then every resampler gives out
    // what it still holds and each source counts as silence up to the end,
    // so that a quiet source holds nothing back.
    finalMixed_ = true;
    PlacePass(open, count, end);
    ExtendToEnd(open, count, end);
  }
  const std::int64_t frames = std::min(end - clock_.FramesWritten(), MAX_CATCH_UP_FRAMES);
  if (frames <= 0) return std::nullopt;
  // Silence that every source has before its sound goes straight into the
  // block; a source that holds less than the rest is mixed as silence there.
  const std::int64_t silence = std::clamp<std::int64_t>(SharedSilence(open, count, frames), 0, frames);
  return Emit(open, count, silence, 2 * ToSize(frames - silence));
}

std::optional<AudioBlock> AudioMixer::MixNextBlock(bool loopbackOpen, bool microphoneOpen,
                                                   MediaTime recordingTime) {
  const std::int64_t now = MediaTimeToFrames(recordingTime);
  Source* open[2] = {nullptr, nullptr};
  const int count = OpenSources(loopbackOpen, microphoneOpen, open);
  PlacePass(open, count, now);

  // Silence every open source has before its sound is written straight into
  // the block; then as far as all have delivered.
  const std::int64_t written = clock_.FramesWritten();
  std::int64_t silence = SharedSilence(open, count, count > 0 ? MAX_CATCH_UP_FRAMES : 0);
  if (silence < static_cast<std::int64_t>(MIN_BLOCK_VALUES / 2)) silence = 0;
  std::size_t delivered[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    delivered[open[i] == &loopback_ ? 0 : 1] = 2 * ToSize(open[i]->input.End() - written - silence);
  }
  // Silence counted beyond the held bound waits for later passes, so that no
  // block is larger than the catch-up silence and two seconds of sound.
  const std::size_t take = std::min(ChooseTakeCount(loopbackOpen, microphoneOpen, delivered[0], delivered[1]),
                                    2 * SourceInput::MAX_HELD_FRAMES);
  return Emit(open, count, silence, take);
}

}  // namespace vantrel
