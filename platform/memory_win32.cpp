#include <windows.h>

#include <algorithm>

#include "platform/memory.h"

namespace quelby {
namespace {

// Commits go in steps of at least this much, so a buffer filled by small reads
// costs few calls.
constexpr std::size_t commit_step = std::size_t(1) << 20;

std::size_t round_up(std::size_t size, std::size_t step) {
  return (size + step - 1) / step * step;
}

}  // namespace

ReservedBuffer ReservedBuffer::reserve(std::size_t capacity) {
  ReservedBuffer memory;
  if (capacity == 0 || capacity > SIZE_MAX - commit_step) return memory;
  // Reserved address space charges no commit; pages are committed as the
  // buffer fills, so a small archive never counts against the cap's worth.
  const std::size_t mapped = round_up(capacity, commit_step);
  void* mapping = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE, PAGE_NOACCESS);
  if (mapping == nullptr) return memory;
  memory.mapping_ = memory.base_ = static_cast<std::uint8_t*>(mapping);
  memory.mapped_ = mapped;
  memory.capacity_ = capacity;
  return memory;
}

bool ReservedBuffer::resize(std::size_t size) {
  if (size > capacity_) return false;
  if (size <= committed_) {
    size_ = size;
    return true;
  }
  const std::size_t target = std::min(round_up(size, commit_step), mapped_);
  if (::VirtualAlloc(base_ + committed_, target - committed_, MEM_COMMIT, PAGE_READWRITE) ==
      nullptr)
    return false;
  committed_ = target;
  size_ = size;
  return true;
}

void ReservedBuffer::release() {
  if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
  mapping_ = base_ = nullptr;
  mapped_ = size_ = capacity_ = committed_ = 0;
}

}  // namespace quelby
