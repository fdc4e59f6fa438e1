#include <sys/mman.h>

#include <algorithm>

#include "platform/memory.h"

namespace quelby {
namespace {

// Commits go in steps of at least this much (2 MiB, a huge page), so a buffer
// filled by small reads costs few calls and can be backed by huge pages.
constexpr std::size_t commit_step = std::size_t(2) << 20;

std::size_t round_up(std::size_t size, std::size_t step) {
  return (size + step - 1) / step * step;
}

}  // namespace

ReservedBuffer ReservedBuffer::reserve(std::size_t capacity) {
  ReservedBuffer memory;
  if (capacity == 0 || capacity > SIZE_MAX - 2 * commit_step) return memory;
  // Inaccessible until committed: the reservation charges no memory, and a
  // commit that the system cannot back fails there instead of at first touch.
  const std::size_t mapped = round_up(capacity, commit_step) + commit_step;
  void* mapping = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
  if (mapping == MAP_FAILED) return memory;
  memory.mapping_ = static_cast<std::uint8_t*>(mapping);
  memory.mapped_ = mapped;
  // Start on a huge-page boundary, so whole huge pages fit inside.
  const auto address = reinterpret_cast<std::uintptr_t>(mapping);
  memory.base_ = memory.mapping_ + (round_up(address, commit_step) - address);
  memory.capacity_ = capacity;
#ifdef MADV_HUGEPAGE
  // Only a hint: fewer page faults when the system grants it.
  ::madvise(memory.base_, round_up(capacity, commit_step), MADV_HUGEPAGE);
#endif
  return memory;
}

bool ReservedBuffer::resize(std::size_t size) {
  if (size > capacity_) return false;
  if (size <= committed_) {
    size_ = size;
    return true;
  }
  const std::size_t target = std::min(round_up(size, commit_step), round_up(capacity_, commit_step));
  if (::mprotect(base_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0)
    return false;
  committed_ = target;
  size_ = size;
  return true;
}

void ReservedBuffer::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = base_ = nullptr;
  mapped_ = size_ = capacity_ = committed_ = 0;
}

}  // namespace quelby
