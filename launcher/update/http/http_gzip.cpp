/*
 * Decodes one gzip member pulled through an inner body stream, one read call at a time. Compressed
 * bytes are read ahead into input_, unread from input_start_ on. Each read moves state_ from
 * header through data and trailer to done: the header is scanned here, the deflate data goes to
 * zlib in raw mode, and a running CRC-32 and length are checked against the trailer. The first
 * error that is not an interruption is kept in error_ and returned by every later read, and errors
 * raised here also drop the inner stream.
 */
#include "launcher/update/http/http_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"

namespace quelby {
namespace {

// Each refill asks the inner stream for up to this many bytes beyond those still unread.
constexpr std::size_t input_buffer_size = 32'768;
constexpr const char* invalid_header_text = "invalid gzip header";
constexpr const char* field_too_long_text = "gzip header field too long";
constexpr const char* corrupt_text = "corrupt deflate stream";
constexpr const char* incomplete_text = "incomplete deflate stream";
constexpr const char* checksum_text = "corrupt gzip stream does not have a matching checksum";

// Bits of the header's flag byte that change its layout; any of the top three bits makes the
// header invalid.
constexpr std::uint8_t flag_hcrc = 0x02, flag_extra = 0x04, flag_name = 0x08, flag_comment = 0x10;

enum class HeaderScan { complete, incomplete, invalid, too_long };

// Skips the zero-terminated field at `at`: complete, with `at` past its zero;
// incomplete while its end has not arrived; too_long once it is longer than a
// header field may be.
HeaderScan skip_text_field(std::span<const std::uint8_t> bytes, std::size_t& at) {
  const auto rest = bytes.subspan(at);
  const void* end = std::memchr(rest.data(), 0, rest.size());
  const std::size_t length =
      end ? static_cast<const std::uint8_t*>(end) - rest.data() : rest.size();
  // The length is checked before the end, so a field past the limit fails even while its zero has
  // not arrived yet.
  if (length > max_gzip_header_field) return HeaderScan::too_long;
  if (!end) return HeaderScan::incomplete;
  // For bytes "ab\0c" with at 0, the length is 2 and at becomes 3.
  at += length + 1;
  return HeaderScan::complete;
}

// How far the header reaches in `bytes`, judged on what has arrived so far.
HeaderScan scan_header(std::span<const std::uint8_t> bytes, std::size_t& size) {
  // The two id bytes and the deflate method.
  static constexpr std::uint8_t fixed[] = {0x1f, 0x8b, 8};
  // Only the bytes that have arrived are compared, so a wrong start such as "hi" fails at once
  // rather than waiting for more.
  for (std::size_t i = 0; i < 3 && i < bytes.size(); ++i) {
    if (bytes[i] != fixed[i]) return HeaderScan::invalid;
  }
  if (bytes.size() >= 4 && (bytes[3] & 0xE0) != 0) return HeaderScan::invalid;
  // The fixed part is 10 bytes: id, method, flags, four bytes of time, extra flags and OS.
  if (bytes.size() < 10) return HeaderScan::incomplete;
  const std::uint8_t flags = bytes[3];
  std::size_t at = 10;
  if (flags & flag_extra) {
    if (bytes.size() < at + 2) return HeaderScan::incomplete;
    // The extra field's little-endian length follows its own two bytes; a length of 4 skips 6
    // bytes in all.
    at += 2 + load_le16(bytes, at);
    if (bytes.size() < at) return HeaderScan::incomplete;
  }
  for (const std::uint8_t flag : {flag_name, flag_comment}) {
    if (!(flags & flag)) continue;
    if (const auto scan = skip_text_field(bytes, at); scan != HeaderScan::complete) return scan;
  }
  // The header CRC is skipped, not checked.
  if (flags & flag_hcrc) at += 2;
  if (bytes.size() < at) return HeaderScan::incomplete;
  size = at;
  return HeaderScan::complete;
}

}  // namespace

struct GzipBody::Inflater {
  z_stream stream{};
  // Set only once inflateInit2 succeeded, so that inflateEnd runs only for an initialised stream.
  bool ready = false;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;  // decoded length modulo 2^32, as the trailer has it

  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

GzipBody::GzipBody(std::unique_ptr<ResponseBody> inner)
    : inner_(std::move(inner)), inflater_(std::make_unique<Inflater>()) {
  input_.reserve(input_buffer_size);
}

GzipBody::~GzipBody() = default;

// Appends what the inner stream gives to the unread input; false at its end.
Result<bool, StreamError> GzipBody::refill() {
  if (inner_ended_) return false;
  // Once all input is used it restarts at the front; otherwise unread bytes stay and the new ones
  // are appended, so a header or trailer can span several reads.
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  }
  const std::size_t old_size = input_.size();
  input_.resize(old_size + input_buffer_size);
  auto got = inner_->read(std::span(input_).subspan(old_size));
  // The buffer shrinks back to what arrived, which on an error is nothing.
  input_.resize(old_size + (got ? *got : 0));
  if (!got) {
    // An interruption is not kept, so a later read can try again; any other inner error sticks.
    if (got.error().kind != StreamErrorKind::interrupted) error_ = got.error();
    return fail(std::move(got).error());
  }
  // A zero-length read marks the end; later refills return false without asking the inner stream.
  if (*got == 0) inner_ended_ = true;
  return *got != 0;
}

Result<std::size_t, StreamError> GzipBody::read(std::span<std::uint8_t> buffer) {
  if (error_) return fail(*error_);
  if (buffer.empty()) return std::size_t{0};
  if (state_ == State::header) {
    auto done = read_header();
    if (!done) return fail(std::move(done).error());
    // An empty body ends at once with 0.
    if (!*done) return std::size_t{0};
  }
  if (state_ == State::data) {
    auto got = read_data(buffer);
    // read_data returns 0 only at the end of the deflate data, and then the trailer is read in the
    // same call.
    if (!got || *got > 0) return got;
  }
  if (state_ == State::trailer) {
    auto done = read_trailer();
    if (!done) return fail(std::move(done).error());
  }
  return std::size_t{0};
}

// True once the header is read; false for an empty body.
Result<bool, StreamError> GzipBody::read_header() {
  for (;;) {
    std::size_t size = 0;
    const auto pending = std::span(input_).subspan(input_start_);
    switch (scan_header(pending, size)) {
      case HeaderScan::invalid: return fail(failed(invalid_header_text));
      case HeaderScan::too_long: return fail(failed(field_too_long_text));
      case HeaderScan::complete: {
        input_start_ += size;
        // Negative window bits make zlib expect raw deflate data, since the gzip header and
        // trailer are handled here.
        if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) {
          return fail(failed("out of memory"));
        }
        inflater_->ready = true;
        state_ = State::data;
        return true;
      }
      case HeaderScan::incomplete: break;
    }
    // Taken before refill, which may clear the input.
    const bool nothing_yet = pending.empty();
    auto more = refill();  // may move the input, and `pending` with it
    if (!more) return fail(std::move(more).error());
    if (!*more) {
      // No byte at all is an empty body; a header cut short fails.
      if (nothing_yet) {
        state_ = State::done;
        return false;
      }
      return fail(failed(incomplete_text));
    }
  }
}

Result<std::size_t, StreamError> GzipBody::read_data(std::span<std::uint8_t> buffer) {
  z_stream& stream = inflater_->stream;
  for (;;) {
    if (input_start_ == input_.size()) {
      auto more = refill();
      if (!more) return fail(std::move(more).error());
      if (!*more) return fail(failed(incomplete_text));
    }
    // The input pointers are set again on each pass because refill may move the buffer.
    stream.next_in = input_.data() + input_start_;
    stream.avail_in = static_cast<uInt>(input_.size() - input_start_);
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Whatever inflate left unread stays for the next pass.
    input_start_ = input_.size() - stream.avail_in;
    const std::size_t produced = static_cast<std::size_t>(stream.next_out - buffer.data());
    inflater_->crc = static_cast<std::uint32_t>(
        crc32(inflater_->crc, buffer.data(), static_cast<uInt>(produced)));
    // Wraps modulo 2^32, as the trailer's length field does.
    inflater_->size += static_cast<std::uint32_t>(produced);
    if (status == Z_STREAM_END) {
      state_ = State::trailer;
      return produced;
    }
    if (status == Z_MEM_ERROR) return fail(failed("out of memory"));
    // Z_BUF_ERROR only means no progress was possible, so the loop goes on to refill.
    if (status != Z_OK && status != Z_BUF_ERROR) return fail(failed(corrupt_text));
    // The loop repeats until some output exists, so a return of 0 from read always means the end.
    if (produced > 0) return produced;
  }
}

// Checks the trailer, then lets the framing below see its own end so that
// the connection can be kept; false never, true once done.
Result<bool, StreamError> GzipBody::read_trailer() {
  // The trailer is 8 bytes: the CRC-32, then the length, both little-endian.
  while (input_.size() - input_start_ < 8) {
    auto more = refill();
    if (!more) return fail(std::move(more).error());
    if (!*more) return fail(failed(incomplete_text));
  }
  const auto trailer = std::span(input_).subspan(input_start_, 8);
  if (load_le32(trailer, 0) != inflater_->crc || load_le32(trailer, 4) != inflater_->size) {
    return fail(failed(checksum_text));
  }
  input_start_ += 8;
  state_ = State::done;
  // Anything after the member is not read; the connection then closes with us.
  if (input_start_ == input_.size() && !inner_ended_) {
    // A one-byte read whose result is dropped, made only when no input is left over.
    std::uint8_t probe = 0;
    (void)inner_->read(std::span(&probe, 1));
  }
  return true;
}

// Drops the inner stream so nothing more is read; the stored error is what later reads return.
StreamError GzipBody::failed(std::string text) {
  error_ = StreamError{StreamErrorKind::other, std::move(text)};
  inner_.reset();
  return *error_;
}

}  // namespace quelby
