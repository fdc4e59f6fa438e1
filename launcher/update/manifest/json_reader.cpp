#include "launcher/update/manifest/json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "base/text.h"
#include "base/utf8.h"
#include "launcher/update/manifest/manifest_text.h"

namespace quelby {

namespace {

// 1e0 to 1e308, each the double nearest to the power, as a literal would be;
// repeated multiplication would drift above 1e22.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> powers{};
    for (int i = 0; i < 309; ++i) {
      const std::string literal = "1e" + std::to_string(i);
      std::from_chars(literal.data(), literal.data() + literal.size(), powers[i]);
    }
    return powers;
  }();
  return table;
}

// True when significand * 10 + digit would not fit in a u64.
bool would_overflow(std::uint64_t significand, int digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return significand > max / 10 || (significand == max / 10 && std::uint64_t(digit) > max % 10);
}

}  // namespace

std::string describe_failure(const JsonFailure& failure) {
  std::string text = failure.message;
  if (failure.position) {
    text += " at line " + std::to_string(failure.position->line) + " column " +
            std::to_string(failure.position->column);
  }
  // The client's time-out already says what happened; it goes out as it is.
  return failure.timed_out ? text : "Failed to read JSON: " + text;
}

std::string describe_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Kind::negative_integer:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Kind::floating:
      break;
  }
  return "floating point `" + format_double(number.floating_value) + "`";
}

bool JsonReader::peek(int& byte) {
  if (!peeked_) {
    if (ended_) {
      byte = end_of_body;
      return true;
    }
    std::uint8_t taken = 0;
    for (;;) {
      auto result = body_.read(std::span<std::uint8_t>(&taken, 1));
      if (result) {
        if (*result == 0) {
          ended_ = true;
          byte = end_of_body;
          return true;
        }
        break;
      }
      if (result.error().kind == StreamErrorKind::interrupted) continue;
      if (!failure_) {
        failure_ = JsonFailure{std::move(result.error().text), std::nullopt,
                               result.error().kind == StreamErrorKind::timed_out};
      }
      return false;
    }
    if (taken == '\n') {
      ++position_.line;
      position_.column = 0;
    } else {
      ++position_.column;
    }
    peeked_ = taken;
  }
  byte = *peeked_;
  return true;
}

bool JsonReader::next(int& byte) {
  if (!peek(byte)) return false;
  eat();
  return true;
}

bool JsonReader::skip_white_space(int& byte) {
  for (;;) {
    if (!peek(byte)) return false;
    if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return true;
    eat();
  }
}

bool JsonReader::fail(std::string message) {
  if (!failure_) failure_ = JsonFailure{std::move(message), position_, false};
  return false;
}

bool JsonReader::fail_unplaced(std::string message) {
  if (!failure_) failure_ = JsonFailure{std::move(message), std::nullopt, false};
  return false;
}

void JsonReader::place_failure() {
  if (failure_ && !failure_->position) failure_->position = position_;
}

bool JsonReader::expect_ident(std::string_view rest) {
  for (char expected : rest) {
    int byte;
    if (!next(byte)) return false;
    if (byte == end_of_body) return fail("EOF while parsing a value");
    if (byte != static_cast<unsigned char>(expected)) return fail("expected ident");
  }
  return true;
}

// ---- Strings ----

bool JsonReader::read_string() {
  text_.clear();
  for (;;) {
    int byte;
    if (!next(byte)) return false;
    if (byte == end_of_body) return fail("EOF while parsing a string");
    if (byte == '"') return check_utf8();
    if (byte == '\\') {
      if (!read_escape()) return false;
    } else if (byte < 0x20) {
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      text_ += static_cast<char>(byte);
    }
  }
}

bool JsonReader::check_utf8() {
  const std::size_t valid = utf8_valid_up_to(text_);
  if (valid == text_.size()) return true;
  // Point back into the string, at the first bad byte when no escape follows it.
  const std::uint64_t back = text_.size() - valid;
  JsonPosition at = position_;
  at.column = at.column > back ? at.column - back : 0;
  if (!failure_) failure_ = JsonFailure{"invalid unicode code point", at, false};
  return false;
}

bool JsonReader::read_escape() {
  int byte;
  if (!next(byte)) return false;
  switch (byte) {
    case end_of_body: return fail("EOF while parsing a string");
    case '"': text_ += '"'; return true;
    case '\\': text_ += '\\'; return true;
    case '/': text_ += '/'; return true;
    case 'b': text_ += '\b'; return true;
    case 'f': text_ += '\f'; return true;
    case 'n': text_ += '\n'; return true;
    case 'r': text_ += '\r'; return true;
    case 't': text_ += '\t'; return true;
    case 'u': return read_unicode_escape();
    default: return fail("invalid escape");
  }
}

bool JsonReader::read_hex_escape(std::uint16_t& unit) {
  // All four are taken before any is examined.
  int bytes[4];
  for (int& byte : bytes) {
    if (!next(byte)) return false;
    if (byte == end_of_body) return fail("EOF while parsing a string");
  }
  unit = 0;
  for (int byte : bytes) {
    const int value = hex_digit_value(byte);
    if (value < 0) return fail("invalid escape");
    unit = static_cast<std::uint16_t>(unit * 16 + value);
  }
  return true;
}

bool JsonReader::read_unicode_escape() {
  std::uint16_t first;
  if (!read_hex_escape(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(text_, first);
    return true;
  }
  // A leading surrogate: its partner must follow at once as another \u.
  for (char expected : {'\\', 'u'}) {
    int byte;
    if (!next(byte)) return false;
    if (byte == end_of_body) return fail("EOF while parsing a string");
    if (byte != expected) return fail("unexpected end of hex escape");
  }
  std::uint16_t second;
  if (!read_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
  append_utf8(text_, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00));
  return true;
}

bool JsonReader::skip_string() {
  for (;;) {
    int byte;
    if (!next(byte)) return false;
    if (byte == end_of_body) return fail("EOF while parsing a string");
    if (byte == '"') return true;
    if (byte < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (byte != '\\') continue;
    if (!next(byte)) return false;
    switch (byte) {
      case end_of_body: return fail("EOF while parsing a string");
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint16_t ignored;
        if (!read_hex_escape(ignored)) return false;
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

// ---- Numbers read for their value ----

bool JsonReader::read_number(bool positive, JsonNumber& number) {
  int byte;
  if (!next(byte)) return false;
  if (byte == end_of_body) return fail("EOF while parsing a value");
  if (byte == '0') {
    if (!peek(byte)) return false;
    if (is_ascii_digit(byte)) return fail("invalid number");
    return read_number_tail(positive, 0, number);
  }
  if (byte < '1' || byte > '9') return fail("invalid number");
  std::uint64_t significand = byte - '0';
  for (;;) {
    if (!peek(byte)) return false;
    if (!is_ascii_digit(byte)) return read_number_tail(positive, significand, number);
    if (would_overflow(significand, byte - '0'))
      return read_long_integer(positive, significand, number);
    eat();
    significand = significand * 10 + (byte - '0');
  }
}

bool JsonReader::read_number_tail(bool positive, std::uint64_t significand, JsonNumber& number) {
  int byte;
  if (!peek(byte)) return false;
  if (byte == '.') return read_fraction(positive, significand, 0, number);
  if (byte == 'e' || byte == 'E') return read_exponent(positive, significand, 0, number);
  if (positive) {
    number = {JsonNumber::Kind::unsigned_integer, significand};
    return true;
  }
  // Down to -2^63 the value is an integer; -0 and anything lower is a double.
  const auto negated = static_cast<std::int64_t>(std::uint64_t(0) - significand);
  if (negated >= 0) {
    number = {JsonNumber::Kind::floating, 0, 0, -static_cast<double>(significand)};
  } else {
    number = {JsonNumber::Kind::negative_integer, 0, negated};
  }
  return true;
}

bool JsonReader::read_long_integer(bool positive, std::uint64_t significand,
                                   JsonNumber& number) {
  // Digits beyond the u64 significand only scale it.
  std::int64_t exponent = 0;
  for (;;) {
    int byte;
    if (!peek(byte)) return false;
    if (byte == '.') return read_fraction(positive, significand, exponent, number);
    if (byte == 'e' || byte == 'E') return read_exponent(positive, significand, exponent, number);
    if (!is_ascii_digit(byte)) return make_double(positive, significand, exponent, number);
    eat();
    ++exponent;
  }
}

bool JsonReader::read_fraction(bool positive, std::uint64_t significand, std::int64_t exponent,
                               JsonNumber& number) {
  eat();  // the point
  std::int64_t fraction_digits = 0;
  int byte;
  for (;;) {
    if (!peek(byte)) return false;
    if (!is_ascii_digit(byte)) break;
    if (would_overflow(significand, byte - '0')) {
      // Digits that no longer fit in the significand are dropped.
      do {
        eat();
        if (!peek(byte)) return false;
      } while (is_ascii_digit(byte));
      fraction_digits = std::max<std::int64_t>(fraction_digits, 1);
      break;
    }
    eat();
    significand = significand * 10 + (byte - '0');
    ++fraction_digits;
    --exponent;
  }
  if (fraction_digits == 0)
    return fail(byte == end_of_body ? "EOF while parsing a value" : "invalid number");
  if (byte == 'e' || byte == 'E') return read_exponent(positive, significand, exponent, number);
  return make_double(positive, significand, exponent, number);
}

bool JsonReader::read_exponent(bool positive, std::uint64_t significand, std::int64_t exponent,
                               JsonNumber& number) {
  eat();  // the e
  int byte;
  if (!peek(byte)) return false;
  const bool positive_exponent = byte != '-';
  if (byte == '+' || byte == '-') eat();
  if (!next(byte)) return false;
  if (byte == end_of_body) return fail("EOF while parsing a value");
  if (!is_ascii_digit(byte)) return fail("invalid number");
  std::int32_t value = byte - '0';
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  bool beyond_32_bits = false;
  // The number is read whole before it is judged, so a message points past it.
  for (;;) {
    if (!peek(byte)) return false;
    if (!is_ascii_digit(byte)) break;
    eat();
    const int digit = byte - '0';
    if (beyond_32_bits || value > max / 10 || (value == max / 10 && digit > max % 10)) {
      beyond_32_bits = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (beyond_32_bits) {
    // Infinity is refused, anything else is zero.
    if (significand != 0 && positive_exponent) return fail("number out of range");
    number = {JsonNumber::Kind::floating, 0, 0, positive ? 0.0 : -0.0};
    return true;
  }
  exponent += positive_exponent ? value : -std::int64_t(value);
  return make_double(positive, significand, exponent, number);
}

bool JsonReader::make_double(bool positive, std::uint64_t significand, std::int64_t exponent,
                             JsonNumber& number) {
  double value = static_cast<double>(significand);
  const auto& powers = powers_of_ten();
  for (;;) {
    const std::uint64_t magnitude = exponent < 0 ? 0 - std::uint64_t(exponent) : exponent;
    if (magnitude < powers.size()) {
      if (exponent >= 0) {
        value *= powers[magnitude];
        if (std::isinf(value)) return fail("number out of range");
      } else {
        value /= powers[magnitude];
      }
      break;
    }
    if (value == 0) break;
    if (exponent >= 0) return fail("number out of range");
    value /= 1e308;
    exponent += 308;
  }
  number = {JsonNumber::Kind::floating, 0, 0, positive ? value : -value};
  return true;
}

// ---- Skipped values ----

bool JsonReader::skip_exponent() {
  eat();  // the e
  int byte;
  if (!peek(byte)) return false;
  if (byte == '+' || byte == '-') eat();
  if (!next(byte)) return false;
  if (!is_ascii_digit(byte)) return fail("invalid number");
  for (;;) {
    if (!peek(byte)) return false;
    if (!is_ascii_digit(byte)) return true;
    eat();
  }
}

bool JsonReader::skip_number() {
  int byte;
  if (!next(byte)) return false;
  if (byte == '0') {
    if (!peek(byte)) return false;
    if (is_ascii_digit(byte)) return fail("invalid number");
  } else if (byte >= '1' && byte <= '9') {
    for (;;) {
      if (!peek(byte)) return false;
      if (!is_ascii_digit(byte)) break;
      eat();
    }
  } else {
    return fail("invalid number");
  }
  if (byte == '.') {
    eat();
    bool any_digit = false;
    for (;;) {
      if (!peek(byte)) return false;
      if (!is_ascii_digit(byte)) break;
      eat();
      any_digit = true;
    }
    if (!any_digit) return fail("invalid number");
  }
  if (byte == 'e' || byte == 'E') return skip_exponent();
  return true;
}

bool JsonReader::skip_value() {
  // The open brackets live on brackets_, innermost on top, never on the call
  // stack, so no nesting depth can exhaust it.
  brackets_.clear();
  for (;;) {
    int byte;
    if (!skip_white_space(byte)) return false;
    bool accept_comma = true;
    switch (byte) {
      case end_of_body: return fail("EOF while parsing a value");
      case 'n': eat(); if (!expect_ident("ull")) return false; break;
      case 't': eat(); if (!expect_ident("rue")) return false; break;
      case 'f': eat(); if (!expect_ident("alse")) return false; break;
      case '-': eat(); if (!skip_number()) return false; break;
      case '"': eat(); if (!skip_string()) return false; break;
      case '[': case '{':
        eat();
        brackets_.push_back(static_cast<char>(byte));
        accept_comma = false;
        break;
      default:
        if (!is_ascii_digit(byte)) return fail("expected value");
        if (!skip_number()) return false;
    }
    if (brackets_.empty()) return true;
    if (!skip_to_next_member(accept_comma)) return false;
    if (brackets_.empty()) return true;
  }
}

// After a value inside brackets (or an opening bracket, when `accept_comma` is
// false): closes the brackets that end here and takes the "," before the next
// value, and in an object that value's key and ":".
bool JsonReader::skip_to_next_member(bool accept_comma) {
  int byte;
  for (;;) {
    const char open = brackets_.back();
    if (!skip_white_space(byte)) return false;
    if (byte == ',' && accept_comma) {
      eat();
      break;
    }
    if (byte == (open == '[' ? ']' : '}')) {
      eat();
      brackets_.pop_back();
      if (brackets_.empty()) return true;
      accept_comma = true;
      continue;
    }
    if (byte == end_of_body)
      return fail(open == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
    if (accept_comma) return fail(open == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    break;
  }
  if (brackets_.back() != '{') return true;
  if (!skip_white_space(byte)) return false;
  if (byte == end_of_body) return fail("EOF while parsing an object");
  if (byte != '"') return fail("key must be a string");
  eat();
  if (!skip_string()) return false;
  if (!skip_white_space(byte)) return false;
  if (byte == end_of_body) return fail("EOF while parsing an object");
  if (byte != ':') return fail("expected `:`");
  eat();
  return true;
}

bool JsonReader::describe_value(std::string& kind) {
  int byte;
  if (!peek(byte)) return false;
  JsonNumber number;
  switch (byte) {
    case 'n': eat(); if (!expect_ident("ull")) return false; kind = "null"; return true;
    case 't': eat(); if (!expect_ident("rue")) return false; kind = "boolean `true`"; return true;
    case 'f': eat(); if (!expect_ident("alse")) return false; kind = "boolean `false`"; return true;
    case '-':
      eat();
      if (!read_number(false, number)) return false;
      kind = describe_number(number);
      return true;
    case '"':
      eat();
      if (!read_string()) return false;
      kind = "string " + debug_quoted(text_);
      return true;
    case '[': kind = "sequence"; return true;
    case '{': kind = "map"; return true;
    default:
      if (!is_ascii_digit(byte)) return fail("expected value");
      if (!read_number(true, number)) return false;
      kind = describe_number(number);
      return true;
  }
}

}  // namespace quelby
