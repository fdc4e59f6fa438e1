#pragma once
// A byte buffer in address space reserved up to a cap and made usable as it
// grows: it never moves and never copies, and nothing is zero-filled by us
// (fresh pages come zeroed from the system on first touch).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace quelby {

/// The text of a failure to get memory.
inline constexpr const char* out_of_memory_text = "out of memory";

class ReservedBuffer {
 public:
  ReservedBuffer() = default;
  ~ReservedBuffer() { release(); }
  ReservedBuffer(ReservedBuffer&& other) noexcept { take(other); }
  ReservedBuffer& operator=(ReservedBuffer&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ReservedBuffer(const ReservedBuffer&) = delete;
  ReservedBuffer& operator=(const ReservedBuffer&) = delete;

  /// An empty buffer that may grow to `capacity` bytes; only address space is
  /// taken. Capacity 0 when the system refuses.
  static ReservedBuffer reserve(std::size_t capacity);

  /// Makes the buffer `size` bytes long. Bytes already there keep their value,
  /// new ones are unspecified. False, changing nothing, when `size` exceeds
  /// the capacity or the system has no memory for it.
  [[nodiscard]] bool resize(std::size_t size);

  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* begin() const { return base_; }
  std::uint8_t* end() const { return base_ + size_; }
  std::span<const std::uint8_t> bytes() const { return {base_, size_}; }

 private:
  static std::size_t round_up(std::size_t size, std::size_t step) {
    return (size + step - 1) / step * step;
  }
  /// Commits grow in steps of this size: a huge page on POSIX, less on Windows.
  static const std::size_t commit_step;
  /// Makes the bytes from `from` to `to` past the start usable; false when the
  /// system has no memory for them.
  bool commit_pages(std::size_t from, std::size_t to);
  /// Gives the reservation back to the system.
  void unmap();
  void release();
  void take(ReservedBuffer& other) noexcept {
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    committed_ = std::exchange(other.committed_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }

  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t committed_ = 0;       // usable bytes from base_, at least size_
  std::uint8_t* mapping_ = nullptr;  // the whole reservation, alignment slack included
  std::size_t mapped_ = 0;
};

}  // namespace quelby
