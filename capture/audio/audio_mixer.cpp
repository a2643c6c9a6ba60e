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
    if (loopbackSize == 0) {
      take = microphoneSize > LONE_SOURCE_VALUES ? microphoneSize : 0;
    } else if (microphoneSize == 0) {
      take = loopbackSize > LONE_SOURCE_VALUES ? loopbackSize : 0;
    } else {
      take = std::min(loopbackSize, microphoneSize);
    }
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

void ConsumeFront(SampleAccumulator& accumulator, std::size_t take) {
  if (accumulator.Size() < take) {
    accumulator.Clear();
  } else {
    accumulator.RemoveFront(take);
  }
}

BlockTimes AudioClock::Advance(std::int64_t frames) {
  BlockTimes times;
  times.sampleTime = framesWritten_ * MEDIA_TIME_PER_SECOND / MIX_SAMPLE_RATE;
  framesWritten_ += frames;
  times.duration = frames * MEDIA_TIME_PER_SECOND / MIX_SAMPLE_RATE;
  return times;
}

std::int64_t MediaTimeToFrames(MediaTime time) {
  if (time <= 0) return 0;
  // 48000 / 10,000,000 = 3 / 625, split so that no product overflows.
  return time / 625 * 3 + time % 625 * 3 / 625;
}

AudioMixer::AudioMixer(MediaBufferFactory& buffers) : buffers_(buffers) {}

AudioMixer::Source& AudioMixer::SourceFor(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

const AudioMixer::Source& AudioMixer::SourceFor(AudioSourceId source) const {
  return source == AudioSourceId::Loopback ? loopback_ : microphone_;
}

PacketSink& AudioMixer::Input(AudioSourceId source) { return SourceFor(source).input; }

void AudioMixer::SourceDrained(AudioSourceId source) { SourceFor(source).drained = true; }

const SampleAccumulator& AudioMixer::Accumulator(AudioSourceId source) const {
  return SourceFor(source).input.Accumulator();
}

double AudioMixer::RateAdjustment(AudioSourceId source) const {
  return SourceFor(source).input.Resampler().RateAdjustment();
}

std::int64_t AudioMixer::CatchUpSilence(Source* const* open, int count, std::int64_t now) {
  const std::int64_t written = clock_.FramesWritten();
  if (count == 0 || now - written <= static_cast<std::int64_t>(SourceInput::MAX_HELD_FRAMES)) return 0;
  std::int64_t silence = MAX_CATCH_UP_FRAMES;
  for (int i = 0; i < count; ++i) {
    const SampleAccumulator& held = open[i]->input.Accumulator();
    const std::int64_t old = static_cast<std::int64_t>(held.Frames()) - open[i]->fresh;
    // Sound held from before comes first; only silence can be skipped over.
    if (!std::all_of(held.Data(), held.Data() + 2 * ToSize(old), [](float v) { return v == 0.0f; })) return 0;
    const std::int64_t needed = open[i]->fresh > 0 ? now - written - open[i]->fresh - LEAD_TARGET_FRAMES
                                                   : now - written - QUIET_HORIZON_FRAMES;
    silence = std::min(silence, needed);
  }
  if (silence < static_cast<std::int64_t>(MIN_BLOCK_VALUES / 2)) return 0;
  for (int i = 0; i < count; ++i) {
    SampleAccumulator& held = open[i]->input.Accumulator();
    const std::int64_t old = static_cast<std::int64_t>(held.Frames()) - open[i]->fresh;
    held.RemoveFront(2 * ToSize(std::min(old, silence)));
  }
  return silence;
}

void AudioMixer::Place(Source& source, std::int64_t now, std::int64_t start) {
  SampleAccumulator& held = source.input.Accumulator();
  const std::int64_t written = start;
  std::int64_t level = static_cast<std::int64_t>(held.Frames());
  std::int64_t fresh = source.fresh;

  if (fresh > 0 && source.drained) {
    // Only the newest sound is the resumed recording's; the rest was
    // captured while paused.
    const std::int64_t old = level - fresh;
    const std::int64_t resumed = lastNow_ < 0 ? 0 : lastNow_ + PASS_FRAMES;
    const std::int64_t keep = std::clamp<std::int64_t>(now - resumed - RESUME_MARGIN_FRAMES, 0, fresh);
    held.EraseFrames(ToSize(old), ToSize(fresh - keep));
    level -= fresh - keep;
    fresh = keep;
    source.drift.Restart();
  }
  source.drained = false;
  const auto room = static_cast<std::int64_t>(SourceInput::MAX_HELD_FRAMES) - level;

  if (fresh > 0) {
    const std::int64_t lead = now - written - level;
    if (lead > EARLY_LIMIT_FRAMES) {
      // Silence where the source delivered nothing, between what it held
      // before and the sound it delivered now.
      held.InsertSilence(ToSize(level - fresh), ToSize(std::min(lead - LEAD_TARGET_FRAMES, room)));
      source.drift.Restart();
    } else if (lead < -LATE_LIMIT_FRAMES) {
      held.RemoveFront(2 * ToSize(std::min(level, LEAD_TARGET_FRAMES - lead)));
      source.drift.Restart();
    } else {
      const double elapsed =
          source.lastUpdate < 0 ? 0.0
                                : static_cast<double>(std::clamp<std::int64_t>(now - source.lastUpdate, 0,
                                                                               QUIET_HORIZON_FRAMES)) /
                                      MIX_SAMPLE_RATE;
      const double error = static_cast<double>(lead - LEAD_TARGET_FRAMES) / MIX_SAMPLE_RATE;
      source.input.Resampler().SetRateAdjustment(source.drift.Update(error, elapsed));
    }
    source.lastUpdate = now;
  }

  const std::int64_t end = written + static_cast<std::int64_t>(held.Frames());
  const std::int64_t horizon = now - QUIET_HORIZON_FRAMES;
  if (end < horizon) {
    const auto space = static_cast<std::int64_t>(SourceInput::MAX_HELD_FRAMES - held.Frames());
    held.AppendSilence(ToSize(std::min(horizon - end, space)));
  }
}

std::optional<AudioBlock> AudioMixer::MixNextBlock(bool loopbackOpen, bool microphoneOpen,
                                                   MediaTime recordingTime) {
  const std::int64_t now = MediaTimeToFrames(recordingTime);
  Source* open[2] = {nullptr, nullptr};
  int count = 0;
  if (loopbackOpen) open[count++] = &loopback_;
  if (microphoneOpen) open[count++] = &microphone_;
  for (int i = 0; i < count; ++i) {
    open[i]->fresh = static_cast<std::int64_t>(open[i]->input.TakeNewFrames());
  }
  const std::int64_t silence = CatchUpSilence(open, count, now);
  for (int i = 0; i < count; ++i) Place(*open[i], now, clock_.FramesWritten() + silence);
  lastNow_ = now;

  SampleAccumulator& sys = loopback_.input.Accumulator();
  SampleAccumulator& mic = microphone_.input.Accumulator();
  const std::size_t take = ChooseTakeCount(loopbackOpen, microphoneOpen, sys.Size(), mic.Size());
  const std::size_t lead = 2 * ToSize(silence);
  const std::size_t values = lead + take;
  if (values == 0) return std::nullopt;

  const auto bytes = static_cast<std::uint32_t>(values * 2);
  MediaBufferPtr buffer = buffers_.CreateMemoryBuffer(bytes);
  if (!buffer) return std::nullopt;
  std::uint8_t* memory = buffer->Lock();
  if (memory == nullptr) return std::nullopt;

  block_.assign(values, 0);
  MixBlock(sys.Data(), sys.Size(), mic.Data(), mic.Size(), take, block_.data() + lead);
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

  ConsumeFront(sys, take);
  ConsumeFront(mic, take);
  const BlockTimes times = clock_.Advance(static_cast<std::int64_t>(values / 2));
  AudioBlock block;
  block.buffer = std::move(buffer);
  block.sampleTime = times.sampleTime;
  block.duration = times.duration;
  return block;
}

std::optional<AudioBlock> AudioMixer::MixFinalBlock(bool loopbackOpen, bool microphoneOpen,
                                                    MediaTime recordingEnd) {
  if (!finalMixed_) {
    finalMixed_ = true;
    if (std::optional<AudioBlock> block = MixNextBlock(loopbackOpen, microphoneOpen, recordingEnd)) return block;
  }
  const std::int64_t frames =
      std::min(MediaTimeToFrames(recordingEnd) - clock_.FramesWritten(), MAX_CATCH_UP_FRAMES);
  if (frames <= 0) return std::nullopt;

  const std::size_t values = 2 * ToSize(frames);
  const auto bytes = static_cast<std::uint32_t>(values * 2);
  MediaBufferPtr buffer = buffers_.CreateMemoryBuffer(bytes);
  if (!buffer) return std::nullopt;
  std::uint8_t* memory = buffer->Lock();
  if (memory == nullptr) return std::nullopt;
  SampleAccumulator& sys = loopback_.input.Accumulator();
  SampleAccumulator& mic = microphone_.input.Accumulator();
  // A value a source does not hold is mixed as silence.
  block_.assign(values, 0);
  MixBlock(sys.Data(), sys.Size(), mic.Data(), mic.Size(), values, block_.data());
  for (std::size_t i = 0; i < values; ++i) {
    const auto value = static_cast<std::uint16_t>(block_[i]);
    memory[2 * i] = static_cast<std::uint8_t>(value & 0xFFu);
    memory[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  buffer->Unlock();
  buffer->SetCurrentLength(bytes);
  ConsumeFront(sys, values);
  ConsumeFront(mic, values);

  const BlockTimes times = clock_.Advance(frames);
  AudioBlock block;
  block.buffer = std::move(buffer);
  block.sampleTime = times.sampleTime;
  block.duration = times.duration;
  return block;
}

}  // namespace vantrel
