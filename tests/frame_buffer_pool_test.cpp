#include "capture/screen/frame_buffer_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/memory_media_buffer.h"

namespace vantrel {
namespace {

using testing::AsMemory;
using testing::MemoryMediaBufferFactory;

// A buffer is free again only when every copy of its lease ended: the
// packing pass's handle, and the sample's owner callback that keeps one
// until the platform let go. Never more than the limit are in flight; when
// all are, nothing is handed out.
TEST(FrameBufferPoolTest, HandsOutAtMostTheLimitAndReusesABufferOnlyWhenItsLeaseEnded) {
  MemoryMediaBufferFactory inner;
  FrameBufferPool pool(inner, 2);
  MediaBufferPtr first = pool.CreateMemoryBuffer(64);
  MediaBufferPtr second = pool.CreateMemoryBuffer(64);
  ASSERT_TRUE(first && second);
  const std::uint8_t* firstBytes = AsMemory(*first).Bytes().data();
  EXPECT_NE(firstBytes, AsMemory(*second).Bytes().data());
  EXPECT_EQ(pool.InFlight(), 2u);

  // The sample carrying the first keeps its lease; the pass lets go.
  Lease sampleOwner = first->HeldLease();
  ASSERT_GT(sampleOwner.use_count(), 0);
  first.reset();
  EXPECT_FALSE(pool.HasFreeBuffer());
  EXPECT_EQ(pool.CreateMemoryBuffer(64), nullptr);
  EXPECT_EQ(inner.requestedLengths.size(), 2u);

  // The platform let go of the sample: the same buffer, no new one.
  sampleOwner.reset();
  EXPECT_TRUE(pool.HasFreeBuffer());
  MediaBufferPtr again = pool.CreateMemoryBuffer(64);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(AsMemory(*again).Bytes().data(), firstBytes);
  EXPECT_EQ(inner.requestedLengths.size(), 2u);
  EXPECT_EQ(pool.MostInFlight(), 2u);

  // Another length gives up the buffers of the old one.
  again.reset();
  second.reset();
  MediaBufferPtr other = pool.CreateMemoryBuffer(32);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(AsMemory(*other).MaxLength(), 32u);
  EXPECT_EQ(pool.InFlight(), 1u);
}

// A lease may end on another thread after the pool gave its handles back
// (the worker's teardown clears the pool before Media Foundation shuts down):
// the buffer lives on with its holders, and nothing is left behind.
TEST(FrameBufferPoolTest, ALeaseOutlivesAClearedPool) {
  MemoryMediaBufferFactory inner;
  auto pool = std::make_unique<FrameBufferPool>(inner);
  MediaBufferPtr frame = pool->CreateMemoryBuffer(16);
  ASSERT_NE(frame, nullptr);
  Lease sampleOwner = frame->HeldLease();
  pool->Clear();
  pool.reset();
  frame->Lock()[15] = 7;
  frame.reset();
  sampleOwner.reset();  // ASan would report a use after free here
}

TEST(FrameBufferPoolTest, ABufferThatCannotBeMadeIsNotCounted) {
  MemoryMediaBufferFactory inner;
  inner.failCreate = true;
  FrameBufferPool pool(inner, 1);
  EXPECT_EQ(pool.CreateMemoryBuffer(16), nullptr);
  EXPECT_TRUE(pool.HasFreeBuffer());
  EXPECT_EQ(pool.InFlight(), 0u);
}

}  // namespace
}  // namespace vantrel
