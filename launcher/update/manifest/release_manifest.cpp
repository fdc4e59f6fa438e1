#include "launcher/update/manifest/release_manifest.h"

#include <array>
#include <new>
#include <string_view>

#include "base/text.h"
#include "launcher/update/manifest/json_reader.h"

namespace quelby {

namespace {

constexpr int end_of_body = JsonReader::end_of_body;

// In declared order: the order of the array form and of missing-key reports.
constexpr std::array<std::string_view, 4> field_names = {"build", "file", "sha256", "signature"};

class ManifestRead {
 public:
  explicit ManifestRead(ResponseBody& body) : json_(body) {}

  Result<Latest, std::string> read() {
    if (!read_document()) return fail(describe_failure(*json_.failure()));
    return std::move(latest_);
  }

 private:
  bool read_document() {
    int byte;
    // A stream failure before the record begins carries no position.
    if (!json_.skip_white_space(byte)) return false;
    if (byte == end_of_body) return json_.fail("EOF while parsing a value");
    if (!read_record(byte)) {
      json_.place_failure();
      return false;
    }
    // Nor does one after the closing bracket.
    if (!json_.skip_white_space(byte)) return false;
    if (byte != end_of_body) return json_.fail("trailing characters");
    return true;
  }

  bool read_record(int first_byte) {
    if (first_byte != '{' && first_byte != '[') return invalid_type("struct Latest");
    json_.eat();
    const bool read = first_byte == '{' ? read_object() : read_array();
    if (!read) {
      look_for_closing_bracket();
      return false;
    }
    if (first_byte == '[') return end_array();
    json_.eat();  // the "}"
    return true;
  }

  // After a failure inside the record the next byte that is not white space
  // is still looked at; the failures that have no position yet take it there.
  void look_for_closing_bracket() {
    int ignored;
    (void)json_.skip_white_space(ignored);
  }

  bool read_object() {
    std::array<bool, 4> seen{};
    for (bool first = true;; first = false) {
      int byte;
      if (!json_.skip_white_space(byte)) return false;
      if (byte == '}') break;
      if (byte == end_of_body) return json_.fail("EOF while parsing an object");
      if (!first) {
        if (byte != ',') return json_.fail("expected `,` or `}`");
        json_.eat();
        if (!json_.skip_white_space(byte)) return false;
        if (byte == '}') return json_.fail("trailing comma");
        if (byte == end_of_body) return json_.fail("EOF while parsing a value");
      }
      if (byte != '"') return json_.fail("key must be a string");
      json_.eat();
      if (!json_.read_string()) return false;
      const int field = field_index(json_.text());
      if (field >= 0 && seen[field])
        return json_.fail_unplaced("duplicate field `" + std::string(field_names[field]) + "`");
      if (!read_colon()) return false;
      if (field < 0) {
        if (!json_.skip_value()) return false;
        continue;
      }
      seen[field] = true;
      if (!read_field(field)) return false;
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i])
        return json_.fail_unplaced("missing field `" + std::string(field_names[i]) + "`");
    }
    return true;
  }

  static int field_index(std::string_view key) {
    for (std::size_t i = 0; i < field_names.size(); ++i)
      if (key == field_names[i]) return static_cast<int>(i);
    return -1;
  }

  bool read_colon() {
    int byte;
    if (!json_.skip_white_space(byte)) return false;
    if (byte == end_of_body) return json_.fail("EOF while parsing an object");
    if (byte != ':') return json_.fail("expected `:`");
    json_.eat();
    return true;
  }

  bool read_array() {
    for (int index = 0; index < 4; ++index) {
      int byte;
      if (!json_.skip_white_space(byte)) return false;
      if (byte == ']') {
        return json_.fail_unplaced("invalid length " + std::to_string(index) +
                                   ", expected struct Latest with 4 elements");
      }
      if (byte == end_of_body) return json_.fail("EOF while parsing a list");
      if (index > 0) {
        if (byte != ',') return json_.fail("expected `,` or `]`");
        json_.eat();
        if (!json_.skip_white_space(byte)) return false;
        if (byte == ']') return json_.fail("trailing comma");
        if (byte == end_of_body) return json_.fail("EOF while parsing a value");
      }
      if (!read_field(index)) return false;
    }
    return true;
  }

  // After the fourth element only "]" may come.
  bool end_array() {
    int byte;
    if (!json_.skip_white_space(byte)) return false;
    if (byte == ']') {
      json_.eat();
      return true;
    }
    if (byte == end_of_body) return json_.fail("EOF while parsing a list");
    if (byte != ',') return json_.fail("trailing characters");
    json_.eat();
    if (!json_.skip_white_space(byte)) return false;
    return json_.fail(byte == ']' ? "trailing comma" : "trailing characters");
  }

  bool read_field(int index) {
    switch (index) {
      case 0: return read_build();
      case 1: return read_text(latest_.file);
      case 2: return read_text(latest_.sha256);
      default: return read_text(latest_.signature);
    }
  }

  bool read_build() {
    int byte;
    if (!json_.skip_white_space(byte)) return false;
    if (byte == end_of_body) return json_.fail("EOF while parsing a value");
    JsonNumber number;
    if (byte == '-') {
      json_.eat();
      if (!json_.read_number(false, number)) return false;
    } else if (is_ascii_digit(byte)) {
      if (!json_.read_number(true, number)) return false;
    } else {
      return invalid_type("u64");
    }
    switch (number.kind) {
      case JsonNumber::Kind::unsigned_integer:
        latest_.build = number.unsigned_value;
        return true;
      case JsonNumber::Kind::negative_integer:
        return json_.fail("invalid value: " + describe_number(number) + ", expected u64");
      case JsonNumber::Kind::floating:
        break;
    }
    return json_.fail("invalid type: " + describe_number(number) + ", expected u64");
  }

  bool read_text(std::string& field) {
    int byte;
    if (!json_.skip_white_space(byte)) return false;
    if (byte == end_of_body) return json_.fail("EOF while parsing a value");
    if (byte != '"') return invalid_type("a string");
    json_.eat();
    if (!json_.read_string()) return false;
    field = std::string(json_.text());  // copied out at its exact length
    return true;
  }

  bool invalid_type(std::string_view expected) {
    std::string kind;
    if (!json_.describe_value(kind)) return false;
    return json_.fail("invalid type: " + kind + ", expected " + std::string(expected));
  }

  JsonReader json_;
  Latest latest_;
};

}  // namespace

Result<Latest, std::string> read_release_manifest(ResponseBody& body) {
  try {
    return ManifestRead(body).read();
  } catch (const std::bad_alloc&) {
    // A string or a nesting too large for memory; the failure stays a value.
    return fail(std::string("Failed to read JSON: out of memory"));
  }
}

}  // namespace quelby
