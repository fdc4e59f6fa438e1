#include "tests/support/fake_body.h"

#include <algorithm>

namespace quelby::test {

FakeBody::FakeBody(std::string bytes, std::size_t piece)
    : bytes_(std::move(bytes)), piece_(piece) {}

FakeBody::~FakeBody() {
  if (events_ != nullptr) events_->push_back("release " + name_);
}

FakeBody& FakeBody::fail_before(std::size_t offset, StreamError error, int times) {
  error_offset_ = offset;
  error_ = std::move(error);
  error_times_ = times;
  return *this;
}

FakeBody& FakeBody::record(std::vector<std::string>& events, std::string name) {
  events_ = &events;
  name_ = std::move(name);
  return *this;
}

Result<std::size_t, StreamError> FakeBody::read(std::span<std::uint8_t> buffer) {
  if (events_ != nullptr && calls_ == 0) events_->push_back("read " + name_);
  ++calls_;
  if (buffer.size() != 1) ++wide_reads_;
  const bool failing = error_ && error_times_ != 0;
  if (failing && offset_ == error_offset_) {
    if (error_times_ > 0) --error_times_;
    return fail(*error_);
  }
  std::size_t count = std::min({piece_, buffer.size(), bytes_.size() - offset_});
  // A read stops where the failure waits.
  if (failing && error_offset_ > offset_) count = std::min(count, error_offset_ - offset_);
  std::copy_n(bytes_.data() + offset_, count, buffer.data());
  offset_ += count;
  return count;
}

}  // namespace quelby::test
