#pragma once
// Response bodies: how a head frames its body, and the stream that reads it
// off the connection (counted, chunked or until the connection closes).

#include <cstdint>
#include <memory>
#include <optional>

#include "launcher/update/http/http_connection.h"
#include "launcher/update/http/http_head.h"
#include "launcher/update/response_body.h"

namespace quelby {

enum class Framing { none, chunked, counted, until_close };

/// How a response's body is read and what happens to its connection.
struct BodyPlan {
  Framing framing = Framing::until_close;
  std::uint64_t length = 0;  // for counted bodies
  bool gzip = false;         // content coding to undo
  bool reusable = false;     // the connection may serve another request

  /// True when nothing is to be read: no body, or a counted one of 0 bytes.
  bool empty() const {
    return framing == Framing::none || (framing == Framing::counted && length == 0);
  }
};

/// The plan `head` calls for.
BodyPlan plan_body(const ResponseHead& head);

/// An unsigned decimal with one optional leading "+"; absent otherwise or on overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

/// The body of a response read from its connection. At its end the connection
/// goes back to `pool` when the plan allows reuse; otherwise, or when the
/// stream is released early, the connection is closed.
class FramedBody : public ResponseBody {
 public:
  FramedBody(std::unique_ptr<Connection> connection, BodyPlan plan, Clock::time_point deadline,
             std::weak_ptr<ConnectionPool> pool);

  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer) override;

 private:
  enum class ChunkState { size_line, data, data_end, last_end, done };
  enum class SizeState { leading, after_plus, digits, trailing, extension, line_feed };

  Result<std::size_t, StreamError> read_counted(std::span<std::uint8_t> buffer);
  Result<std::size_t, StreamError> read_chunked(std::span<std::uint8_t> buffer);
  Result<std::size_t, StreamError> read_until_close(std::span<std::uint8_t> buffer);
  Result<std::size_t, StreamError> read_chunk_data(std::span<std::uint8_t> buffer);
  Result<void, StreamError> read_size_line();
  Result<void, StreamError> expect_line_end(ChunkState next);
  Result<std::optional<std::uint8_t>, StreamError> next_byte();
  StreamError failed(StreamError error);
  void finish(bool reuse);

  std::unique_ptr<Connection> connection_;
  BodyPlan plan_;
  Clock::time_point deadline_;
  std::weak_ptr<ConnectionPool> pool_;
  bool ended_ = false;
  std::optional<StreamError> error_;  // repeated once a read has failed for good
  std::uint64_t remaining_ = 0;
  ChunkState chunk_state_ = ChunkState::size_line;
  SizeState size_state_ = SizeState::leading;
  int line_end_seen_ = 0;  // bytes of a CR LF already matched
};

}  // namespace quelby
