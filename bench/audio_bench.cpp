// Speed of the audio path as a multiple of real time: the x_realtime counter
// is seconds of sound handled per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/audio/audio_mixer.h"
#include "capture/audio/source_input.h"
#include "encode/media_buffer.h"

namespace vantrel {
namespace {

class HeapBuffer final : public MediaBuffer {
 public:
  explicit HeapBuffer(std::uint32_t bytes) : bytes_(bytes) {}
  std::uint8_t* Lock() override { return bytes_.data(); }
  void Unlock() override {}
  void SetCurrentLength(std::uint32_t) override {}

 private:
  std::vector<std::uint8_t> bytes_;
};

class HeapBuffers final : public MediaBufferFactory {
 public:
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override {
    return std::make_unique<HeapBuffer>(maxLength);
  }
};

// 10 ms of a 440 Hz float stereo tone at rate.
std::vector<std::uint8_t> TenMilliseconds(int rate) {
  const int frames = rate / 100;
  std::vector<float> samples(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    samples[2 * static_cast<std::size_t>(i)] = samples[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
  }
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

PacketFormat FloatStereo(int rate) {
  PacketFormat format;
  format.isFloat = true;
  format.bitsPerSample = 32;
  format.channels = 2;
  format.sampleRate = rate;
  return format;
}

void RealTime(benchmark::State& state, double secondsPerIteration) {
  state.counters["x_realtime"] =
      benchmark::Counter(secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// 10 ms packets at state.range(0) Hz into one source, resampled at the
// nominal ratio trimmed by rateAdjustment. Untrimmed, the first packet sets
// the rate, as on a recording.
void AppendPackets(benchmark::State& state, double rateAdjustment) {
  const int rate = static_cast<int>(state.range(0));
  const auto packet = TenMilliseconds(rate);
  const PacketFormat format = FloatStereo(rate);
  SourceInput input;
  if (rateAdjustment != 0.0) {
    input.Resampler().SetInputRate(rate);
    input.Resampler().SetRateAdjustment(rateAdjustment);
  }
  for (auto _ : state) {
    input.AppendPacket(format, packet.data(), static_cast<std::uint32_t>(rate / 100), 0, std::nullopt);
    // What the mixer would take away, so the accumulator stays small.
    if (input.Accumulator().Size() > 9600) input.Accumulator().RemoveFront(input.Accumulator().Size() - 960);
  }
  RealTime(state, 0.010);
}

void BM_AppendPacket(benchmark::State& state) { AppendPackets(state, 0.0); }
BENCHMARK(BM_AppendPacket)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);

// The same with the drift trim at work: the ratio is off the table's phases
// and every output frame interpolates between two of them.
void BM_AppendPacketTrimmed(benchmark::State& state) { AppendPackets(state, 0.0013); }
BENCHMARK(BM_AppendPacketTrimmed)->Arg(44100)->Arg(48000);

// One worker pass every 33 ms with both sources delivering (44.1 kHz
// loopback, 48 kHz microphone): three 10 ms packets each, then the mix.
void BM_MixNextBlock(benchmark::State& state) {
  const auto loopbackPacket = TenMilliseconds(44100);
  const auto microphonePacket = TenMilliseconds(48000);
  HeapBuffers buffers;
  AudioMixer mixer(buffers);
  MediaTime now = 0;
  std::int64_t packets = 0;
  for (auto _ : state) {
    now += 330000;
    for (; packets * 100000 < now; ++packets) {
      mixer.Input(AudioSourceId::Loopback).AppendPacket(FloatStereo(44100), loopbackPacket.data(), 441, 0, packets * 100000);
      mixer.Input(AudioSourceId::Microphone).AppendPacket(FloatStereo(48000), microphonePacket.data(), 480, 0, packets * 100000);
    }
    benchmark::DoNotOptimize(mixer.MixNextBlock(true, true, now));
  }
  RealTime(state, 0.033);
}
BENCHMARK(BM_MixNextBlock);

}  // namespace
}  // namespace vantrel
