#pragma once
// A response body held in memory, for tests of what reads a body.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/update/response_body.h"

namespace quelby::test {

/// Hands out its bytes at most `piece` at a time, then the end; it can fail
/// before a given byte and record its reads and its release.
class FakeBody : public ResponseBody {
 public:
  explicit FakeBody(std::string bytes,
                    std::size_t piece = std::numeric_limits<std::size_t>::max());
  ~FakeBody() override;
  FakeBody(const FakeBody&) = delete;
  FakeBody& operator=(const FakeBody&) = delete;

  /// Fails with `error` `times` times (every time, when negative) before
  /// handing out byte `offset` (or the end, when `offset` is the size).
  FakeBody& fail_before(std::size_t offset, StreamError error, int times = -1);
  /// Adds "read <name>" to `events` at the first read and "release <name>"
  /// when the body goes.
  FakeBody& record(std::vector<std::string>& events, std::string name);

  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer) override;

  /// The bytes handed out so far.
  std::size_t offset() const { return offset_; }
  int calls() const { return calls_; }
  /// The reads whose buffer was not exactly one byte.
  int wide_reads() const { return wide_reads_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t offset_ = 0;
  std::optional<StreamError> error_;
  std::size_t error_offset_ = 0;
  int error_times_ = 0;
  std::vector<std::string>* events_ = nullptr;
  std::string name_;
  int calls_ = 0;
  int wide_reads_ = 0;
};

}  // namespace quelby::test
