#include "platform/memory.h"

#include <algorithm>

// The system hands out this memory behind AddressSanitizer's back, so it would
// see every committed byte as usable. In sanitizer builds the bytes between
// size() and the committed end are poisoned, so that a read past the end of
// the buffer is reported as it would be for a heap block.
#if defined(__SANITIZE_ADDRESS__)
#define QUELBY_POISON_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELBY_POISON_RESERVED 1
#endif
#endif

#ifdef QUELBY_POISON_RESERVED
#include <sanitizer/asan_interface.h>
#endif

namespace quelby {
namespace {

void poison(const std::uint8_t* from, std::size_t length) {
#ifdef QUELBY_POISON_RESERVED
  ASAN_POISON_MEMORY_REGION(from, length);
#else
  (void)from, (void)length;
#endif
}

void unpoison(const std::uint8_t* from, std::size_t length) {
#ifdef QUELBY_POISON_RESERVED
  ASAN_UNPOISON_MEMORY_REGION(from, length);
#else
  (void)from, (void)length;
#endif
}

}  // namespace

bool ReservedBuffer::resize(std::size_t size) {
  if (size > capacity_) return false;
  if (size > committed_) {
    // Whole steps, so a buffer filled by small reads costs few system calls.
    const std::size_t target =
        std::min(round_up(size, commit_step), round_up(capacity_, commit_step));
    if (!commit_pages(committed_, target)) return false;
    poison(base_ + committed_, target - committed_);
    committed_ = target;
  }
  if (size > size_) {
    unpoison(base_ + size_, size - size_);
  } else {
    poison(base_ + size, size_ - size);
  }
  size_ = size;
  return true;
}

void ReservedBuffer::release() {
  if (mapping_ != nullptr) {
    // Whatever the system maps here next starts out usable.
    unpoison(base_, committed_);
    unmap();
  }
  mapping_ = base_ = nullptr;
  mapped_ = size_ = capacity_ = committed_ = 0;
}

}  // namespace quelby
