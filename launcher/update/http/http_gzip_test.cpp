/*
 * Tests GzipBody on members built by gzip_member, fed in pieces of different sizes through a fake
 * body and read through buffers of 1 and 8192 bytes, checking the decoded text or the exact error
 * text. A second test cuts a member at several points, ends the stream with a timeout, and expects
 * that same error back.
 */
#include "launcher/update/http/http_gzip.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_body.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

// Hands out `bytes` at most `piece` at a time, then ends or fails with `error`.
std::unique_ptr<ResponseBody> pieces_of(const std::string& bytes, std::size_t piece,
                                        std::optional<StreamError> error) {
  auto body = std::make_unique<test::FakeBody>(bytes, piece);
  if (error) body->fail_before(bytes.size(), *error);
  return body;
}

// crc_change is XORed into the trailer's CRC and size_change added to its length, so a nonzero
// value makes a wrong trailer.
struct Member {
  std::string header_fields;  // what follows the fixed 10 bytes
  std::uint8_t flags = 0;
  std::uint32_t crc_change = 0;
  std::uint32_t size_change = 0;
};

std::string gzip_member(const std::string& text, const Member& member = {}) {
  // Ten fixed header bytes with the flags in the fourth; the time and extra flags are zero and the
  // last byte fills the OS slot.
  std::string bytes = {'\x1f', '\x8b', 8, static_cast<char>(member.flags), 0, 0, 0, 0, 0, 3};
  bytes += member.header_fields + test::deflate_raw(text);
  bytes += test::le32(test::crc32_of(text) ^ member.crc_change);
  bytes += test::le32(static_cast<std::uint32_t>(text.size()) + member.size_change);
  return bytes;
}

// The decoded text, or "error: " and the error's text.
std::string decode(const std::string& bytes, std::size_t piece, std::size_t buffer_size,
                   std::optional<StreamError> inner_error = std::nullopt) {
  GzipBody body(pieces_of(bytes, piece, inner_error));
  std::string out;
  std::vector<std::uint8_t> buffer(buffer_size);
  // Reads until a zero-length result ends the body or an error ends the loop.
  for (;;) {
    auto got = body.read(buffer);
    if (!got) return "error: " + got.error().text;
    if (*got == 0) return out;
    out.append(buffer.begin(), buffer.begin() + static_cast<long>(*got));
  }
}

TEST(GzipBody, DecodesOrFailsWithItsTexts) {
  const std::string text = "the release manifest, said twice; the release manifest, said twice";
  const std::string member = gzip_member(text);
  const std::string name(max_gzip_header_field, 'n');
  const std::string deflated = test::deflate_raw(text);
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // "every header field" sets flags 0x1E: an extra field of length 4 ("xyzw"), a name, a comment
  // and two header-CRC bytes that are skipped unchecked. The 65,535-byte name passes and one byte
  // more fails; the over-long comment fails before its zero arrives. "cut in the data" keeps the
  // 10 header bytes and 4 data bytes.
  const std::vector<Case> cases = {
      {"plain", member, text},
      {"every header field",
       gzip_member(
           text, {std::string("\x04\x00xyzw", 6) + "name" + '\0' + "comment" + '\0' + "hc", 0x1E}),
       text},
      {"longest name", gzip_member(text, {name + '\0', 0x08}), text},
      {"name too long", gzip_member(text, {name + 'n' + '\0', 0x08}),
       "error: gzip header field too long"},
      {"comment too long without its end", gzip_member("", {name + 'n', 0x10}),
       "error: gzip header field too long"},
      {"empty text", gzip_member(""), ""},
      {"empty body", "", ""},
      {"data after the member is ignored", member + "junk", text},
      {"wrong magic", "\x1f\x8c" + member.substr(2), "error: invalid gzip header"},
      {"not deflate", member.substr(0, 2) + '\x07' + member.substr(3),
       "error: invalid gzip header"},
      {"reserved flag", gzip_member(text, {"", 0x20}), "error: invalid gzip header"},
      {"short plain text", "hi", "error: invalid gzip header"},
      {"cut in the header", member.substr(0, 6), "error: incomplete deflate stream"},
      {"cut in the data", member.substr(0, 14), "error: incomplete deflate stream"},
      {"cut in the trailer", member.substr(0, member.size() - 3),
       "error: incomplete deflate stream"},
      {"corrupt data", member.substr(0, 10) + '\x06' + member.substr(11),
       "error: corrupt deflate stream"},
      {"wrong checksum", gzip_member(text, {"", 0, 1}),
       "error: corrupt gzip stream does not have a matching checksum"},
      {"wrong length", gzip_member(text, {"", 0, 0, 1}),
       "error: corrupt gzip stream does not have a matching checksum"},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 7 split the header and trailer across reads; one more than the size delivers
    // everything in one read.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size() + 1}) {
      // A one-byte buffer forces one byte per inflate call.
      for (const std::size_t buffer : {std::size_t{1}, std::size_t{8192}}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", buffer of " +
                     std::to_string(buffer));
        EXPECT_EQ(decode(c.bytes, piece, buffer), c.expected);
      }
    }
  }
}

TEST(GzipBody, PassesTheInnerErrorOnUnchanged) {
  const std::string member = gzip_member("some text");
  const StreamError timed_out{StreamErrorKind::timed_out, "timed out reading response"};
  // The cuts end the stream before the header, inside it, and past it.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{15}}) {
    SCOPED_TRACE(cut);
    GzipBody body(pieces_of(member.substr(0, cut), 64, timed_out));
    std::vector<std::uint8_t> buffer(64);
    auto got = body.read(buffer);
    while (got && *got > 0) got = body.read(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, StreamErrorKind::timed_out);
    EXPECT_EQ(got.error().text, "timed out reading response");
  }
}

}  // namespace
}  // namespace quelby
