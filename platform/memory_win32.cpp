#include <windows.h>

#include "platform/memory.h"

namespace quelby {

const std::size_t ReservedBuffer::commit_step = std::size_t(1) << 20;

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

bool ReservedBuffer::commit_pages(std::size_t from, std::size_t to) {
  return ::VirtualAlloc(base_ + from, to - from, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReservedBuffer::unmap() { ::VirtualFree(mapping_, 0, MEM_RELEASE); }

}  // namespace quelby
