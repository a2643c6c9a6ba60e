// The CPU half of packing a frame against the fastest copy of the same bytes.
// Each iteration packs one frame from a source whose rows carry padding and
// copies the same number of bytes with one memcpy, the two taking turns going
// first; the reported time is the pack's, ratio_to_memcpy is its speed over
// memcpy's (1.0: as fast as one memcpy).
//
// Upright: unrotated and 180 degrees at 1920x1080 and 3840x2160, quarter
// turns at 1080x1920 and 2160x3840 (the upright sizes of those monitors
// turned to portrait). Scaled: 5120x2880 and 7680x2160 desktops scaled to the
// encoder's limits, with the widest instructions and the baseline ones, and a
// desktop shrunk by 3, against memcpy of the source bytes. Buffers: packing a
// 3840x2160 frame into a pooled buffer against a fresh one each time.
//
// Both sides are timed in the thread's CPU time, not wall time: on a shared
// machine a copy of several milliseconds is often descheduled part-way, and
// wall time then measures the scheduler instead of the copy.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "capture/screen/frame_buffer_pool.h"
#include "capture/screen/frame_geometry.h"
#include "capture/screen/frame_scale.h"
#include "capture/screen/row_copy.h"
#include "encode/media_buffer.h"
#include "tests/support/memory_media_buffer.h"

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Source {
  vantrel::FrameSize surface;
  std::size_t rowPitch = 0;
  std::vector<std::uint8_t> bytes;

  Source(vantrel::FrameSize upright, vantrel::Rotation rotation)
      : surface(vantrel::SurfaceSize(upright, rotation)),
        rowPitch(std::size_t{surface.width} * 4 + 64),
        bytes(rowPitch * surface.height) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  vantrel::SurfaceImage Image() const {
    return {bytes.data(), rowPitch, surface.width, surface.height, surface.width, surface.height};
  }
};

// Times pack() against one memcpy of memcpyBytes, taking turns going first
// (whichever runs second finds more of both buffers in the cache).
template <typename Pack>
void AgainstMemcpy(benchmark::State& state, std::size_t memcpyBytes, Pack pack) {
  std::vector<std::uint8_t> from(memcpyBytes, 1);
  std::vector<std::uint8_t> to(memcpyBytes, 2);
  double packSeconds = 0;
  double memcpySeconds = 0;
  bool packFirst = true;
  for (auto _ : state) {
    double packed = 0;
    double copied = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const double t0 = ThreadSeconds();
      if ((turn == 0) == packFirst) {
        pack();
        benchmark::ClobberMemory();
        packed = ThreadSeconds() - t0;
      } else {
        std::memcpy(to.data(), from.data(), memcpyBytes);
        benchmark::ClobberMemory();
        copied = ThreadSeconds() - t0;
      }
    }
    packFirst = !packFirst;
    packSeconds += packed;
    memcpySeconds += copied;
    state.SetIterationTime(packed);
  }
  benchmark::DoNotOptimize(to.data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memcpyBytes));
  state.counters["memcpy_ms"] = memcpySeconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio_to_memcpy"] = packSeconds > 0 ? memcpySeconds / packSeconds : 0;
}

// args: upright width, height, rotation in quarter turns.
void PackUprightAgainstMemcpy(benchmark::State& state) {
  const vantrel::FrameSize upright{static_cast<std::uint32_t>(state.range(0)),
                                   static_cast<std::uint32_t>(state.range(1))};
  const auto rotation = static_cast<vantrel::Rotation>(state.range(2));
  const Source source(upright, rotation);
  const auto frameBytes = upright.width * upright.height * 4;
  std::vector<std::uint8_t> destination(frameBytes);
  const vantrel::PackedFrameShape shape{upright.width, upright.height, frameBytes};
  const vantrel::SurfaceImage image = source.Image();
  AgainstMemcpy(state, frameBytes,
                [&] { vantrel::PackUpright(image, rotation, destination.data(), shape); });
  benchmark::DoNotOptimize(destination.data());
}

BENCHMARK(PackUprightAgainstMemcpy)
    ->ArgNames({"w", "h", "quarter_turns"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 2})
    ->Args({1080, 1920, 1})
    ->Args({2160, 3840, 1})
    ->Args({1080, 1920, 3})
    ->Args({2160, 3840, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// args: desktop width, height, 1 for the widest instructions the processor
// has or 0 for the baseline ones; the frame is the encoder-sized one. The
// memcpy copies the desktop's bytes.
void PackScaledAgainstMemcpy(benchmark::State& state) {
  const vantrel::FrameSize upright{static_cast<std::uint32_t>(state.range(0)),
                                   static_cast<std::uint32_t>(state.range(1))};
  const vantrel::FrameSize frame = vantrel::VideoFrameSize(upright);
  const Source source(upright, vantrel::Rotation::Identity);
  const auto frameBytes = frame.width * frame.height * 4;
  std::vector<std::uint8_t> destination(frameBytes);
  const vantrel::PackedFrameShape shape{frame.width, frame.height, frameBytes};
  const vantrel::SurfaceImage image = source.Image();
  vantrel::FrameScaler scaler(state.range(2) != 0 ? vantrel::ScaleInstructions::Widest
                                                  : vantrel::ScaleInstructions::Baseline);
  AgainstMemcpy(state, std::size_t{upright.width} * upright.height * 4, [&] {
    scaler.Pack(image, vantrel::Rotation::Identity, {0, 0, frame.width, frame.height}, destination.data(), shape);
  });
  state.counters["frame_w"] = frame.width;
  state.counters["frame_h"] = frame.height;
  state.counters["wide"] = scaler.Wide() ? 1 : 0;
  benchmark::DoNotOptimize(destination.data());
}

BENCHMARK(PackScaledAgainstMemcpy)
    ->ArgNames({"w", "h", "wide"})
    ->Args({5120, 2880, 1})
    ->Args({7680, 2160, 1})
    ->Args({5120, 2880, 0})
    ->Args({7680, 2160, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 3840x2160 desktop shrunk by 3 into a 1280x720 frame, as when the display
// changes under a recording: halved once before the filter. Against memcpy
// of the desktop's bytes.
void PackShrunkBeyondTwoAgainstMemcpy(benchmark::State& state) {
  const vantrel::FrameSize upright{3840, 2160};
  const vantrel::PackedFrameShape shape{1280, 720, 1280 * 720 * 4};
  const Source source(upright, vantrel::Rotation::Identity);
  std::vector<std::uint8_t> destination(shape.bytes);
  const vantrel::SurfaceImage image = source.Image();
  vantrel::FrameScaler scaler;
  AgainstMemcpy(state, std::size_t{upright.width} * upright.height * 4, [&] {
    scaler.Pack(image, vantrel::Rotation::Identity, {0, 0, shape.width, shape.height}, destination.data(), shape);
  });
  benchmark::DoNotOptimize(destination.data());
}

BENCHMARK(PackShrunkBeyondTwoAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

// arg: 1 pooled, 0 fresh. The writer holds the two newest frames, as an
// encoder with a short queue does, and lets go of older ones.
void PackIntoBuffer(benchmark::State& state) {
  const bool pooled = state.range(0) != 0;
  const vantrel::FrameSize upright{3840, 2160};
  const Source source(upright, vantrel::Rotation::Identity);
  const auto frameBytes = upright.width * upright.height * 4;
  const vantrel::PackedFrameShape shape{upright.width, upright.height, frameBytes};
  const vantrel::SurfaceImage image = source.Image();
  // Fresh buffers as the platform's are: newly allocated zeroed pages,
  // faulted in by the first write.
  vantrel::testing::MemoryMediaBufferFactory heap;
  vantrel::FrameBufferPool pool(heap);
  vantrel::MediaBufferFactory& buffers = pooled ? static_cast<vantrel::MediaBufferFactory&>(pool) : heap;
  std::deque<vantrel::MediaBufferPtr> writer;
  for (auto _ : state) {
    vantrel::MediaBufferPtr buffer = buffers.CreateMemoryBuffer(frameBytes);
    vantrel::PackUpright(image, vantrel::Rotation::Identity, buffer->Lock(), shape);
    buffer->Unlock();
    writer.push_back(std::move(buffer));
    if (writer.size() > 2) writer.pop_front();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frameBytes);
}

BENCHMARK(PackIntoBuffer)->ArgName("pooled")->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
