#include "capture/screen/staging_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/screen/desktop_screen_capture.h"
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

TEST_F(StagingFrameTest, StagingTextureIsACpuReadableBgraTextureOfTheSourceSize) {
  display.script = OneOutput(1921, 1081);
  HResult lastResult = HR_OK;
  ASSERT_TRUE(SelectDesktopOutput(api, source, lastResult));
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);

  const TextureDesc want{1920, 1080, 1, 1, 87, 1, 0, 3, 0, 0x20000, 0};
  EXPECT_EQ(staging.texture->GetDesc(), want);
  EXPECT_EQ(display.Matching("CreateTexture2D"), std::vector<std::string>{"CreateTexture2D device0 1920x1080"});

  // A creation that fails hands back its code and holds nothing.
  StagingFrame other;
  display.createTexture = HR_E_OUTOFMEMORY;
  EXPECT_EQ(CreateStagingTexture(source, other), HR_E_OUTOFMEMORY);
  EXPECT_EQ(other.texture, nullptr);
}

TEST_F(StagingFrameTest, CopiedImageIsHandedBackBeforePackingAndPacksBottomUp) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 5});

  EXPECT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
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
  EXPECT_EQ(GrabFrame(source, staging), c.result);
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
                               false, 1}),
    [](const ::testing::TestParamInfo<GrabCase>& test) { return std::string(test.param.name); });

// After a first image, neither a time-out nor an image that is not a texture
// disturbs the staged image: the last one is packed again.
TEST_F(StagingFrameTest, LastImageIsPackedAgainWhenNoNewOneCame) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.seed = 3});
  ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
  display.acquires.push_back(FakeAcquire{.queryTexture = HR_E_FAIL, .seed = 4});

  EXPECT_EQ(GrabFrame(source, staging), GrabResult::NoNewFrame);  // image not a texture
  EXPECT_EQ(GrabFrame(source, staging), GrabResult::NoNewFrame);  // time-out
  EXPECT_TRUE(staging.hasFrame);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(3, 8, 4));
}

// A rotated monitor delivers its image unrotated: narrower (or lower) than
// the desktop rectangle. The copy stays inside the image, and what the image
// does not cover is packed black, never as uninitialised texture memory.
TEST_F(StagingFrameTest, ImageNarrowerThanTheOutputIsCopiedWithinItself) {
  Open(8, 4);
  display.acquires.push_back(FakeAcquire{.width = 4, .height = 8, .seed = 6});
  ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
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
  ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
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
  ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
  HResult lastResult = HR_OK;
  ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
  ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
  EXPECT_TRUE(staging.hasFrame);
  display.ClearLog();

  EXPECT_EQ(PackFrame(source, staging, buffers), nullptr);
  EXPECT_EQ(display.Count("Map"), 0);

  display.acquires.push_back(FakeAcquire{.seed = 8});
  ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(AsMemory(*buffer).Bytes(), Expected(8, 8, 4));
}

// A re-opened output of another size: the texture follows the new size, the
// packed frame keeps the set-up size with the shared part copied and the rest
// black.
TEST_F(StagingFrameTest, ReopenedOutputOfAnotherSizeKeepsTheFrameSize) {
  Open(8, 4);
  const std::uint32_t setUpBytes = staging.bufferBytes;
  for (const auto& [width, height] : {std::pair{6, 6}, std::pair{10, 2}}) {
    display.script = OneOutput(width, height);
    HResult lastResult = HR_OK;
    ASSERT_TRUE(ReopenScreenSource(api, source, lastResult));
    ASSERT_EQ(RenewStagingTexture(source, staging), HR_OK);
    EXPECT_EQ(staging.texture->GetDesc().width, static_cast<std::uint32_t>(width));
    display.acquires.push_back(FakeAcquire{.seed = 7});
    ASSERT_EQ(GrabFrame(source, staging), GrabResult::FrameCopied);

    MediaBufferPtr buffer = PackFrame(source, staging, buffers);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(AsMemory(*buffer).currentLength, setUpBytes);
    EXPECT_EQ(AsMemory(*buffer).Bytes(),
              Expected(7, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
        << width << "x" << height;
  }
}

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

TEST_F(DesktopScreenCaptureTest, DestructionGivesBackTextureThenDuplicationContextDevice) {
  display.ClearLog();
  capture.reset();
  EXPECT_EQ(display.Releases(), (std::vector<std::string>{"Release staging@device0", "Release duplication0.0",
                                                          "Release context0", "Release device0"}));
}

}  // namespace
}  // namespace vantrel
