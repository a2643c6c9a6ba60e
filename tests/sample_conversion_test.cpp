#include "capture/audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "capture/audio/audio_mixer.h"
#include "capture/audio/source_input.h"

namespace vantrel {
namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<std::uint8_t> FloatBytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<std::uint8_t> Int16Bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Interleaved float samples: sample s of frame i is i + s / 10.
std::vector<float> Ramp(std::uint32_t frames, int channels) {
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int s = 0; s < channels; ++s) samples.push_back(static_cast<float>(i) + static_cast<float>(s) / 10.0f);
  }
  return samples;
}

std::vector<float> Held(const SourceInput& input) {
  const SampleAccumulator& acc = input.Accumulator();
  return std::vector<float>(acc.Data(), acc.Data() + acc.Size());
}

PacketFormat Format(bool isFloat, int bits, int channels, int rate) {
  PacketFormat f;
  f.isFloat = isFloat;
  f.bitsPerSample = bits;
  f.channels = channels;
  f.sampleRate = rate;
  return f;
}

TEST(AppendPacket, FloatAt48000PassesThroughUnchanged) {
  SourceInput input;
  const std::vector<float> samples = Ramp(480, 2);
  const auto bytes = FloatBytes(samples);
  input.AppendPacket(Format(true, 32, 2, 48000), bytes.data(), 480, 0, std::nullopt);
  EXPECT_EQ(Held(input), samples);
}

// Frames one packet yields into a fresh source once the resampler has let
// out what it holds: the input's duration at 48 kHz, rounded up (output
// positions 0, step, 2 step, ... below the input's length).
TEST(AppendPacket, FrameCountsOfSinglePacketsOnceFlushed) {
  struct Case {
    const char* name;
    int rate;
    std::uint32_t frames;
    std::uint32_t flags;
    std::size_t expectedFrames;
  };
  const Case cases[] = {
      {"441 at 44.1 kHz", 44100, 441, 0, 480},
      {"110 at 11.025 kHz (478.9)", 11025, 110, 0, 479},
      {"480 at 96 kHz", 96000, 480, 0, 240},
      {"one at 44.1 kHz", 44100, 1, 0, 2},
      {"silent 480 at 44.1 kHz (522.4)", 44100, 480, PACKET_FLAG_SILENT, 523},
      {"480 at 48 kHz, at once", 48000, 480, 0, 480},
  };
  for (const Case& c : cases) {
    SourceInput input;
    const auto bytes = FloatBytes(Ramp(c.frames, 2));
    input.AppendPacket(Format(true, 32, 2, c.rate), bytes.data(), c.frames, c.flags, std::nullopt);
    input.Flush();
    EXPECT_EQ(input.Accumulator().Frames(), c.expectedFrames) << c.name;
  }
}

std::vector<std::uint8_t> Int24Bytes(const std::vector<std::int32_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (std::int32_t v : samples) {
    const auto u = static_cast<std::uint32_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((u >> 16) & 0xFF));
  }
  return bytes;
}

std::vector<std::uint8_t> Int32Bytes(const std::vector<std::int32_t>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST(AppendPacket, SampleValuesOfTheFormatRows) {
  struct Case {
    const char* name;
    PacketFormat format;
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames;
    std::uint32_t flags;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"mono int16 full scale", Format(false, 16, 1, 48000), Int16Bytes({-32768, 32767}), 2, 0,
       {-1.0f, -1.0f, 0.999969482421875f, 0.999969482421875f}},
      {"stereo int16", Format(false, 16, 2, 48000), Int16Bytes({16384, -8192}), 1, 0, {0.5f, -0.25f}},
      {"float beyond full scale is kept", Format(true, 32, 2, 48000), FloatBytes({1.5f, -2.0f}), 1, 0,
       {1.5f, -2.0f}},
      {"24-bit packed", Format(false, 24, 2, 48000), Int24Bytes({-8388608, 4194304}), 1, 0, {-1.0f, 0.5f}},
      {"24 valid bits in a 32-bit container", Format(false, 32, 2, 48000),
       Int32Bytes({0x40000000, static_cast<std::int32_t>(0xC0000000u)}), 1, 0, {0.5f, -0.5f}},
      {"32-bit integer", Format(false, 32, 2, 48000),
       Int32Bytes({static_cast<std::int32_t>(0x80000000u), 0x20000000}), 1, 0, {-1.0f, 0.25f}},
      {"8-bit unsigned", Format(false, 8, 2, 48000), {0x00, 0xC0}, 1, 0, {-1.0f, 0.5f}},
      {"silent flag wins over the bytes", Format(true, 32, 2, 48000), FloatBytes({0.7f, 0.7f}), 1,
       PACKET_FLAG_SILENT | 0x1u, {0.0f, 0.0f}},
      {"other flag bits are ignored", Format(true, 32, 2, 48000), FloatBytes({0.7f, 0.7f}), 1, 0x1u | 0x4u,
       {0.7f, 0.7f}},
  };
  for (const Case& c : cases) {
    SourceInput input;
    input.AppendPacket(c.format, c.bytes.data(), c.frames, c.flags, std::nullopt);
    EXPECT_EQ(Held(input), c.expected) << c.name;
  }
}

PacketFormat Masked(int channels, std::uint32_t mask) {
  PacketFormat f = Format(true, 32, channels, 48000);
  f.channelMask = mask;
  return f;
}

// A signal on one channel at a time, measured at the output: which side it
// reaches and how loud. Front left and right at unity, centre and surround
// at -3 dB, LFE dropped, and no scaling of the sum. Without speaker
// positions (mask 0, or only bits no speaker is known for) the first two
// channels are left and right.
TEST(AppendPacket, SurroundChannelsAreDownmixedByTheirSpeakers) {
  constexpr float H = 0.70710678f;
  struct Case {
    const char* name;
    PacketFormat format;
    std::vector<std::pair<float, float>> gains;  // per channel: into left, into right
  };
  const Case cases[] = {
      {"5.1", Masked(6, 0x3F), {{1, 0}, {0, 1}, {H, H}, {0, 0}, {H, 0}, {0, H}}},
      {"5.1 side", Masked(6, 0x60F), {{1, 0}, {0, 1}, {H, H}, {0, 0}, {H, 0}, {0, H}}},
      {"7.1", Masked(8, 0x63F), {{1, 0}, {0, 1}, {H, H}, {0, 0}, {H, 0}, {0, H}, {H, 0}, {0, H}}},
      {"7.0", Masked(7, 0x637), {{1, 0}, {0, 1}, {H, H}, {H, 0}, {0, H}, {H, 0}, {0, H}}},
      {"mask naming fewer speakers than channels", Masked(4, 0x7), {{1, 0}, {0, 1}, {H, H}, {0, 0}}},
      {"mask 0, 6 channels", Masked(6, 0), {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"mask 0, 12 channels", Masked(12, 0), {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                             {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"unknown speakers only", Masked(3, 0x80040000u), {{1, 0}, {0, 1}, {0, 0}}},
      {"mask 0, one channel", Masked(1, 0), {{1, 1}}},
  };
  for (const Case& c : cases) {
    for (std::size_t channel = 0; channel < c.gains.size(); ++channel) {
      std::vector<float> frame(static_cast<std::size_t>(c.format.channels), 0.0f);
      frame[channel] = 0.5f;
      SourceInput input;
      input.AppendPacket(c.format, FloatBytes(frame).data(), 1, 0, std::nullopt);
      const std::vector<float> held = Held(input);
      ASSERT_EQ(held.size(), 2u);
      EXPECT_NEAR(held[0], 0.5f * c.gains[channel].first, 1e-6) << c.name << " channel " << channel;
      EXPECT_NEAR(held[1], 0.5f * c.gains[channel].second, 1e-6) << c.name << " channel " << channel;
    }
  }
}

// Stereo content on the front speakers of a surround endpoint reaches the
// mix at the level the user heard; every channel at full scale in phase is
// carried as it sums and clamps at full scale in the mix, never wraps.
TEST(AppendPacket, SurroundLevelsReachTheMixUnscaledAndClampThere) {
  for (const PacketFormat& format : {Masked(6, 0x3F), Masked(8, 0x63F), Masked(7, 0x637)}) {
    SCOPED_TRACE(format.channelMask);
    std::vector<float> stereo(static_cast<std::size_t>(format.channels), 0.0f);
    stereo[0] = 0.5f;
    stereo[1] = -0.25f;
    SourceInput front;
    front.AppendPacket(format, FloatBytes(stereo).data(), 1, 0, std::nullopt);
    const std::vector<float> held = Held(front);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_LE(std::fabs(20.0 * std::log10(held[0] / 0.5)), 0.1);
    EXPECT_LE(std::fabs(20.0 * std::log10(held[1] / -0.25)), 0.1);

    for (float value : {1.0f, -1.0f}) {
      SourceInput all;
      const std::size_t frames = 480;
      all.AppendPacket(format,
                       FloatBytes(std::vector<float>(frames * static_cast<std::size_t>(format.channels), value)).data(),
                       frames, 0, std::nullopt);
      const std::vector<float> sum = Held(all);
      EXPECT_GT(std::fabs(sum[0]), 1.5f);
      std::vector<std::int16_t> pcm(sum.size());
      MixBlock(sum.data(), sum.size(), nullptr, 0, sum.size(), pcm.data());
      for (std::int16_t v : pcm) EXPECT_EQ(v, value > 0 ? 32767 : -32767);
    }
  }
}

TEST(AppendPacket, NullDataIsSilenceOfThePacketsLength) {
  SourceInput input;
  input.AppendPacket(Format(true, 32, 2, 48000), nullptr, 480, 0, std::nullopt);
  EXPECT_EQ(Held(input), std::vector<float>(960, 0.0f));
}

// Fields no endpoint reports must neither be read past the packet's
// frames x channels x bits / 8 bytes (the buffers here are exactly that
// long, so AddressSanitizer catches any overread) nor divide by zero or
// allocate without bound. They give silence of the packet's length when its
// duration is known, and nothing when it is not.
TEST(AppendPacket, AbsurdFormatsGiveSilenceOrNothing) {
  struct Case {
    const char* name;
    PacketFormat format;
    std::uint32_t frames;
    std::size_t expectedFrames;
  };
  const Case cases[] = {
      {"no channels", Format(true, 32, 0, 48000), 480, 480},
      {"negative channels", Format(true, 32, -2, 48000), 480, 480},
      {"more channels than a mix format can name", Format(true, 32, 70000, 48000), 4, 4},
      {"12-bit", Format(false, 12, 2, 48000), 480, 480},
      {"64-bit float", Format(true, 64, 2, 48000), 480, 480},
      {"16-bit float", Format(true, 16, 2, 48000), 480, 480},
      {"negative width", Format(false, -16, 2, 48000), 480, 480},
      {"zero width", Format(true, 0, 2, 48000), 480, 480},
      {"zero rate", Format(true, 32, 2, 0), 480, 0},
      {"negative rate", Format(true, 32, 2, -48000), 480, 0},
      {"rate below any device", Format(true, 32, 2, 999), 480, 0},
      {"rate above any device", Format(true, 32, 2, 768001), 480, 0},
      {"more than one second in one packet", Format(true, 32, 2, 48000), 48001, 0},
      {"exactly one second", Format(true, 32, 2, 48000), 48000, 48000},
  };
  for (const Case& c : cases) {
    std::int64_t bytes = std::int64_t{c.frames} * c.format.channels * c.format.bitsPerSample / 8;
    if (c.format.channels <= 0 || c.format.bitsPerSample <= 0) bytes = 0;
    // One byte short of the full packet would be caught as well; exactly the
    // packet is what the endpoint guarantees.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes) + 1, 0x3F);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[static_cast<std::size_t>(bytes)]);
    if (bytes > 0) std::memcpy(exact.get(), data.data(), static_cast<std::size_t>(bytes));
    SourceInput input;
    input.AppendPacket(c.format, exact.get(), c.frames, 0, std::nullopt);
    EXPECT_EQ(input.Accumulator().Frames(), c.expectedFrames) << c.name;
    if (c.expectedFrames > 0 && !(c.format.isFloat && c.format.bitsPerSample == 32 && c.format.channels == 2)) {
      // (A float format that is read comes through as its bytes.)
      EXPECT_EQ(Held(input), std::vector<float>(2 * c.expectedFrames, 0.0f)) << c.name;
    }
  }
}

TEST(AppendPacket, NothingAtAllForZeroFrames) {
  SourceInput input;
  input.AppendPacket(Format(true, 32, 2, 44100), nullptr, 0, 0, std::nullopt);
  EXPECT_EQ(input.Accumulator().Size(), 0u);
}

TEST(AppendPacket, NeverHoldsMoreThanTwoSeconds) {
  SourceInput input;
  const auto bytes = FloatBytes(Ramp(44100, 2));
  for (int i = 0; i < 3; ++i) input.AppendPacket(Format(true, 32, 2, 44100), bytes.data(), 44100, 0, std::nullopt);
  EXPECT_EQ(input.Accumulator().Frames(), SourceInput::MAX_HELD_FRAMES);
  // The newest sound is what stays: the last values are near the ramp's end.
  EXPECT_GT(Held(input).back(), 44000.0f);
}

// Whatever the packet sizes, the output keeps pace with the input's duration:
// nothing is lost at packet boundaries, so the count never drifts.
TEST(StreamResampler, OutputFramesStayWithinOneFrameOfTheInputDuration) {
  std::mt19937 random(20240601u);
  for (int rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000}) {
    for (int sequence = 0; sequence < 5; ++sequence) {
      SourceInput input;
      std::uniform_int_distribution<std::uint32_t> size(1, static_cast<std::uint32_t>(rate / 50));
      std::uint64_t inputFrames = 0;
      std::uint64_t outputFrames = 0;
      for (int packet = 0; packet < 200; ++packet) {
        const std::uint32_t frames = size(random);
        input.AppendPacket(Format(true, 32, 2, rate), nullptr, frames, 0, std::nullopt);
        inputFrames += frames;
        outputFrames += input.Accumulator().Frames();
        input.Accumulator().Clear();
        // What waits in the filter is owed, not lost.
        const double owed = input.Resampler().PendingInputFrames() * 48000.0 / rate;
        const double duration = static_cast<double>(inputFrames) * 48000.0 / rate;
        ASSERT_LE(std::abs(static_cast<double>(outputFrames) + owed - duration), 1.0)
            << rate << " Hz, sequence " << sequence << ", packet " << packet;
      }
    }
  }
}

std::vector<float> Sine(std::uint32_t frames, int rate, double hz, double amplitude = 1.0) {
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * PI * hz * i / rate;
    samples.push_back(static_cast<float>(amplitude * std::sin(phase)));
    samples.push_back(static_cast<float>(0.5 * amplitude * std::cos(phase)));
  }
  return samples;
}

TEST(StreamResampler, ASineCutIntoPacketsEqualsTheSineResampledWhole) {
  std::mt19937 random(7u);
  for (int rate : {44100, 32000, 96000}) {
    const std::uint32_t total = static_cast<std::uint32_t>(rate);  // one second
    const auto bytes = FloatBytes(Sine(total, rate, 1000.0));
    const PacketFormat format = Format(true, 32, 2, rate);

    SourceInput whole;
    whole.AppendPacket(format, bytes.data(), total, 0, std::nullopt);

    SourceInput cut;
    std::uniform_int_distribution<std::uint32_t> size(1, 700);
    for (std::uint32_t first = 0; first < total;) {
      const std::uint32_t frames = std::min(size(random), total - first);
      cut.AppendPacket(format, bytes.data() + std::size_t{first} * 8, frames, 0, std::nullopt);
      first += frames;
    }

    const std::vector<float> a = Held(whole);
    const std::vector<float> b = Held(cut);
    ASSERT_EQ(a.size(), b.size()) << rate;
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << rate << " value " << i;
  }
}

// In-place radix-2 FFT of re/im (size a power of two).
void Fft(std::vector<double>& re, std::vector<double>& im) {
  const std::size_t n = re.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * PI / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const double wr = std::cos(angle * static_cast<double>(k));
        const double wi = std::sin(angle * static_cast<double>(k));
        const double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
        const double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
        re[i + k + len / 2] = re[i + k] - xr;
        im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
    }
  }
}

struct Spectrum {
  std::vector<double> amplitude;  // per bin, as the amplitude of a sine on that bin
};

constexpr std::size_t FFT_SIZE = 32768;
constexpr double BIN_HZ = 48000.0 / FFT_SIZE;

// The left channel's spectrum over FFT_SIZE frames from first, under a
// four-term Blackman-Harris window (side lobes 92 dB down).
Spectrum Analyse(const std::vector<float>& stereo, std::size_t first) {
  std::vector<double> re(FFT_SIZE), im(FFT_SIZE, 0.0);
  double windowSum = 0.0;
  for (std::size_t i = 0; i < FFT_SIZE; ++i) {
    const double x = 2.0 * PI * static_cast<double>(i) / static_cast<double>(FFT_SIZE);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    windowSum += w;
    re[i] = w * stereo[2 * (first + i)];
  }
  Fft(re, im);
  Spectrum s;
  for (std::size_t k = 0; k <= FFT_SIZE / 2; ++k) s.amplitude.push_back(2.0 * std::hypot(re[k], im[k]) / windowSum);
  return s;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Resamples a tone of amplitude 0.5 and returns the output's spectrum.
Spectrum ResampledTone(int rate, double hz, double adjustment = 0.0) {
  const auto frames = static_cast<std::uint32_t>(rate);  // one second
  const auto bytes = FloatBytes(Sine(frames, rate, hz, 0.5));
  SourceInput input;
  input.Resampler().SetInputRate(rate);
  input.Resampler().SetRateAdjustment(adjustment);
  for (std::uint32_t first = 0; first < frames; first += 441) {
    const std::uint32_t count = std::min<std::uint32_t>(441, frames - first);
    input.AppendPacket(Format(true, 32, 2, rate), bytes.data() + std::size_t{first} * 8, count, 0, std::nullopt);
  }
  return Analyse(Held(input), 4096);
}

// Tones on exact bins of the analysis, from 44.1, 96 and 192 kHz: the tone
// keeps its level within 0.1 dB up to 18 kHz, and nothing else in the output
// comes within 80 dB of it (images and aliases alike). Tones above the
// output's band (96 and 192 kHz sources) must not fold back into it.
TEST(StreamResampler, AliasesStay80dBDownAndThePassbandIsFlatTo18kHz) {
  double worstAlias = -1000.0;
  double worstFlatness = 0.0;
  for (int rate : {44100, 96000, 192000}) {
    for (double wanted : {1000.0, 10000.0, 15000.0, 18000.0}) {
      const double hz = std::round(wanted / BIN_HZ) * BIN_HZ;
      const auto bin = static_cast<std::size_t>(std::lround(hz / BIN_HZ));
      const Spectrum s = ResampledTone(rate, hz);
      const double level = Db(s.amplitude[bin] / 0.5);
      double spur = 0.0;
      for (std::size_t k = 1; k < s.amplitude.size(); ++k) {
        if (k + 6 > bin && k < bin + 6) continue;  // the tone's own main lobe
        spur = std::max(spur, s.amplitude[k]);
      }
      const double alias = Db(spur / s.amplitude[bin]);
      EXPECT_LE(std::fabs(level), 0.1) << rate << " Hz source, tone " << hz;
      EXPECT_LE(alias, -80.0) << rate << " Hz source, tone " << hz;
      worstAlias = std::max(worstAlias, alias);
      worstFlatness = std::max(worstFlatness, std::fabs(level));
    }
  }
  // Above the output's Nyquist frequency nothing may come through.
  // 25 kHz at 96 kHz lies just past the transition band: a cutoff moved up
  // to the stop-band edge folds it back to 23 kHz.
  for (auto [rate, hz] : {std::pair{96000, 25000.0}, std::pair{96000, 30000.0}, std::pair{192000, 40000.0},
                          std::pair{192000, 70000.0}}) {
    const Spectrum s = ResampledTone(rate, hz);
    const double loudest = *std::max_element(s.amplitude.begin() + 1, s.amplitude.end());
    EXPECT_LE(Db(loudest / 0.5), -80.0) << rate << " Hz source, tone " << hz;
    worstAlias = std::max(worstAlias, Db(loudest / 0.5));
  }
  std::printf("resampler: worst alias %.1f dB below the tone, passband within %.4f dB to 18 kHz\n", -worstAlias,
              worstFlatness);
}

// With the drift trim at work the phases fall between the table's rows and
// are interpolated: still nothing within 80 dB of the tone.
TEST(StreamResampler, TrimmedRatioKeepsAliases80dBDown) {
  for (double adjustment : {0.003, -0.0047}) {
    for (double hz : {1000.0, 15000.0}) {
      const Spectrum s = ResampledTone(44100, hz, adjustment);
      const auto peak = static_cast<std::size_t>(
          std::max_element(s.amplitude.begin() + 1, s.amplitude.end()) - s.amplitude.begin());
      double spur = 0.0;
      for (std::size_t k = 1; k < s.amplitude.size(); ++k) {
        if (k + 8 > peak && k < peak + 8) continue;
        spur = std::max(spur, s.amplitude[k]);
      }
      EXPECT_LE(Db(spur / s.amplitude[peak]), -80.0) << adjustment << " " << hz;
      // Input consumed faster by the trim plays higher.
      EXPECT_NEAR(static_cast<double>(peak) * BIN_HZ, hz * (1.0 + adjustment), 2 * BIN_HZ);
    }
  }
}

TEST(StreamResampler, AdjustedRatioChangesTheOutputRateByThatFraction) {
  for (double adjustment : {0.002, -0.002}) {
    SourceInput input;
    input.Resampler().SetRateAdjustment(adjustment);
    std::size_t out = 0;
    for (int i = 0; i < 1000; ++i) {
      input.AppendPacket(Format(true, 32, 2, 48000), nullptr, 480, 0, std::nullopt);
      out += input.Accumulator().Frames();
      input.Accumulator().Clear();
    }
    EXPECT_NEAR(static_cast<double>(out), 480000.0 / (1.0 + adjustment), 100.0) << adjustment;
  }
}

}  // namespace
}  // namespace vantrel
