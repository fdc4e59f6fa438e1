#include "platform/memory.h"

#include <algorithm>

namespace quelby {

bool ReservedBuffer::resize(std::size_t size) {
  if (size > capacity_) return false;
  if (size > committed_) {
    // Whole steps, so a buffer filled by small reads costs few system calls.
    const std::size_t target =
        std::min(round_up(size, commit_step), round_up(capacity_, commit_step));
    if (!commit_pages(committed_, target)) return false;
    committed_ = target;
  }
  size_ = size;
  return true;
}

void ReservedBuffer::release() {
  if (mapping_ != nullptr) unmap();
  mapping_ = base_ = nullptr;
  mapped_ = size_ = capacity_ = committed_ = 0;
}

}  // namespace quelby
