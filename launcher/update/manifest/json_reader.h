#pragma once
// The byte-level half of the manifest reader: a body stream read one byte at a
// time with one byte of look-ahead, the position of the last byte taken,
// strings, numbers, skipped values and the first failure met.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/response_body.h"

namespace quelby {

struct JsonPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;  // bytes taken since the last line feed
};

/// The first failure of a read: its message, where it happened when that is
/// known, and whether it is the body stream's time-out.
struct JsonFailure {
  std::string message;
  std::optional<JsonPosition> position;
  bool timed_out = false;
};

/// The text the update pass reports for `failure`.
std::string describe_failure(const JsonFailure& failure);

/// A number read for its value: a u64, a negative i64, or else a double.
struct JsonNumber {
  enum class Kind { unsigned_integer, negative_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0;
};

/// How a number names itself in "invalid type" and "invalid value" texts.
std::string describe_number(const JsonNumber& number);

class JsonReader {
 public:
  static constexpr int end_of_body = -1;

  explicit JsonReader(ResponseBody& body) : body_(body) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Every bool-returning operation returns false after recording a failure;
  // only the first failure of a read is kept.

  /// The next byte, or end_of_body, without taking it (it is counted though).
  bool peek(int& byte);
  /// Takes the byte that peek() returned.
  void eat() { peeked_.reset(); }
  /// Skips white space and peeks at the byte after it.
  bool skip_white_space(int& byte);

  /// Records `message` at the current position; returns false.
  bool fail(std::string message);
  /// Records `message` without a position, to be placed later; returns false.
  bool fail_unplaced(std::string message);
  /// Gives a recorded failure that has no position the current one.
  void place_failure();
  const std::optional<JsonFailure>& failure() const { return failure_; }

  /// Reads a string whose opening quote has been taken into text(), decoding
  /// escapes and requiring valid UTF-8.
  bool read_string();
  const std::string& text() const { return text_; }

  /// Reads a number for its value: after its "-" when `positive` is false,
  /// else at its first digit.
  bool read_number(bool positive, JsonNumber& number);

  /// Reads one whole value and keeps none of it.
  bool skip_value();

  /// Reads the value at the peeked byte far enough to name its kind for an
  /// "invalid type" text ("null", "map", "string \"x\"", ...).
  bool describe_value(std::string& kind);

 private:
  bool next(int& byte);
  bool expect_ident(std::string_view rest);
  bool read_escape();
  bool read_unicode_escape();
  bool read_hex_escape(std::uint16_t& unit);
  bool check_utf8();
  bool skip_string();
  bool skip_number();
  bool skip_exponent();
  bool skip_to_next_member(bool accept_comma);
  bool read_number_tail(bool positive, std::uint64_t significand, JsonNumber& number);
  bool read_long_integer(bool positive, std::uint64_t significand, JsonNumber& number);
  bool read_fraction(bool positive, std::uint64_t significand, std::int64_t exponent,
                     JsonNumber& number);
  bool read_exponent(bool positive, std::uint64_t significand, std::int64_t exponent,
                     JsonNumber& number);
  bool make_double(bool positive, std::uint64_t significand, std::int64_t exponent,
                   JsonNumber& number);

  ResponseBody& body_;
  JsonPosition position_;
  std::optional<std::uint8_t> peeked_;
  bool ended_ = false;
  std::string text_;             // decoded bytes of the latest string, reused
  std::vector<char> brackets_;   // open brackets of a value being skipped
  std::optional<JsonFailure> failure_;
};

}  // namespace quelby
