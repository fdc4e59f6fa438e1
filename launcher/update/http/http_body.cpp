#include "launcher/update/http/http_body.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace quelby {
namespace {

constexpr const char* chunk_error_text = "Error while decoding chunks";
constexpr const char* closed_early_text = "response body closed before all bytes were read";

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

StreamError chunk_error() { return {StreamErrorKind::other, chunk_error_text}; }

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

BodyPlan plan_body(const ResponseHead& head) {
  BodyPlan plan;
  const auto encoding = head.value("content-encoding");
  plan.gzip = encoding && (*encoding == "gzip" || *encoding == "x-gzip");
  const auto connection = head.value("connection");
  plan.reusable = head.is_http10() ? connection && equal_ignoring_case(*connection, "keep-alive")
                                   : !(connection && equal_ignoring_case(*connection, "close"));
  const auto transfer_encoding = head.value("transfer-encoding");
  const auto content_length = head.value("content-length");
  if (head.status == 204 || head.status == 304) {
    plan.framing = Framing::none;
  } else if (transfer_encoding && !transfer_encoding->empty() && !head.is_http10()) {
    // Whatever coding is named, the body is read as chunked.
    plan.framing = Framing::chunked;
  } else if (const auto length =
                 content_length ? parse_content_length(*content_length) : std::nullopt) {
    plan.framing = Framing::counted;
    plan.length = *length;
  } else {
    plan.framing = Framing::until_close;
  }
  return plan;
}

FramedBody::FramedBody(std::unique_ptr<Connection> connection, BodyPlan plan,
                       Clock::time_point deadline, std::weak_ptr<ConnectionPool> pool)
    : connection_(std::move(connection)),
      plan_(plan),
      deadline_(deadline),
      pool_(std::move(pool)),
      remaining_(plan.length) {
  if (plan_.empty()) finish(plan_.reusable);
}

Result<std::size_t, StreamError> FramedBody::read(std::span<std::uint8_t> buffer) {
  if (error_) return fail(*error_);
  if (ended_ || buffer.empty()) return std::size_t{0};
  switch (plan_.framing) {
    case Framing::counted: return read_counted(buffer);
    case Framing::chunked: return read_chunked(buffer);
    case Framing::until_close: return read_until_close(buffer);
    case Framing::none: break;
  }
  return std::size_t{0};
}

Result<std::size_t, StreamError> FramedBody::read_counted(std::span<std::uint8_t> buffer) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
  auto got = connection_->read(buffer.first(want), deadline_);
  if (!got) return fail(failed(got.error()));
  if (*got == 0) return fail(failed(StreamError{StreamErrorKind::other, closed_early_text}));
  remaining_ -= *got;
  if (remaining_ == 0) finish(plan_.reusable);
  return *got;
}

Result<std::size_t, StreamError> FramedBody::read_until_close(std::span<std::uint8_t> buffer) {
  auto got = connection_->read(buffer, deadline_);
  if (!got) return fail(failed(got.error()));
  if (*got == 0) finish(false);
  return *got;
}

Result<std::size_t, StreamError> FramedBody::read_chunked(std::span<std::uint8_t> buffer) {
  for (;;) {
    switch (chunk_state_) {
      case ChunkState::size_line:
        if (auto done = read_size_line(); !done) return fail(std::move(done).error());
        break;
      case ChunkState::data: return read_chunk_data(buffer);
      case ChunkState::data_end:
        if (auto done = expect_line_end(ChunkState::size_line); !done) {
          return fail(std::move(done).error());
        }
        break;
      case ChunkState::last_end:
        if (auto done = expect_line_end(ChunkState::done); !done) {
          return fail(std::move(done).error());
        }
        break;
      case ChunkState::done:
        finish(plan_.reusable);
        return std::size_t{0};
    }
  }
}

Result<std::size_t, StreamError> FramedBody::read_chunk_data(std::span<std::uint8_t> buffer) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
  auto got = connection_->read(buffer.first(want), deadline_);
  if (!got) return fail(failed(got.error()));
  if (*got == 0) {
    // A clean end inside a chunk's data ends the body there.
    finish(false);
    return std::size_t{0};
  }
  remaining_ -= *got;
  if (remaining_ == 0) chunk_state_ = ChunkState::data_end;
  return *got;
}

// The size line, parsed as it arrives so that an interrupted read resumes it.
Result<void, StreamError> FramedBody::read_size_line() {
  for (;;) {
    auto next = next_byte();
    if (!next) return fail(std::move(next).error());
    if (!*next) return fail(failed(chunk_error()));
    const std::uint8_t c = **next;
    const int hex = hex_digit_value(c);
    bool ok = true;
    switch (size_state_) {
      case SizeState::leading:
        if (is_blank(c)) break;
        if (c == '+') {
          size_state_ = SizeState::after_plus;
          break;
        }
        [[fallthrough]];
      case SizeState::after_plus:
        ok = hex >= 0;
        remaining_ = static_cast<std::uint64_t>(hex);
        size_state_ = SizeState::digits;
        break;
      case SizeState::digits:
        if (hex >= 0) {
          ok = remaining_ >> 60 == 0;
          remaining_ = remaining_ << 4 | static_cast<std::uint64_t>(hex);
          break;
        }
        [[fallthrough]];
      case SizeState::trailing:
        if (is_blank(c)) {
          size_state_ = SizeState::trailing;
        } else if (c == ';') {
          size_state_ = SizeState::extension;
        } else if (c == '\r') {
          size_state_ = SizeState::line_feed;
        } else {
          ok = false;
        }
        break;
      case SizeState::extension:
        if (c == '\r') size_state_ = SizeState::line_feed;
        break;
      case SizeState::line_feed:
        if (c != '\n') return fail(failed(chunk_error()));
        size_state_ = SizeState::leading;
        chunk_state_ = remaining_ == 0 ? ChunkState::last_end : ChunkState::data;
        return {};
    }
    if (!ok) return fail(failed(chunk_error()));
  }
}

Result<void, StreamError> FramedBody::expect_line_end(ChunkState next) {
  while (line_end_seen_ < 2) {
    auto byte = next_byte();
    if (!byte) return fail(std::move(byte).error());
    const std::uint8_t expected = line_end_seen_ == 0 ? '\r' : '\n';
    if (!*byte || **byte != expected) return fail(failed(chunk_error()));
    ++line_end_seen_;
  }
  line_end_seen_ = 0;
  chunk_state_ = next;
  return {};
}

Result<std::optional<std::uint8_t>, StreamError> FramedBody::next_byte() {
  auto available = connection_->fill(deadline_);
  if (!available) return fail(failed(available.error()));
  if (available->empty()) return std::optional<std::uint8_t>();
  const std::uint8_t byte = available->front();
  connection_->consume(1);
  return std::optional<std::uint8_t>(byte);
}

// An interrupted read may be made again; any other failure ends the body.
StreamError FramedBody::failed(StreamError error) {
  if (error.kind == StreamErrorKind::interrupted) return error;
  connection_.reset();
  error_ = error;
  return error;
}

void FramedBody::finish(bool reuse) {
  ended_ = true;
  if (reuse && connection_) {
    if (auto pool = pool_.lock()) pool->put(std::move(connection_));
  }
  connection_.reset();
}

}  // namespace quelby
