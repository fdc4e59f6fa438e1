#pragma once
// Address space reserved up to a cap and made usable as it fills, so a buffer
// can grow in place: it never moves, never copies, and nothing is zero-filled
// by us (fresh pages come zeroed from the system, on first touch).

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quelby {

class ReservedMemory {
 public:
  ReservedMemory() = default;
  ~ReservedMemory() { release(); }
  ReservedMemory(ReservedMemory&& other) noexcept { take(other); }
  ReservedMemory& operator=(ReservedMemory&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;

  /// Reserves `capacity` bytes of address space and commits none of it; an
  /// empty object (capacity 0) when the system refuses.
  static ReservedMemory reserve(std::size_t capacity);

  /// Makes the first `size` bytes usable (they keep what was written); false
  /// when `size` exceeds the capacity or the system has no memory for it.
  [[nodiscard]] bool commit(std::size_t size);

  std::uint8_t* data() const { return base_; }
  std::size_t capacity() const { return capacity_; }
  /// The bytes made usable so far.
  std::size_t committed() const { return committed_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t committed_ = 0;
  std::size_t mapped_ = 0;  // what release() returns: the reservation with its alignment slack
  std::uint8_t* mapping_ = nullptr;

  void release();
  void take(ReservedMemory& other) noexcept {
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    committed_ = std::exchange(other.committed_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
};

}  // namespace quelby
