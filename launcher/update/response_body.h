#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace quelby {

enum class BodyErrorKind { timed_out, interrupted, other };

/// A failure while reading a response body: its kind and its exact text.
struct BodyError {
  BodyErrorKind kind = BodyErrorKind::other;
  std::string text;
};

/// A response body as a byte stream. Buffering, content decoding and the
/// request's deadline belong to the stream.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;

  /// The number of bytes placed in `buffer`, 0 at the end of the body, or the
  /// stream's error.
  virtual Result<std::size_t, BodyError> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace quelby
