#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace quelby {
namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

TEST(ReservedMemory, GrowsInPlaceKeepingItsBytes) {
  ReservedMemory memory = ReservedMemory::reserve(64 * mib + 5);
  ASSERT_EQ(memory.capacity(), 64 * mib + 5);
  EXPECT_EQ(memory.committed(), 0u);
  std::uint8_t* const start = memory.data();
  ASSERT_NE(start, nullptr);

  for (std::size_t size : {std::size_t(1), 3 * mib + 1, 40 * mib, 64 * mib + 5}) {
    SCOPED_TRACE(size);
    const std::size_t before = memory.committed();
    ASSERT_TRUE(memory.commit(size));
    EXPECT_GE(memory.committed(), size);
    EXPECT_EQ(memory.data(), start) << "the buffer never moves";
    // Fresh pages come zeroed; the ones written before keep their bytes.
    for (std::size_t at = before; at < size; at += 4096) EXPECT_EQ(start[at], 0);
    std::memset(start + before, static_cast<int>(size & 0xff), size - before);
    EXPECT_EQ(start[size - 1], static_cast<std::uint8_t>(size & 0xff));
  }
  EXPECT_EQ(start[0], 1);
  EXPECT_TRUE(memory.commit(10)) << "a smaller size is already there";
  EXPECT_FALSE(memory.commit(memory.capacity() + 1));

  ReservedMemory moved = std::move(memory);
  EXPECT_EQ(moved.data(), start);
  EXPECT_EQ(memory.data(), nullptr);
  EXPECT_EQ(memory.capacity(), 0u);
  EXPECT_EQ(moved.data()[0], 1);
}

TEST(ReservedMemory, ReservingChargesNothingAndEmptyIsRefused) {
  // Far more than the machine has: only address space is taken.
  ReservedMemory large = ReservedMemory::reserve(std::size_t(64) << 30);
  ASSERT_NE(large.data(), nullptr);
  EXPECT_EQ(large.committed(), 0u);
  ASSERT_TRUE(large.commit(mib));
  large.data()[mib - 1] = 7;

  ReservedMemory none = ReservedMemory::reserve(0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_FALSE(none.commit(1));
  EXPECT_EQ(ReservedMemory::reserve(SIZE_MAX).data(), nullptr);
}

}  // namespace
}  // namespace quelby
