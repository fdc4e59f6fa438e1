#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace quelby {
namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

TEST(ReservedBuffer, GrowsInPlaceKeepingItsBytes) {
  ReservedBuffer buffer = ReservedBuffer::reserve(64 * mib + 5);
  ASSERT_EQ(buffer.capacity(), 64 * mib + 5);
  EXPECT_EQ(buffer.size(), 0u);
  std::uint8_t* const start = buffer.data();
  ASSERT_NE(start, nullptr);

  for (std::size_t size : {std::size_t(1), 3 * mib + 1, 40 * mib, 64 * mib + 5}) {
    SCOPED_TRACE(size);
    const std::size_t before = buffer.size();
    ASSERT_TRUE(buffer.resize(size));
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.data(), start) << "the buffer never moves";
    std::memset(start + before, static_cast<int>(size & 0xff), size - before);
    EXPECT_EQ(buffer.bytes().back(), static_cast<std::uint8_t>(size & 0xff));
  }
  EXPECT_EQ(start[0], 1) << "bytes written before keep their value";
  EXPECT_FALSE(buffer.resize(buffer.capacity() + 1));
  EXPECT_EQ(buffer.size(), 64 * mib + 5) << "a refused size changes nothing";
  ASSERT_TRUE(buffer.resize(10));
  EXPECT_EQ(buffer.end() - buffer.begin(), 10);
  ASSERT_TRUE(buffer.resize(2 * mib));
  EXPECT_EQ(start[mib], static_cast<std::uint8_t>((3 * mib + 1) & 0xff)) << "shrinking keeps pages";

  ReservedBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.data(), start);
  EXPECT_EQ(moved.size(), 2 * mib);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_FALSE(buffer.resize(1));
}

TEST(ReservedBuffer, ReservingTakesOnlyAddressSpace) {
  // Far more than the machine has: nothing is charged until the buffer grows.
  ReservedBuffer large = ReservedBuffer::reserve(std::size_t(64) << 30);
  ASSERT_NE(large.data(), nullptr);
  ASSERT_TRUE(large.resize(mib));
  large.data()[mib - 1] = 7;
  EXPECT_EQ(large.bytes()[mib - 1], 7);

  EXPECT_EQ(ReservedBuffer::reserve(0).capacity(), 0u);
  EXPECT_EQ(ReservedBuffer::reserve(SIZE_MAX).data(), nullptr);
}

#ifdef QUELBY_SANITIZED
// The system's memory is invisible to AddressSanitizer; the buffer itself must
// make the committed bytes past its end unusable.
std::uint8_t read_at(const ReservedBuffer& buffer, std::size_t offset) {
  return *static_cast<const volatile std::uint8_t*>(buffer.data() + offset);
}

TEST(ReservedBufferDeathTest, AReadPastTheEndIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // resized to each in turn
  } cases[] = {
      {"first growth", {1}},
      {"an end inside an eight-byte granule", {13}},
      {"across a commit step", {mib - 3, 3 * mib + 1}},
      {"shrunk", {3 * mib + 1, 10}},
      {"grown again after shrinking", {3 * mib, 10, 2 * mib + 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReservedBuffer buffer = ReservedBuffer::reserve(8 * mib);
    for (std::size_t size : c.sizes) ASSERT_TRUE(buffer.resize(size));
    const std::size_t size = buffer.size();
    (void)read_at(buffer, 0);
    (void)read_at(buffer, size - 1);
    EXPECT_DEATH((void)read_at(buffer, size), "use-after-poison");
  }
}
#endif

}  // namespace
}  // namespace quelby
