#include "encode/win/mf_media_buffer.h"

#include "capture/screen/frame_buffer_pool.h"
#include "encode/win/mf_sink_writer_api.h"

#include <gtest/gtest.h>

#include "tests/support/media_foundation_test.h"

#include <cstring>

namespace vantrel {
namespace {

class MfMediaBufferTest : public testing::MediaFoundationTest {};

// A buffer's road: created with the payload size, filled through Lock, its
// current length set; the platform buffer then reports exactly that.
TEST_F(MfMediaBufferTest, CarriesWhatWasWrittenAndItsLength) {
  MfMediaBufferFactory factory;
  MediaBufferPtr buffer = factory.CreateMemoryBuffer(1920);
  ASSERT_NE(buffer, nullptr);
  std::uint8_t* data = buffer->Lock();
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 1920; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  buffer->Unlock();
  buffer->SetCurrentLength(1920);

  IMFMediaBuffer* platform = static_cast<MfMediaBuffer&>(*buffer).Get();
  DWORD maxLength = 0;
  DWORD currentLength = 0;
  BYTE* readBack = nullptr;
  ASSERT_GE(platform->Lock(&readBack, &maxLength, &currentLength), 0);
  EXPECT_GE(maxLength, 1920u);
  EXPECT_EQ(currentLength, 1920u);
  EXPECT_EQ(readBack[1919], static_cast<std::uint8_t>(1919 * 7));
  platform->Unlock();
}

// The frame pool over real Media Foundation buffers and tracked samples, as
// the writer uses them: a buffer whose sample an encoder still holds is not
// handed out again, and the pool hands out nothing beyond its limit; once
// the sample was let go of, the owner callback frees the same buffer.
TEST_F(MfMediaBufferTest, PoolHandsOutABufferAgainOnlyAfterItsSampleWasLetGoOf) {
  MfMediaBufferFactory factory;
  FrameBufferPool pool(factory, 1);
  MfSinkWriterApi api;
  MediaBufferPtr first = pool.CreateMemoryBuffer(4096);
  ASSERT_NE(first, nullptr);
  IMFMediaBuffer* platform = static_cast<MfMediaBuffer&>(*first).Get();
  MediaSamplePtr sample;
  ASSERT_GE(api.CreateTrackedSample(sample), 0);
  ASSERT_GE(sample->AddBuffer(*first), 0);
  ASSERT_GE(sample->SetAllocator(first->HeldLease()), 0);
  Microsoft::WRL::ComPtr<IMFSample> encoder = static_cast<MfMediaSample&>(*sample).Get();
  sample.reset();
  first.reset();

  EXPECT_FALSE(pool.HasFreeBuffer());
  EXPECT_EQ(pool.CreateMemoryBuffer(4096), nullptr);

  encoder.Reset();
  for (int i = 0; i < 400 && !pool.HasFreeBuffer(); ++i) Sleep(5);
  MediaBufferPtr again = pool.CreateMemoryBuffer(4096);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<MfMediaBuffer&>(*again).Get(), platform);
  EXPECT_EQ(pool.MostInFlight(), 1u);
}

}  // namespace
}  // namespace vantrel
