#include <sys/mman.h>

#include "platform/memory.h"

namespace quelby {

// A huge page, so that the buffer can be backed by huge pages.
const std::size_t ReservedBuffer::commit_step = std::size_t(2) << 20;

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

bool ReservedBuffer::commit_pages(std::size_t from, std::size_t to) {
  return ::mprotect(base_ + from, to - from, PROT_READ | PROT_WRITE) == 0;
}

void ReservedBuffer::unmap() { ::munmap(mapping_, mapped_); }

}  // namespace quelby
