#include "encode/win/mf_media_buffer.h"

#include "capture/screen/frame_buffer_pool.h"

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

// The frame pool over real Media Foundation buffers: a buffer that a sample
// still holds is not handed out again; once the sample let go, it is.
TEST_F(MfMediaBufferTest, PoolReusesABufferOnlyAfterTheSampleReleasedIt) {
  MfMediaBufferFactory factory;
  FrameBufferPool pool(factory, 2);
  MediaBufferPtr first = pool.CreateMemoryBuffer(4096);
  ASSERT_NE(first, nullptr);
  IMFMediaBuffer* platform = static_cast<MfMediaBuffer&>(*first).Get();
  Microsoft::WRL::ComPtr<IMFSample> sample;
  ASSERT_GE(MFCreateSample(&sample), 0);
  ASSERT_GE(sample->AddBuffer(platform), 0);
  first.reset();

  MediaBufferPtr second = pool.CreateMemoryBuffer(4096);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(static_cast<MfMediaBuffer&>(*second).Get(), platform);
  second.reset();

  sample.Reset();
  MediaBufferPtr again = pool.CreateMemoryBuffer(4096);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<MfMediaBuffer&>(*again).Get(), platform);
  EXPECT_EQ(pool.PooledCount(), 2u);
  // The reference count as the pool reads it: shared with the pool, then
  // alone once the pool gave its handles back.
  EXPECT_FALSE(again->IsSoleReference());
  pool.Clear();
  EXPECT_TRUE(again->IsSoleReference());
}

}  // namespace
}  // namespace vantrel
