#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/stream_error.h"

namespace quelby {

/// A response body as a byte stream. Buffering, content decoding and the
/// request's deadline belong to the stream.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;

  /// The number of bytes placed in `buffer`, 0 at the end of the body, or the
  /// stream's error.
  virtual Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace quelby
