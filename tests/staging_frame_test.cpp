#include "capture/screen/staging_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen/desktop_screen_capture.h"
#include "capture/screen/frame_scale.h"
#include "capture/screen/row_copy.h"
#include "tests/support/fake_display.h"
#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::AsMemory;
using testing::DesktopByte;
using testing::FakeAcquire;
using testing::FakeDisplay;
using testing::FakeDisplayApi;
using testing::MemoryMediaBufferFactory;
using testing::OneOutput;

// ---------------------------------------------------------------------------
// The row copy on its own.

// A 3 x 2 image whose rows are padded to 16 bytes (12 bytes of pixels, 4 of
// padding marked 0xEE): the packed frame holds row 1 then row 0, 12 bytes
// each, no padding, every byte (the fourth included) as it was.
TEST(RowCopyTest, PackedRowsAreBottomUpWithoutPaddingAndKeepEveryByte) {
  const std::size_t pitch = 16;
  std::vector<std::uint8_t> image(pitch * 2, 0xEE);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t i = 0; i < 12; ++i) image[y * pitch + i] = static_cast<std::uint8_t>(0x10 * (y + 1) + i);

  std::vector<std::uint8_t> frame(24, 0x55);
  CopyRowsBottomUp(image.data(), pitch, 3, 2, frame.data(), {3, 2, 24});

  std::vector<std::uint8_t> expected;
  for (std::uint32_t y : {1u, 0u})
    for (std::uint32_t i = 0; i < 12; ++i) expected.push_back(static_cast<std::uint8_t>(0x10 * (y + 1) + i));
  EXPECT_EQ(frame, expected);
}

// The packed frame keeps its own size whatever the image's: the shared
// top-left part is copied, the rest is black, nothing is written past the
// frame's bytes and nothing is read past the image's rows (the image vector
// is exactly pitch x height, so ASan sees any stray read).
struct MismatchCase {
  const char* name;
  std::uint32_t imageWidth, imageHeight;
  std::uint32_t frameWidth, frameHeight, frameBytes;
};

class RowCopyMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(RowCopyMismatchTest, CopiesTheSharedPartAndBlackensTheRest) {
  const MismatchCase& c = GetParam();
  const std::size_t pitch = std::size_t{c.imageWidth} * 4 + 8;
  std::vector<std::uint8_t> image(pitch * c.imageHeight);
  for (std::uint32_t y = 0; y < c.imageHeight; ++y)
    for (std::uint32_t x = 0; x < c.imageWidth; ++x)
      for (std::uint32_t ch = 0; ch < 4; ++ch) image[y * pitch + x * 4 + ch] = DesktopByte(9, x, y, ch);

  const std::size_t guard = 16;
  std::vector<std::uint8_t> out(c.frameBytes + guard, 0x77);
  CopyRowsBottomUp(image.data(), pitch, c.imageWidth, c.imageHeight, out.data(),
                   {c.frameWidth, c.frameHeight, c.frameBytes});

  for (std::uint32_t i = 0; i < c.frameBytes / 4; ++i) {
    const std::uint32_t row = i / c.frameWidth;
    const std::uint32_t x = i % c.frameWidth;
    const std::uint32_t y = c.frameHeight - 1 - row;
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
      const bool wholeRowFits = (row + 1) * c.frameWidth * 4 <= c.frameBytes;
      const bool inImage = x < c.imageWidth && y < c.imageHeight;
      const std::uint8_t want = wholeRowFits && inImage ? DesktopByte(9, x, y, ch) : 0;
      ASSERT_EQ(out[i * 4 + ch], want) << "frame row " << row << " column " << x << " byte " << ch;
    }
  }
  for (std::size_t i = c.frameBytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x77) << "wrote past the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RowCopyMismatchTest,
    ::testing::Values(MismatchCase{"ImageWiderAndTaller", 7, 5, 4, 3, 48},
                      MismatchCase{"ImageNarrowerAndLower", 2, 1, 4, 3, 48},
                      MismatchCase{"ImageNarrowerButTaller", 3, 6, 4, 2, 32},
                      // A buffer shorter than the frame's rows: only whole rows
                      // that fit are written, the rest of the buffer is black.
                      MismatchCase{"BufferShorterThanTheFrame", 4, 4, 4, 4, 40}),
    [](const ::testing::TestParamInfo<MismatchCase>& test) { return std::string(test.param.name); });

// Every rotation at sizes that leave ragged edges past whole tiles and whole
// 4 x 4 blocks, into a frame that starts on a 16-byte boundary or not (the
// stores that skip the cache need one): every pixel (each one unique) lands
// upright, bottom-up, and nothing is written outside the frame.
struct PackCase {
  const char* name;
  std::uint32_t width, height;  // upright
  Rotation rotation;
  std::size_t offset;  // of the frame in its buffer
};

class PackUprightTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackUprightTest, EveryPixelLandsUpright) {
  const PackCase& c = GetParam();
  const FrameSize surface = SurfaceSize({c.width, c.height}, c.rotation);
  const std::size_t pitch = std::size_t{surface.width} * 4 + 12;
  std::vector<std::uint8_t> image(pitch * surface.height);
  for (std::uint32_t v = 0; v < surface.height; ++v) {
    for (std::uint32_t u = 0; u < surface.width; ++u) {
      const std::uint32_t pixel = v * surface.width + u + 1;
      std::memcpy(image.data() + v * pitch + std::size_t{u} * 4, &pixel, 4);
    }
  }
  const std::uint32_t bytes = c.width * c.height * 4;
  const std::size_t guard = 16;
  std::vector<std::uint8_t> out(c.offset + bytes + guard, 0x77);
  PackUpright({image.data(), pitch, surface.width, surface.height, surface.width, surface.height}, c.rotation,
              out.data() + c.offset, {c.width, c.height, bytes});

  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      std::uint32_t u = x;
      std::uint32_t v = y;
      if (c.rotation == Rotation::Rotate180) {
        u = surface.width - 1 - x;
        v = surface.height - 1 - y;
      } else if (c.rotation == Rotation::Rotate90) {
        u = y;
        v = surface.height - 1 - x;
      } else if (c.rotation == Rotation::Rotate270) {
        u = surface.width - 1 - y;
        v = x;
      }
      std::uint32_t packed = 0;
      std::memcpy(&packed, out.data() + c.offset + (std::size_t{c.height - 1 - y} * c.width + x) * 4, 4);
      ASSERT_EQ(packed, v * surface.width + u + 1) << "upright " << x << "," << y;
    }
  }
  for (std::size_t i = 0; i < c.offset; ++i) ASSERT_EQ(out[i], 0x77) << "wrote before the frame";
  for (std::size_t i = c.offset + bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x77) << "wrote past the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PackUprightTest,
    ::testing::Values(PackCase{"Rotate90", 133, 517, Rotation::Rotate90, 0},
                      PackCase{"Rotate90Unaligned", 133, 517, Rotation::Rotate90, 4},
                      PackCase{"Rotate90TilesAcross", 263, 9, Rotation::Rotate90, 0},
                      // Past a whole tile down the upright rows as well, where
                      // the fetches ahead turn to the next tile across.
                      PackCase{"Rotate90TilesAcrossAndDown", 135, 1037, Rotation::Rotate90, 0},
                      PackCase{"Rotate270TilesAcrossAndDown", 201, 1030, Rotation::Rotate270, 0},
                      PackCase{"Rotate270", 517, 133, Rotation::Rotate270, 0},
                      PackCase{"Rotate270Unaligned", 130, 515, Rotation::Rotate270, 8},
                      PackCase{"Rotate180", 133, 7, Rotation::Rotate180, 0},
                      PackCase{"Rotate180Unaligned", 133, 7, Rotation::Rotate180, 4}),
    [](const ::testing::TestParamInfo<PackCase>& test) { return std::string(test.param.name); });

// The scaled pack against the filter worked out pixel by pixel: the first
// byte changes sharply from column to column and not from row to row, the
// second sharply from row to row and not across, the last two are constant.
// So the first byte checks which columns each pixel blends and with what
// weights (in 1/256), the second which rows (the row weight is in 1/16, so
// it may be off by a 32nd of the step between the two rows), and the others
// that nothing leaks between bytes. Cases cover a ratio of 5 to 4, of 2 to 1
// and of 15 to 8 (source pixels read as runs), an uneven ratio with a ragged
// last group, a frame that does not start on a 16-byte boundary, scaling up,
// and shrinking by more than 2: then the image is first halved k times
// (rows, then columns, in pairs averaged rounding up, over the image
// extended to whole boxes of 2^k by repeating its last row and column) until
// the two taps reach every pixel left. Every
// case runs with the widest instructions the processor has and with the
// baseline ones.
struct ScaleCase {
  const char* name;
  std::uint32_t width, height, scaledWidth, scaledHeight;
  std::size_t offset;
};

class FrameScalerTest : public ::testing::TestWithParam<ScaleCase> {};

struct ReferenceTap {
  std::uint32_t index, weight;
};

ReferenceTap TapOf(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
  // Output pixel i's centre in source pixels: (i + 0.5) x from / to - 0.5.
  std::int64_t at = (std::int64_t{2 * i + 1} * from * 256) / (std::int64_t{2} * to) - 128;
  at = std::clamp<std::int64_t>(at, 0, std::int64_t{from - 1} * 256);
  ReferenceTap tap{static_cast<std::uint32_t>(at >> 8), static_cast<std::uint32_t>(at & 255)};
  if (tap.index + 1 >= from) tap = {from - 2, 256};
  return tap;
}

std::uint8_t Wave(std::uint32_t i) { return static_cast<std::uint8_t>(i * 97 + 13); }

// The values along one axis as the filter's taps read them: while more than
// twice the output's count are left, halved in pairs, over the values
// extended to whole boxes of 2^k by repeating the last one.
std::vector<int> HalvedUntilTheTapsReachAll(std::vector<int> values, std::uint32_t to) {
  std::size_t box = 1;
  while ((values.size() + box - 1) / box > std::size_t{2} * to) box *= 2;
  values.resize((values.size() + box - 1) / box * box, values.back());
  for (; box > 1; box /= 2) {
    std::vector<int> half(values.size() / 2);
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = (values[2 * i] + values[2 * i + 1] + 1) >> 1;
    values = half;
  }
  return values;
}

TEST_P(FrameScalerTest, BlendsTheNearestSourcePixels) {
  const ScaleCase& c = GetParam();
  const std::size_t pitch = std::size_t{c.width} * 4 + 8;
  std::vector<std::uint8_t> image(pitch * c.height);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      std::uint8_t* pixel = image.data() + y * pitch + std::size_t{x} * 4;
      pixel[0] = Wave(x);
      pixel[1] = Wave(y);
      pixel[2] = 77;
      pixel[3] = 200;
    }
  }
  std::vector<int> columns(c.width);
  std::vector<int> rows(c.height);
  for (std::uint32_t x = 0; x < c.width; ++x) columns[x] = Wave(x);
  for (std::uint32_t y = 0; y < c.height; ++y) rows[y] = Wave(y);
  columns = HalvedUntilTheTapsReachAll(columns, c.scaledWidth);
  rows = HalvedUntilTheTapsReachAll(rows, c.scaledHeight);
  const auto columnsFrom = static_cast<std::uint32_t>(columns.size());
  const auto rowsFrom = static_cast<std::uint32_t>(rows.size());

  const std::uint32_t bytes = c.scaledWidth * c.scaledHeight * 4;
  const std::size_t guard = 16;
  for (ScaleInstructions instructions : {ScaleInstructions::Widest, ScaleInstructions::Baseline}) {
    SCOPED_TRACE(instructions == ScaleInstructions::Widest ? "widest instructions" : "baseline instructions");
    std::vector<std::uint8_t> out(c.offset + bytes + guard, 0x55);
    FrameScaler scaler(instructions);
    // Twice through the same scaler: the kept working rows give the same frame.
    for (int pass = 0; pass < 2; ++pass) {
      scaler.Pack({image.data(), pitch, c.width, c.height, c.width, c.height}, Rotation::Identity,
                  {0, 0, c.scaledWidth, c.scaledHeight}, out.data() + c.offset,
                  {c.scaledWidth, c.scaledHeight, bytes});
      for (std::uint32_t y = 0; y < c.scaledHeight; ++y) {
        const ReferenceTap line = TapOf(y, rowsFrom, c.scaledHeight);
        const int top = rows[line.index];
        const int bottom = rows[line.index + 1];
        const double wantY = top + (bottom - top) * static_cast<double>(line.weight) / 256.0;
        const double slackY = std::abs(bottom - top) / 32.0 + 1.0;
        for (std::uint32_t x = 0; x < c.scaledWidth; ++x) {
          const ReferenceTap column = TapOf(x, columnsFrom, c.scaledWidth);
          const int wantX =
              (columns[column.index] * (256 - column.weight) + columns[column.index + 1] * column.weight + 128) >> 8;
          const std::uint8_t* pixel =
              out.data() + c.offset + (std::size_t{c.scaledHeight - 1 - y} * c.scaledWidth + x) * 4;
          ASSERT_NEAR(pixel[0], wantX, 1) << x << "," << y;
          ASSERT_NEAR(pixel[1], wantY, slackY) << x << "," << y;
          ASSERT_EQ(pixel[2], 77) << x << "," << y;
          ASSERT_EQ(pixel[3], 200) << x << "," << y;
        }
      }
    }
    for (std::size_t i = 0; i < c.offset; ++i) ASSERT_EQ(out[i], 0x55) << "wrote before the frame";
    for (std::size_t i = c.offset + bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x55) << "wrote past the frame";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, FrameScalerTest,
    ::testing::Values(ScaleCase{"FiveToFour", 40, 10, 32, 8, 0}, ScaleCase{"TwoToOne", 64, 16, 32, 8, 0},
                      ScaleCase{"FifteenToEight", 60, 15, 32, 8, 0},
                      ScaleCase{"UnevenWithRaggedEnd", 1283, 37, 1023, 29, 0},
                      ScaleCase{"Unaligned", 40, 10, 32, 8, 4}, ScaleCase{"ScaledUp", 20, 6, 52, 14, 0},
                      ScaleCase{"ThreeToOne", 96, 45, 32, 15, 0},
                      // Halved twice, the last pairs padded at both levels.
                      ScaleCase{"BeyondFourUneven", 203, 51, 40, 10, 0}),
    [](const ::testing::TestParamInfo<ScaleCase>& test) { return std::string(test.param.name); });

// Shrinking by any ratio, every source column and every source row shows in
// the frame: a one-pixel line anywhere on an otherwise black desktop is never
// dropped between the taps.
TEST(FrameScalerShrinkTest, EveryColumnAndRowShowsWhateverTheRatio) {
  struct Shrink {
    std::uint32_t width, height, scaledWidth, scaledHeight;
  };
  for (const Shrink& c : {Shrink{96, 60, 32, 20}, Shrink{150, 93, 27, 16}, Shrink{61, 40, 7, 5}}) {
    const std::size_t pitch = std::size_t{c.width} * 4;
    const std::uint32_t bytes = c.scaledWidth * c.scaledHeight * 4;
    FrameScaler scaler;
    const auto brightest = [&](const std::vector<std::uint8_t>& image) {
      std::vector<std::uint8_t> out(bytes);
      scaler.Pack({image.data(), pitch, c.width, c.height, c.width, c.height}, Rotation::Identity,
                  {0, 0, c.scaledWidth, c.scaledHeight}, out.data(), {c.scaledWidth, c.scaledHeight, bytes});
      return *std::max_element(out.begin(), out.end());
    };
    for (std::uint32_t line = 0; line < c.width; ++line) {
      std::vector<std::uint8_t> image(pitch * c.height, 0);
      for (std::uint32_t y = 0; y < c.height; ++y) image[y * pitch + std::size_t{line} * 4] = 255;
      ASSERT_GT(brightest(image), 0) << c.width << " to " << c.scaledWidth << ": column " << line;
    }
    for (std::uint32_t line = 0; line < c.height; ++line) {
      std::vector<std::uint8_t> image(pitch * c.height, 0);
      std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(line * pitch), pitch, std::uint8_t{255});
      ASSERT_GT(brightest(image), 0) << c.height << " to " << c.scaledHeight << ": row " << line;
    }
  }
}

// The wide instructions give exactly the baseline's bytes: each way of
// reading the source pixels (runs of one and of two, gathered), shared and
// varying weights, rows read in place and gathered from a turned surface,
// halved images, a ragged end and a frame off a 16-byte boundary.
TEST(FrameScalerInstructionsTest, WideAndBaselinePackTheSameBytes) {
  if (!FrameScaler().Wide()) GTEST_SKIP() << "this processor runs only the baseline instructions";
  struct Case {
    std::uint32_t width, height;
    Rotation rotation;
    FrameRect placed;
    std::uint32_t frameWidth, frameHeight;
    std::size_t offset;
  };
  const Case cases[] = {
      {5120 / 8, 2880 / 8, Rotation::Identity, {0, 0, 512, 288}, 512, 288, 0},
      {7680 / 8, 2160 / 8, Rotation::Identity, {0, 0, 512, 144}, 512, 144, 0},
      {128, 40, Rotation::Identity, {0, 0, 64, 20}, 64, 20, 0},
      {1283, 37, Rotation::Identity, {0, 0, 1023, 29}, 1023, 29, 4},
      {90, 150, Rotation::Rotate90, {3, 2, 110, 70}, 120, 80, 0},
      {300, 200, Rotation::Rotate270, {0, 0, 61, 97}, 64, 100, 8},
      {401, 203, Rotation::Identity, {0, 0, 57, 29}, 57, 29, 0},
      {33, 21, Rotation::Identity, {0, 0, 100, 61}, 100, 61, 0},
  };
  for (const Case& c : cases) {
    const FrameSize surface = SurfaceSize({c.width, c.height}, c.rotation);
    const std::size_t pitch = std::size_t{surface.width} * 4 + 24;
    std::vector<std::uint8_t> image(pitch * surface.height);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const SurfaceImage source{image.data(), pitch, surface.width, surface.height, surface.width, surface.height};
    const PackedFrameShape frame{c.frameWidth, c.frameHeight, c.frameWidth * c.frameHeight * 4};
    std::vector<std::uint8_t> wide(c.offset + frame.bytes, 0x55);
    std::vector<std::uint8_t> baseline(c.offset + frame.bytes, 0xAA);
    FrameScaler(ScaleInstructions::Widest).Pack(source, c.rotation, c.placed, wide.data() + c.offset, frame);
    FrameScaler(ScaleInstructions::Baseline).Pack(source, c.rotation, c.placed, baseline.data() + c.offset, frame);
    ASSERT_TRUE(std::equal(wide.begin() + static_cast<std::ptrdiff_t>(c.offset), wide.end(),
                           baseline.begin() + static_cast<std::ptrdiff_t>(c.offset)))
        << c.width << "x" << c.height << " to " << c.placed.width << "x" << c.placed.height;
  }
}

// One scaler through the changes a re-opened output brings (another desktop
// size or rotation, the same frame) and back: each pack must equal a fresh
// scaler's, so no table built for an earlier size is used for a later one.
TEST(FrameScalerReuseTest, PacksAsAFreshScalerAfterEverySizeChange) {
  struct Step {
    std::uint32_t width, height;
    Rotation rotation;
    FrameRect placed;
  };
  const Step steps[] = {
      {100, 60, Rotation::Identity, {0, 0, 64, 40}},
      {80, 60, Rotation::Identity, {0, 0, 64, 40}},   // only the columns' source width
      {80, 50, Rotation::Identity, {0, 0, 64, 40}},   // only the lines' source height
      {80, 50, Rotation::Identity, {0, 0, 48, 36}},   // only the scaled size
      {60, 100, Rotation::Rotate90, {0, 0, 64, 40}},  // upright 100 x 60 again, turned
      {100, 60, Rotation::Identity, {8, 2, 48, 36}},  // placed elsewhere
      {30, 20, Rotation::Identity, {2, 0, 60, 40}},   // scaled up
      {100, 60, Rotation::Identity, {0, 0, 64, 40}},
  };
  const PackedFrameShape frame{64, 40, 64 * 40 * 4};
  FrameScaler kept;
  for (const Step& step : steps) {
    const std::size_t pitch = std::size_t{step.width} * 4 + 8;
    std::vector<std::uint8_t> image(pitch * step.height);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const SurfaceImage surface{image.data(), pitch, step.width, step.height, step.width, step.height};
    std::vector<std::uint8_t> fromKept(frame.bytes, 0x55);
    std::vector<std::uint8_t> fromFresh(frame.bytes, 0xAA);
    kept.Pack(surface, step.rotation, step.placed, fromKept.data(), frame);
    FrameScaler fresh;
    fresh.Pack(surface, step.rotation, step.placed, fromFresh.data(), frame);
    ASSERT_EQ(fromKept, fromFresh) << step.width << "x" << step.height << " to " << step.placed.width << "x"
                                   << step.placed.height;
  }
}

// ---------------------------------------------------------------------------
// Grabbing and packing over the scripted display.

class StagingFrameTest : public ::testing::Test {
 protected:
  void Open(std::int32_t width, std::int32_t height) {
    display.script = OneOutput(width, height);
    HResult lastResult = HR_OK;
    ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
    ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
    BeginFrames(source, staging);
    display.ClearLog();
  }

  // The packed bytes expected when the image of `seed` (imageWidth x
  // imageHeight, top-left part of the texture) is packed into the set-up
  // frame.
  std::vector<std::uint8_t> Expected(std::uint8_t seed, std::uint32_t imageWidth, std::uint32_t imageHeight) const {
    return testing::PackedDesktop(seed, imageWidth, imageHeight, staging.frameWidth, staging.frameHeight);
  }

  void TearDown() override { EXPECT_EQ(display.faults, std::vector<std::string>{}); }

  FakeDisplay display;
  FakeDisplayApi api{display};
  MemoryMediaBufferFactory buffers;
  ScreenSource source;
  StagingFrame staging;
};

// The staging texture holds the whole unrotated surface (an odd desktop's
// last column and row included; the frame leaves them out).
TEST_F(StagingFrameTest, StagingTextureIsACpuReadableBgraTextureOfTheSurfaceSize) {
  display.script = OneOutput(1081, 1921, ROTATION_ROTATE90);
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);

  const TextureDesc want{1921, 1081, 1, 1, 87, 1, 0, 3, 0, 0x20000, 0};
  EXPECT_EQ(staging.texture->GetDesc(), want);
  EXPECT_EQ(display.Matching("CreateTexture2D"), std::vector<std::string>{"CreateTexture2D device0 1921x1081"});
  EXPECT_EQ(source.width, 1080u);
  EXPECT_EQ(source.height, 1920u);

  // A creation that fails hands back its code and holds nothing.
  StagingFrame other;
  display.createTexture = HR_E_OUTOFMEMORY;
  EXPECT_EQ(CreateStagingTexture(source, other), HR_E_OUTOFMEMORY);
  EXPECT_EQ(other.texture, nullptr);
}

TEST_F(StagingFrameTest, CopiedImageIsHandedBackBeforePackingAndPacksBottomUp) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 5});

  EXPECT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  EXPECT_TRUE(staging.hasFrame);
  EXPECT_EQ(display.log, (std::vector<std::string>{
                             "AcquireNextFrame duplication0.0 15",
                             "QueryInterface resource#1 ID3D11Texture2D",
                             "CopySubresourceRegion image#1 -> staging@device0 box 0,0,0-8,4,1 at 0,0,0 sub 0/0",
                             "Release image#1",
                             "Release resource#1",
                             "ReleaseFrame duplication0.0",
                         }));

  display.ClearLog();
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffers.requestedLengths, std::vector<std::uint32_t>{128});
  EXPECT_EQ(AsMemory(*buffer).currentLength, 128u);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(5, 8, 4));
  EXPECT_FALSE(AsMemory(*buffer).locked);
  EXPECT_EQ(display.log, (std::vector<std::string>{"Map staging@device0 0 1 0", "Unmap staging@device0 0"}));
}

// Every result of one grab: what it returns, whether hasFrame becomes true,
// and that ReleaseFrame follows every successful acquisition and no other.
struct GrabCase {
  const char* name;
  FakeAcquire acquire;
  GrabResult result;
  bool hasFrame;
  int releaseFrames;
};

class GrabFrameTest : public StagingFrameTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabFrameTest, ResultHasFrameAndReleaseFrame) {
  const GrabCase& c = GetParam();
  Open(8, 4);
  display.acquires.push_back(c.acquire);
  EXPECT_EQ(GrabFrame(source, staging, 0), c.result);
  EXPECT_EQ(staging.hasFrame, c.hasFrame);
  EXPECT_EQ(display.Count("ReleaseFrame"), c.releaseFrames);
  EXPECT_EQ(display.Count("CopySubresourceRegion"), c.result == GrabResult::FrameCopied ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Results, GrabFrameTest,
    ::testing::Values(GrabCase{"NewImage", FakeAcquire{}, GrabResult::FrameCopied, true, 1},
                      GrabCase{"TimeOut", FakeAcquire{.result = HR_DXGI_ERROR_WAIT_TIMEOUT}, GrabResult::NoNewFrame,
                               false, 0},
                      GrabCase{"OtherFailure", FakeAcquire{.result = HR_E_INVALIDARG}, GrabResult::NoNewFrame, false, 0},
                      GrabCase{"AccessLost", FakeAcquire{.result = HR_DXGI_ERROR_ACCESS_LOST}, GrabResult::AccessLost,
                               false, 0},
                      GrabCase{"ImageIsNoTexture", FakeAcquire{.queryTexture = HR_E_FAIL}, GrabResult::NoNewFrame,
                               false, 1},
                      // The device codes mean a rebuild at once; no frame is held.
                      GrabCase{"DeviceRemoved", FakeAcquire{.result = HR_DXGI_ERROR_DEVICE_REMOVED},
                               GrabResult::AccessLost, false, 0},
                      GrabCase{"DeviceReset", FakeAcquire{.result = HR_DXGI_ERROR_DEVICE_RESET}, GrabResult::AccessLost,
                               false, 0},
                      GrabCase{"DeviceHung", FakeAcquire{.result = HR_DXGI_ERROR_DEVICE_HUNG}, GrabResult::AccessLost,
                               false, 0},
                      GrabCase{"DriverInternalError", FakeAcquire{.result = HR_DXGI_ERROR_DRIVER_INTERNAL_ERROR},
                               GrabResult::AccessLost, false, 0},
                      // A single unexpected failure waits to see whether it lasts.
                      GrabCase{"InvalidCallOnce", FakeAcquire{.result = HR_DXGI_ERROR_INVALID_CALL},
                               GrabResult::NoNewFrame, false, 0},
                      // A pointer-only frame still fills a texture that holds nothing yet.
                      GrabCase{"PointerOnlyIntoAnEmptyTexture", FakeAcquire{.lastPresentTime = 0},
                               GrabResult::FrameCopied, true, 1}),
    [](const ::testing::TestParamInfo<GrabCase>& test) { return std::string(test.param.name); });

// After a first image, neither a time-out nor an image that is not a texture
// disturbs the staged image: the last one is packed again.
TEST_F(StagingFrameTest, LastImageIsPackedAgainWhenNoNewOneCame) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 3});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  display.acquires.push_back(FakeAcquire{.queryTexture = HR_E_FAIL, .seed = 4});

  EXPECT_EQ(GrabFrame(source, staging, 0), GrabResult::NoNewFrame);  // image not a texture
  EXPECT_EQ(GrabFrame(source, staging, 0), GrabResult::NoNewFrame);  // time-out
  EXPECT_TRUE(staging.hasFrame);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(3, 8, 4));
}

// After a first image, a frame that carries only a pointer update leaves the
// staged image as it is: no copy is queued, the frame is still released, and
// the last image is packed.
TEST_F(StagingFrameTest, PointerOnlyFramesKeepTheLastImage) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 3});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  display.acquires.push_back(FakeAcquire{.seed = 4, .lastPresentTime = 0});
  display.acquires.push_back(FakeAcquire{.seed = 5, .lastPresentTime = 0});
  display.ClearLog();

  EXPECT_EQ(GrabFrame(source, staging, 1), GrabResult::NoNewFrame);
  EXPECT_EQ(GrabFrame(source, staging, 2), GrabResult::NoNewFrame);
  EXPECT_EQ(display.Count("CopySubresourceRegion"), 0);
  EXPECT_EQ(display.Count("ReleaseFrame"), 2);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(3, 8, 4));

  // The desktop changes again: copied as usual.
  display.acquires.push_back(FakeAcquire{.seed = 6});
  EXPECT_EQ(GrabFrame(source, staging, 3), GrabResult::FrameCopied);
  buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(6, 8, 4));
}

// An HDR desktop: the duplication's mode is FP16, but DuplicateOutput hands
// out B8G8R8A8 images all the same, and they are recorded like any others.
TEST_F(StagingFrameTest, HdrDesktopIsRecordedFromItsBgraImages) {
  display.script = OneOutput(8, 4);
  display.script.adapters[0].outputs[0].hdr = true;
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
  BeginFrames(source, staging);
  display.acquires.push_back(FakeAcquire{.seed = 3});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(3, 8, 4));
}

// An unexpected acquire failure that persists (INVALID_CALL after the lock
// screen) asks for a rebuild once it has lasted a second of pass time; a
// time-out or an image in between shows the duplication alive and starts
// the count again.
TEST_F(StagingFrameTest, FailureThatPersistsForASecondAsksForARebuild) {
  Open(8, 4);
  const MediaTime ms = MEDIA_TIME_PER_SECOND / 1000;
  display.acquires = {FakeAcquire{.result = HR_E_FAIL}, FakeAcquire{.result = HR_E_FAIL},
                      FakeAcquire{.result = HR_DXGI_ERROR_WAIT_TIMEOUT}, FakeAcquire{.result = HR_E_FAIL},
                      FakeAcquire{.result = HR_DXGI_ERROR_INVALID_CALL, .sticky = true}};
  EXPECT_EQ(GrabFrame(source, staging, 0 * ms), GrabResult::NoNewFrame);
  EXPECT_EQ(GrabFrame(source, staging, 900 * ms), GrabResult::NoNewFrame);
  EXPECT_EQ(GrabFrame(source, staging, 1000 * ms), GrabResult::NoNewFrame);  // time-out
  EXPECT_EQ(GrabFrame(source, staging, 1100 * ms), GrabResult::NoNewFrame);  // counts from here
  EXPECT_EQ(GrabFrame(source, staging, 1500 * ms), GrabResult::NoNewFrame);
  EXPECT_EQ(GrabFrame(source, staging, 2099 * ms), GrabResult::NoNewFrame);
  EXPECT_EQ(GrabFrame(source, staging, 2100 * ms), GrabResult::AccessLost);

  // The new duplication starts with a clean count.
  HResult lastResult = HR_OK;
  ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
  ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  display.acquires = {FakeAcquire{.result = HR_E_FAIL}};
  EXPECT_EQ(GrabFrame(source, staging, 2200 * ms), GrabResult::NoNewFrame);
}

// A device that breaks in Map, or in the copy (which returns nothing and
// shows at the next Map), costs that pass its frame; the next grab asks for
// a rebuild without touching the broken device, and the rebuilt source
// records again.
struct DeviceLossCase {
  const char* name;
  HResult map;
  HResult copyRemovesDevice;
};

class DeviceLossTest : public StagingFrameTest, public ::testing::WithParamInterface<DeviceLossCase> {};

TEST_P(DeviceLossTest, PackFailsThenTheNextGrabAsksForARebuild) {
  const DeviceLossCase& c = GetParam();
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 2, .copyRemovesDevice = c.copyRemovesDevice});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  display.map = c.map;
  EXPECT_EQ(PackFrame(source, staging, buffers), nullptr);
  display.map = HR_OK;

  display.ClearLog();
  EXPECT_EQ(GrabFrame(source, staging, 1), GrabResult::AccessLost);
  EXPECT_EQ(display.Count("AcquireNextFrame"), 0);

  HResult lastResult = HR_OK;
  ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
  ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  display.acquires.push_back(FakeAcquire{.seed = 9});
  ASSERT_EQ(GrabFrame(source, staging, 2), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(9, 8, 4));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DeviceLossTest,
    ::testing::Values(DeviceLossCase{"MapDeviceRemoved", HR_DXGI_ERROR_DEVICE_REMOVED, HR_OK},
                      DeviceLossCase{"MapDeviceReset", HR_DXGI_ERROR_DEVICE_RESET, HR_OK},
                      DeviceLossCase{"CopyHangsTheDevice", HR_OK, HR_DXGI_ERROR_DEVICE_HUNG}),
    [](const ::testing::TestParamInfo<DeviceLossCase>& test) { return std::string(test.param.name); });

// An odd-sized desktop's image (801 x 601) is larger than the even-sized
// staging texture made for a mode of 800 x 600: the copy box stays inside the
// texture.
TEST_F(StagingFrameTest, ImageLargerThanTheStagingTextureIsCopiedWithinIt) {
  Open(800, 600);
  display.acquires.push_back(FakeAcquire{.width = 801, .height = 601, .seed = 4});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  EXPECT_EQ(display.Matching("CopySubresourceRegion"),
            std::vector<std::string>{
                "CopySubresourceRegion image#1 -> staging@device0 box 0,0,0-800,600,1 at 0,0,0 sub 0/0"});
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(4, 800, 600));
}

// An image smaller than the staging texture (a mode change on its way) is
// copied within itself, and what it does not cover is packed black, never as
// uninitialised texture memory.
TEST_F(StagingFrameTest, ImageNarrowerThanTheOutputIsCopiedWithinItself) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.width = 4, .height = 8, .seed = 6});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  EXPECT_EQ(display.Matching("CopySubresourceRegion"),
            std::vector<std::string>{
                "CopySubresourceRegion image#1 -> staging@device0 box 0,0,0-4,4,1 at 0,0,0 sub 0/0"});
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(6, 4, 4));
}

// A pass without a frame to give: each of these returns no buffer, and a
// texture that was mapped is unmapped again.
struct NoFrameCase {
  const char* name;
  HResult map;
  bool failCreate;
  bool failLock;
  std::vector<std::string> log;
};

class PackFrameFailureTest : public StagingFrameTest, public ::testing::WithParamInterface<NoFrameCase> {};

TEST_P(PackFrameFailureTest, CostsThePassItsFrame) {
  const NoFrameCase& c = GetParam();
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  display.ClearLog();
  display.map = c.map;
  buffers.failCreate = c.failCreate;
  buffers.failLock = c.failLock;

  EXPECT_EQ(PackFrame(source, staging, buffers), nullptr);
  EXPECT_EQ(display.log, c.log);
  EXPECT_EQ(buffers.requestedLengths.size(), Failed(c.map) ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PackFrameFailureTest,
    ::testing::Values(
        NoFrameCase{"MapFails", HR_E_FAIL, false, false, {"Map staging@device0 0 1 0"}},
        NoFrameCase{"BufferCannotBeMade", HR_OK, true, false, {"Map staging@device0 0 1 0", "Unmap staging@device0 0"}},
        NoFrameCase{"BufferCannotBeLocked", HR_OK, false, true,
                    {"Map staging@device0 0 1 0", "Unmap staging@device0 0"}}),
    [](const ::testing::TestParamInfo<NoFrameCase>& test) { return std::string(test.param.name); });

// Before the first image nothing is packed, and the same holds for a renewed
// texture: it is packed only once a new image was copied into it.
TEST_F(StagingFrameTest, TextureWithoutAnImageIsNeverPacked) {
  Open(8, 4);
  EXPECT_EQ(PackFrame(source, staging, buffers), nullptr);

  display.acquires.push_back(FakeAcquire{.seed = 2});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  HResult lastResult = HR_OK;
  ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
  ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  EXPECT_TRUE(staging.hasFrame);
  display.ClearLog();

  EXPECT_EQ(PackFrame(source, staging, buffers), nullptr);
  EXPECT_EQ(display.Count("Map"), 0);

  display.acquires.push_back(FakeAcquire{.seed = 8});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(8, 8, 4));
}

// A rotated monitor records upright. Each case: the desktop as it stands
// (every pixel unique), its rotation inside the unrotated surface, and the
// packed frame, which must be that desktop upright, bottom-up, with an odd
// extent losing its last column or row. Then the output is re-opened turned
// another way with the same upright size (the monitor flipped): the new
// desktop is packed upright as exactly.
struct RotationCase {
  const char* name;
  std::int32_t width, height;
  std::uint32_t rotation;
  std::uint32_t nextRotation;
};

class RotationTest : public StagingFrameTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, PacksTheDesktopUpright) {
  const RotationCase& c = GetParam();
  display.script = OneOutput(c.width, c.height, c.rotation);
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
  BeginFrames(source, staging);
  const bool quarter = c.rotation == ROTATION_ROTATE90 || c.rotation == ROTATION_ROTATE270;
  const TextureDesc texture = staging.texture->GetDesc();
  EXPECT_EQ(texture.width, static_cast<std::uint32_t>(quarter ? c.height : c.width));
  EXPECT_EQ(texture.height, static_cast<std::uint32_t>(quarter ? c.width : c.height));

  display.acquires.push_back(FakeAcquire{.seed = 5});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  const auto frameWidth = static_cast<std::uint32_t>(c.width) & ~1u;
  const auto frameHeight = static_cast<std::uint32_t>(c.height) & ~1u;
  EXPECT_EQ(AsMemory(*buffer).Bytes(), testing::PackedDesktop(5, frameWidth, frameHeight, frameWidth, frameHeight));

  display.script = OneOutput(c.width, c.height, c.nextRotation);
  ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
  ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  display.acquires.push_back(FakeAcquire{.seed = 6});
  ASSERT_EQ(GrabFrame(source, staging, 1), GrabResult::FrameCopied);
  buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), testing::PackedDesktop(6, frameWidth, frameHeight, frameWidth, frameHeight));
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, RotationTest,
    ::testing::Values(RotationCase{"Identity", 6, 4, ROTATION_IDENTITY, ROTATION_ROTATE180},
                      RotationCase{"Rotate90", 4, 6, ROTATION_ROTATE90, ROTATION_ROTATE270},
                      RotationCase{"Rotate180", 6, 4, ROTATION_ROTATE180, ROTATION_IDENTITY},
                      RotationCase{"Rotate270", 4, 6, ROTATION_ROTATE270, ROTATION_ROTATE90},
                      // Larger than one 16 x 16 tile, odd both ways.
                      RotationCase{"Rotate90Tiles", 37, 21, ROTATION_ROTATE90, ROTATION_ROTATE270},
                      RotationCase{"Rotate270Tiles", 21, 37, ROTATION_ROTATE270, ROTATION_ROTATE90},
                      RotationCase{"Rotate180Odd", 7, 5, ROTATION_ROTATE180, ROTATION_IDENTITY}),
    [](const ::testing::TestParamInfo<RotationCase>& test) { return std::string(test.param.name); });

// A display change in the middle of a recording keeps the whole desktop. A
// 2560 x 1440 recording's monitor is turned to portrait, then set to
// 1920 x 1080, then back. The frame keeps its set-up size, and each new
// desktop is scaled into it with its aspect ratio kept, centred:
//  - outside the fitted part every byte is 0, inside no pixel is all 0 (the
//    desktop has none);
//  - the fitted part's corners are the desktop's own (every pixel unique and
//    the image asymmetric: nothing is cut off, turned or mirrored);
//  - every source column and row is represented: on desktops whose columns
//    (rows) with x mod 8 == k are white and the rest black, the fitted part
//    shows one separate trace for each such column (row).
// Back at 2560 x 1440 the desktop is packed exactly, unscaled.
TEST_F(StagingFrameTest, DisplayChangeFitsTheWholeDesktopIntoTheFrame) {
  display.rowPadding = 64;
  Open(2560, 1440);
  struct Change {
    std::int32_t width, height;
    std::uint32_t rotation;
    FrameRect fitted;
  };
  const Change changes[] = {{1440, 2560, ROTATION_ROTATE90, {875, 0, 810, 1440}},
                            {1920, 1080, ROTATION_IDENTITY, {0, 0, 2560, 1440}},
                            {2560, 1440, ROTATION_IDENTITY, {0, 0, 2560, 1440}}};
  constexpr std::uint8_t seed = 0x5A;
  const std::uint32_t frameWidth = staging.frameWidth;
  const std::uint32_t frameHeight = staging.frameHeight;
  const auto pixel = [&](const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t y) {
    return bytes.data() + (std::size_t{frameHeight - 1 - y} * frameWidth + x) * 4;
  };
  int grabs = 0;
  const auto grabAndPack = [&](FakeAcquire acquire) {
    display.acquires.push_back(std::move(acquire));
    EXPECT_EQ(GrabFrame(source, staging, ++grabs), GrabResult::FrameCopied);
    MediaBufferPtr buffer = PackFrame(source, staging, buffers);
    return buffer ? AsMemory(*buffer).Bytes() : std::vector<std::uint8_t>{};
  };

  for (const Change& change : changes) {
    SCOPED_TRACE(std::to_string(change.width) + "x" + std::to_string(change.height));
    display.script = OneOutput(change.width, change.height, change.rotation);
    HResult lastResult = HR_OK;
    ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
    ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
    const auto desktopWidth = static_cast<std::uint32_t>(change.width);
    const auto desktopHeight = static_cast<std::uint32_t>(change.height);
    const FrameRect& fit = change.fitted;

    const std::vector<std::uint8_t> frame = grabAndPack(FakeAcquire{.seed = seed});
    ASSERT_EQ(frame.size(), std::size_t{frameWidth} * frameHeight * 4);
    EXPECT_EQ(staging.bufferBytes, frame.size());
    if (fit == FrameRect{0, 0, desktopWidth, desktopHeight}) {
      EXPECT_EQ(frame, testing::PackedDesktop(seed, desktopWidth, desktopHeight, frameWidth, frameHeight));
      continue;
    }
    for (std::uint32_t y = 0; y < frameHeight; ++y) {
      for (std::uint32_t x = 0; x < frameWidth; ++x) {
        const std::uint8_t* p = pixel(frame, x, y);
        const bool inside = x >= fit.x && x < fit.x + fit.width && y >= fit.y && y < fit.y + fit.height;
        const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
        ASSERT_EQ(black, !inside) << x << "," << y;
      }
    }
    const std::uint32_t corners[4][4] = {{fit.x, fit.y, 0, 0},
                                         {fit.x + fit.width - 1, fit.y, desktopWidth - 1, 0},
                                         {fit.x, fit.y + fit.height - 1, 0, desktopHeight - 1},
                                         {fit.x + fit.width - 1, fit.y + fit.height - 1, desktopWidth - 1,
                                          desktopHeight - 1}};
    for (const auto& corner : corners) {
      const std::uint8_t* p = pixel(frame, corner[0], corner[1]);
      for (std::uint32_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(p[c], DesktopByte(seed, corner[2], corner[3], c), 2)
            << "corner " << corner[2] << "," << corner[3] << " byte " << c;
      }
    }

    // Separate runs of pixels whose byte c is not 0, over `count` pixels from
    // (x, y) along a row (across) or a column.
    const auto traces = [&](const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t y, bool across,
                            std::uint32_t count, std::uint32_t c) {
      int runs = 0;
      bool inRun = false;
      for (std::uint32_t i = 0; i < count; ++i) {
        const bool lit = pixel(bytes, across ? x + i : x, across ? y : y + i)[c] != 0;
        runs += lit && !inRun ? 1 : 0;
        inRun = lit;
      }
      return runs;
    };
    const auto marked = [](std::uint32_t size, std::uint32_t k) { return static_cast<int>((size + 7 - k) / 8); };
    for (std::uint32_t k = 0; k < 4; ++k) {
      const testing::PaintFunction paint = [k](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = x % 8 == k ? 255 : 0;
        p[1] = x % 8 == k + 4 ? 255 : 0;
        p[2] = y % 8 == k ? 255 : 0;
        p[3] = y % 8 == k + 4 ? 255 : 0;
      };
      const std::vector<std::uint8_t> lines = grabAndPack(FakeAcquire{.paint = &paint});
      ASSERT_EQ(lines.size(), frame.size());
      const std::uint32_t midX = fit.x + fit.width / 2;
      const std::uint32_t midY = fit.y + fit.height / 2;
      EXPECT_EQ(traces(lines, fit.x, midY, true, fit.width, 0), marked(desktopWidth, k)) << "columns " << k;
      EXPECT_EQ(traces(lines, fit.x, midY, true, fit.width, 1), marked(desktopWidth, k + 4)) << "columns " << k + 4;
      EXPECT_EQ(traces(lines, midX, fit.y, false, fit.height, 2), marked(desktopHeight, k)) << "rows " << k;
      EXPECT_EQ(traces(lines, midX, fit.y, false, fit.height, 3), marked(desktopHeight, k + 4)) << "rows " << k + 4;
    }
  }
}

// Very large monitors record scaled down to what the encoder takes: each
// scaled pixel's bytes must come from around the right place in the desktop.
struct LargeCase {
  const char* name;
  std::int32_t width, height;
  std::uint32_t rotation;
  std::uint32_t frameWidth, frameHeight;
};

class LargeMonitorTest : public StagingFrameTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeMonitorTest, PacksScaledToTheEncodersLimits) {
  const LargeCase& c = GetParam();
  display.rowPadding = 64;
  Open(c.width, c.height);
  if (c.rotation != ROTATION_IDENTITY) {
    display.script = OneOutput(c.width, c.height, c.rotation);
    HResult lastResult = HR_OK;
    ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
    ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  }
  ASSERT_EQ(source.width, c.frameWidth);
  ASSERT_EQ(source.height, c.frameHeight);
  EXPECT_EQ(staging.bufferBytes, c.frameWidth * c.frameHeight * 4);
  display.acquires.push_back(FakeAcquire{.seed = 77});
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  const std::vector<std::uint8_t>& bytes = AsMemory(*buffer).Bytes();
  ASSERT_EQ(bytes.size(), std::size_t{c.frameWidth} * c.frameHeight * 4);
  const double scale = static_cast<double>(c.width) / c.frameWidth;
  for (std::uint32_t row = 0; row < c.frameHeight; ++row) {
    const std::uint32_t y = c.frameHeight - 1 - row;
    for (std::uint32_t x = 0; x < c.frameWidth; ++x) {
      const std::uint8_t* pixel = bytes.data() + (std::size_t{row} * c.frameWidth + x) * 4;
      // Away from the 256-pixel wrap of the pattern, x and y are blends of
      // neighbours within a pixel or two of the scaled position, and the
      // third byte (the seed with the high bits of x and y) is the same for
      // all of them.
      const double sourceX = (x + 0.5) * scale - 0.5;
      const double sourceY = (y + 0.5) * scale - 0.5;
      const auto wrapX = static_cast<std::uint32_t>(sourceX) % 256;
      const auto wrapY = static_cast<std::uint32_t>(sourceY) % 256;
      if (wrapX > 2 && wrapX < 253 && wrapY > 2 && wrapY < 253) {
        ASSERT_EQ(pixel[2], DesktopByte(77, static_cast<std::uint32_t>(sourceX), static_cast<std::uint32_t>(sourceY), 2))
            << x << "," << y;
      }
      if (wrapX > 2 && wrapX < 253) {
        ASSERT_NEAR(pixel[0], std::fmod(sourceX, 256.0), 1.5) << x << "," << y;
      }
      if (wrapY > 2 && wrapY < 253) {
        ASSERT_NEAR(pixel[1], std::fmod(sourceY, 256.0), 1.5) << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeMonitorTest,
    ::testing::Values(LargeCase{"FiveK", 5120, 2880, ROTATION_IDENTITY, 4096, 2304},
                      LargeCase{"SuperWide", 7680, 2160, ROTATION_IDENTITY, 4096, 1152},
                      LargeCase{"SuperWideUpsideDown", 7680, 2160, ROTATION_ROTATE180, 4096, 1152}),
    [](const ::testing::TestParamInfo<LargeCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// The worker's screen port while access is lost.

class DesktopScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display.script = OneOutput(8, 4);
    capture = std::make_unique<DesktopScreenCapture>(std::make_unique<FakeDisplayApi>(display), buffers);
    HResult lastResult = HR_OK;
    ASSERT_TRUE(capture->SelectDesktopOutput(lastResult));
    ASSERT_EQ(capture->CreateStagingTexture(), HR_OK);
    capture->BeginFrames();
    display.acquires.push_back(FakeAcquire{});
    ASSERT_EQ(capture->GrabFrame(0), GrabResult::FrameCopied);
  }
  void TearDown() override { EXPECT_EQ(display.faults, std::vector<std::string>{}); }

  FakeDisplay display;
  MemoryMediaBufferFactory buffers;
  std::unique_ptr<DesktopScreenCapture> capture;
};

// A re-open that finds no output leaves a closed source: nothing is acquired,
// mapped or packed, however often the port is asked.
TEST_F(DesktopScreenCaptureTest, ClosedSourceIsNeverUsed) {
  display.script.adapters.clear();
  HResult lastResult = HR_E_FAIL;
  EXPECT_FALSE(capture->ReopenScreenSource(lastResult));
  capture->RenewStagingTexture();
  EXPECT_FALSE(capture->IsOpen());
  EXPECT_EQ(display.liveObjects, 0);
  EXPECT_TRUE(capture->HasFrame());
  EXPECT_EQ(capture->Width(), 8u);

  display.ClearLog();
  display.acquires.push_back(FakeAcquire{});
  EXPECT_EQ(capture->GrabFrame(0), GrabResult::NoNewFrame);
  EXPECT_EQ(capture->PackFrame(), nullptr);
  capture->RenewStagingTexture();
  capture->ReleaseStagingTexture();
  capture->ReleaseScreenSource();
  EXPECT_EQ(display.log, std::vector<std::string>{});
}

// A re-opened source whose staging texture cannot be made is given back, so
// that the source reads as closed and the next re-open starts over.
TEST_F(DesktopScreenCaptureTest, RenewalWithoutATextureClosesTheSourceAgain) {
  HResult lastResult = HR_OK;
  ASSERT_TRUE(capture->ReopenScreenSource(lastResult));
  display.createTexture = HR_E_OUTOFMEMORY;
  display.ClearLog();
  capture->RenewStagingTexture();

  EXPECT_FALSE(capture->IsOpen());
  EXPECT_EQ(display.Releases(), (std::vector<std::string>{"Release staging@device0", "Release duplication0.0",
                                                          "Release context0", "Release device0"}));
  EXPECT_EQ(display.liveObjects, 0);
  EXPECT_EQ(capture->PackFrame(), nullptr);

  display.createTexture = HR_OK;
  ASSERT_TRUE(capture->ReopenScreenSource(lastResult));
  capture->RenewStagingTexture();
  EXPECT_TRUE(capture->IsOpen());
}

// Packing every pass reuses the frame buffers the writer has released: a
// recording of many passes makes only the first buffer, and each frame still
// holds the current image.
TEST_F(DesktopScreenCaptureTest, PackedFramesReuseReleasedBuffers) {
  for (std::uint8_t seed = 2; seed < 12; ++seed) {
    display.acquires.push_back(FakeAcquire{.seed = seed});
    ASSERT_EQ(capture->GrabFrame(seed), GrabResult::FrameCopied);
    MediaBufferPtr frame = capture->PackFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(AsMemory(*frame).Bytes(), testing::PackedDesktop(seed, 8, 4, 8, 4));
  }
  EXPECT_EQ(buffers.requestedLengths.size(), 1u);
}

TEST_F(DesktopScreenCaptureTest, DestructionGivesBackTextureThenDuplicationContextDevice) {
  display.ClearLog();
  capture.reset();
  EXPECT_EQ(display.Releases(), (std::vector<std::string>{"Release staging@device0", "Release duplication0.0",
                                                          "Release context0", "Release device0"}));
}

}  // namespace
}  // namespace vantrel
