#include "launcher/update/manifest/release_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_body.h"
#include "tests/support/test_data.h"

namespace quelby {
namespace {

// The error text, or "ok" when a record was read.
std::string outcome(test::FakeBody&& body) {
  auto result = read_release_manifest(body);
  return result ? std::string("ok") : result.error();
}

std::string outcome(const std::string& bytes) { return outcome(test::FakeBody(bytes)); }

const std::string valid = R"({"build":7,"file":"f.zip","sha256":"ab","signature":"cd"})";
const Latest valid_latest{7, "f.zip", "ab", "cd"};

TEST(ReleaseManifest, ReadsBothForms) {
  const struct {
    std::string body;
    Latest expected;
  } cases[] = {
      {valid, valid_latest},
      {R"([7,"f.zip","ab","cd"])", valid_latest},
      {" \t\r\n[ 0 , \"\" ,\"\",\r\n\"\" ] \r\n\t ", Latest{0, "", "", ""}},
      // Any order; other keys skipped whatever they hold.
      {R"({"signature":"cd","x":[1,{"a":[[],{}],"b":{"c":[[[null]]]}},"s\"\\\u00e9\ud800",)"
       R"(-1.5e-3,true,false,null,123456789012345678901234567890e99999999999999999999],)"
       R"("sha256":"ab","Build":"x","file":"f.zip","build":18446744073709551615,"y":{},"z":0})",
       Latest{18446744073709551615u, "f.zip", "ab", "cd"}},
      {R"({"b\u0075ild":7,"\u0066ile":"f.zip","sha256":"ab","signature":"cd"})", valid_latest},
      {R"({"build":0,"file":"\"\\\/\b\f\n\r\t","sha256":"\u0000","signature":"\ud83d\ude00"})",
       Latest{0, "\"\\/\b\f\n\r\t", std::string(1, '\0'), "\xf0\x9f\x98\x80"}},
      {"{\"build\":1,\"file\":\"\xc3\xa9\xe2\x82\xac\",\"sha256\":\"\\u00E9\",\"signature\":\"\"}",
       Latest{1, "\xc3\xa9\xe2\x82\xac", "\xc3\xa9", ""}},
      {R"({"build":10,"file":"f","sha256":"s","signature":"g"})", Latest{10, "f", "s", "g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::FakeBody body(c.body);
    auto result = read_release_manifest(body);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
    // One byte per call, to the end of the body and no further.
    EXPECT_EQ(body.offset(), c.body.size());
    EXPECT_EQ(body.calls(), static_cast<int>(c.body.size()) + 1);
    EXPECT_EQ(body.wide_reads(), 0);
  }
}

TEST(ReleaseManifest, SkipsValuesNestedToAnyDepth) {
  const std::size_t depth = 1'000'000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (std::size_t i = 0; i < 100'000; ++i) objects += R"({"a":)";
  objects += "[]" + std::string(100'000, '}');
  for (const std::string& nested : {arrays, objects}) {
    EXPECT_EQ(outcome(R"({"x":)" + nested + "," + valid.substr(1)), "ok");
  }
  // Cut short deep inside, it fails rather than overflowing anything.
  EXPECT_EQ(outcome(R"({"x":)" + std::string(depth, '[')),
            "Failed to read JSON: EOF while parsing a list at line 1 column 1000005");
}

TEST(ReleaseManifest, RefusesWithExactTexts) {
  const struct {
    std::string body;
    std::string expected;  // after "Failed to read JSON: "
  } cases[] = {
      // The document.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {" \r\t", "EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf" + valid, "expected value at line 1 column 1"},
      {"<html><body>Not found</body></html>", "expected value at line 1 column 1"},
      {valid + " " + valid, "trailing characters at line 1 column 59"},
      {valid + "\n\n  x", "trailing characters at line 3 column 3"},
      {"5", "invalid type: integer `5`, expected struct Latest at line 1 column 1"},
      {"\"str\"", "invalid type: string \"str\", expected struct Latest at line 1 column 5"},
      {"null ", "invalid type: null, expected struct Latest at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals ", "expected ident at line 1 column 5"},
      // The object form.
      {"{}", "missing field `build` at line 1 column 2"},
      {R"({"build":1})", "missing field `file` at line 1 column 11"},
      {R"({"build":1,"file":"","sha256":""  })", "missing field `signature` at line 1 column 35"},
      {R"({"Build":1,"file":"a","sha256":"b","signature":"c"})",
       "missing field `build` at line 1 column 51"},
      {R"({"build":1,"build":1})", "duplicate field `build` at line 1 column 19"},
      {"{\"file\":\"a\",\"file\"\n   :\"a\"}", "duplicate field `file` at line 2 column 4"},
      {"{\n  \"build\": 1,\n  \"build\"  x", "duplicate field `build` at line 3 column 12"},
      {R"({"build":1 "file":"a"})", "expected `,` or `}` at line 1 column 12"},
      {R"({"build":1,})", "trailing comma at line 1 column 12"},
      {R"({"build":1,  )", "EOF while parsing a value at line 1 column 13"},
      {R"({"build":1,2})", "key must be a string at line 1 column 12"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"build")", "EOF while parsing an object at line 1 column 8"},
      {R"({"build":1)", "EOF while parsing an object at line 1 column 10"},
      {R"({"build" 1)", "expected `:` at line 1 column 10"},
      {R"({"build":)", "EOF while parsing a value at line 1 column 9"},
      {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
      // The array form.
      {"[]", "invalid length 0, expected struct Latest with 4 elements at line 1 column 2"},
      {R"([1,"a","b"] )", "invalid length 3, expected struct Latest with 4 elements at line 1 column 11"},
      {R"([1,"a","b","c","d"])", "trailing characters at line 1 column 16"},
      {R"([1,"a","b","c" , ])", "trailing comma at line 1 column 18"},
      {R"([1,"a","b","c",)", "trailing characters at line 1 column 15"},
      {R"([1,"a","b","c" x)", "trailing characters at line 1 column 16"},
      {R"([1,"a","b","c")", "EOF while parsing a list at line 1 column 14"},
      {R"([1,"a",])", "trailing comma at line 1 column 8"},
      {R"([1,"a",)", "EOF while parsing a value at line 1 column 7"},
      {R"([1 "a")", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[,", "expected value at line 1 column 2"},
      {R"([1,2,"b","c"])", "invalid type: integer `2`, expected a string at line 1 column 5"},
      // build.
      {R"({"build":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 30"},
      {R"({"build":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {R"({"build":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 30"},
      {R"({"build":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected u64 at line 1 column 30"},
      {R"({"build":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 12"},
      {R"({"build":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 13"},
      {R"({"build":1e16})", "invalid type: floating point `1e+16`, expected u64 at line 1 column 14"},
      {R"({"build":1E-6})", "invalid type: floating point `1e-6`, expected u64 at line 1 column 14"},
      {R"({"build":1e15 })",
       "invalid type: floating point `1000000000000000.0`, expected u64 at line 1 column 14"},
      {R"({"build":123.456e1})",
       "invalid type: floating point `1234.56`, expected u64 at line 1 column 19"},
      {R"({"build":0.000010})", "invalid type: floating point `0.00001`, expected u64 at line 1 column 18"},
      {R"({"build":0.1000000000000000000000000001})",
       "invalid type: floating point `0.1`, expected u64 at line 1 column 40"},
      {R"({"build":123456789012345678901234567890.5e-10})",
       "invalid type: floating point `1.2345678901234567e+19`, expected u64 at line 1 column 46"},
      {R"({"build":1e-400})", "invalid type: floating point `0.0`, expected u64 at line 1 column 16"},
      {R"({"build":0e999999999999})",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 24"},
      {R"({"build":-1e-99999999999})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 25"},
      {R"({"build":1e400})", "number out of range at line 1 column 15"},
      {R"({"build":17976931348623159e292})", "number out of range at line 1 column 31"},
      {R"({"build":1e99999999999})", "number out of range at line 1 column 23"},
      {R"({"build":1e99999999999999999999,"file":"a"})",
       "number out of range at line 1 column 32"},
      {R"({"build":1e-99999999999999999999 ,"file":"a"})",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 33"},
      {R"({"build":01})", "invalid number at line 1 column 11"},
      {R"({"build":-x})", "invalid number at line 1 column 11"},
      {R"({"build":1.})", "invalid number at line 1 column 12"},
      {R"({"build":1.e1})", "invalid number at line 1 column 12"},
      {R"({"build":1e})", "invalid number at line 1 column 12"},
      {R"({"build":1e-+1})", "invalid number at line 1 column 13"},
      {R"({"build":-)", "EOF while parsing a value at line 1 column 10"},
      {R"({"build":1.)", "EOF while parsing a value at line 1 column 11"},
      {R"({"build":1e+)", "EOF while parsing a value at line 1 column 12"},
      {R"({"build":+1})", "expected value at line 1 column 10"},
      {R"({"build":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 12"},
      {R"({"build":true})", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
      {R"({"build":tru})", "expected ident at line 1 column 13"},
      {R"({"build":null})", "invalid type: null, expected u64 at line 1 column 13"},
      {R"({"build":[1]})", "invalid type: sequence, expected u64 at line 1 column 10"},
      {R"({"build":{}})", "invalid type: map, expected u64 at line 1 column 10"},
      // Text fields.
      {R"({"build":1,"file":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"build":1,"file":-5})", "invalid type: integer `-5`, expected a string at line 1 column 21"},
      {R"({"build":1,"file":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 22"},
      {R"({"build":1,"file":1e999})", "number out of range at line 1 column 24"},
      {R"({"build":1,"file":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"build":1,"file":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 23"},
      {R"({"build":1,"file":[]})", "invalid type: sequence, expected a string at line 1 column 19"},
      {R"({"build":1,"sha256":{}})", "invalid type: map, expected a string at line 1 column 21"},
      {R"({"build":1,"file":)", "EOF while parsing a value at line 1 column 18"},
      // Strings.
      {R"({"build":1,"file":"\ud800"})", "unexpected end of hex escape at line 1 column 26"},
      {R"({"build":1,"file":"\ud800x"})", "unexpected end of hex escape at line 1 column 26"},
      {R"({"build":1,"file":"\ud800\n"})", "unexpected end of hex escape at line 1 column 27"},
      {R"({"build":1,"file":"\ud800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 31"},
      {R"({"build":1,"file":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 25"},
      {R"({"build":1,"file":"a	"})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
      {R"({"build":1,"file":"\x"})", "invalid escape at line 1 column 21"},
      {R"({"build":1,"file":"\u12G4"})", "invalid escape at line 1 column 25"},
      {R"({"build":1,"file":"\u12"})", "invalid escape at line 1 column 25"},
      {"{\"build\":1,\"file\":\"a\xff" "b\"}", "invalid unicode code point at line 1 column 21"},
      {"{\"build\":1,\"file\":\"\xe2\x82\"}", "invalid unicode code point at line 1 column 20"},
      {"{\"build\":1,\"file\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 20"},
      {"{\"\xc3\":1}", "invalid unicode code point at line 1 column 3"},
      {"{\"build\":\"\xc0\x80\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"build":1,"file":"ab)", "EOF while parsing a string at line 1 column 21"},
      {R"({"build":1,"file":"a\)", "EOF while parsing a string at line 1 column 21"},
      {R"({"build":1,"file":"a\u00)", "EOF while parsing a string at line 1 column 24"},
      {R"({"build":1,"file":"\ud800)", "EOF while parsing a string at line 1 column 25"},
      {R"({"build":1,"file":"\ud800\)", "EOF while parsing a string at line 1 column 26"},
      {R"({"build":"a\"b\\c\u0000\t\n\r\u0007\u00a0\u0301\u00e9'"})",
       "invalid type: string \"a\\\"b\\\\c\\0\\t\\n\\r\\u{7}\\u{a0}\\u{301}\xc3\xa9'\", expected "
       "u64 at line 1 column 55"},
      // Skipped values.
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":[,1]})", "expected value at line 1 column 7"},
      {R"({"x":[1,,2]})", "expected value at line 1 column 9"},
      {R"({"x":+1})", "expected value at line 1 column 6"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":{,}})", "key must be a string at line 1 column 7"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[[1]})", "expected `,` or `]` at line 1 column 10"},
      {R"({"x":[[1])", "EOF while parsing a list at line 1 column 9"},
      {R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{"a":)", "EOF while parsing a value at line 1 column 10"},
      {R"({"x":-)", "invalid number at line 1 column 6"},
      {R"({"x":1.)", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
      {R"({"x":"\udc00)" "\xff\"}", "missing field `build` at line 1 column 15"},
      // Lines and columns.
      {"{\r\n\"x\":tru}", "expected ident at line 2 column 8"},
      {"[\n1,\n\"\xc3\xa9\",\n \"b\" \"c\"]", "expected `,` or `]` at line 4 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    EXPECT_EQ(outcome(c.body), "Failed to read JSON: " + c.expected);
  }
}

TEST(ReleaseManifest, BodyStreamErrors) {
  const auto timed_out = StreamErrorKind::timed_out;
  const auto other = StreamErrorKind::other;
  const auto interrupted = StreamErrorKind::interrupted;
  const std::string padded = "\n  " + valid + " \n";
  const struct {
    const char* name;
    std::string body;
    std::size_t offset;
    StreamErrorKind kind;
    int times;
    std::string expected;
  } cases[] = {
      {"interrupted at the start", valid, 0, interrupted, 3, "ok"},
      {"interrupted inside", valid, 20, interrupted, 5, "ok"},
      {"interrupted at the end", valid, valid.size(), interrupted, 2, "ok"},
      {"time-out before the record", padded, 2, timed_out, -1, "operation timed out"},
      {"time-out at the first byte", valid, 0, timed_out, -1, "operation timed out"},
      {"time-out inside", valid, 5, timed_out, -1, "operation timed out at line 1 column 5"},
      {"time-out before the closing bracket", padded, padded.size() - 3, timed_out, -1,
       "operation timed out at line 2 column 58"},
      {"time-out after the record", padded, padded.size() - 2, timed_out, -1,
       "operation timed out"},
      {"time-out at the end", valid, valid.size(), timed_out, -1, "operation timed out"},
      {"time-out in the array form", R"([1,"a", "b")", 8, timed_out, -1,
       "operation timed out at line 1 column 8"},
      {"time-out in a value that is no record", "123", 2, timed_out, -1,
       "operation timed out at line 1 column 2"},
      {"short body inside", valid.substr(0, 20), 20, other, -1,
       "Failed to read JSON: body cut short at line 1 column 20"},
      {"error before the record", padded, 1, other, -1, "Failed to read JSON: body cut short"},
      {"error after the record", padded, padded.size() - 1, other, -1,
       "Failed to read JSON: body cut short"},
      // The look for the closing bracket reads past a passing failure.
      {"passing error inside", R"({"build":7,   "file":"f"})", 11, other, 1,
       "Failed to read JSON: body cut short at line 1 column 15"},
      {"failure reported over a later one", R"({"build":7,,)", 11, other, 1,
       "Failed to read JSON: body cut short at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.kind == other ? "body cut short" : "operation timed out";
    test::FakeBody body(c.body);
    body.fail_before(c.offset, StreamError{c.kind, text}, c.times);
    EXPECT_EQ(outcome(std::move(body)), c.expected);
  }
}

// Documents a conforming JSON parser must accept are skipped as the value of
// another key; documents it must reject fail there and as the whole body;
// the rest are read to some verdict.
TEST(ReleaseManifest, SkipsOrRefusesTheJsonTestSuite) {
  const std::filesystem::path folder = test::test_data("json/test_parsing");
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  const std::string head = R"({"build":7,"file":"f.zip","sha256":"ab","signature":"cd","extra":)";
  int accepted = 0, rejected = 0, either = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string document{std::istreambuf_iterator<char>(in), {}};
    test::FakeBody embedded(head + document + "}");
    auto result = read_release_manifest(embedded);
    if (name.starts_with("y_")) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, valid_latest);
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(result);
      EXPECT_FALSE(outcome(document) == "ok");
      ++rejected;
    } else {
      // Parsers may differ on these; the read only has to end with a verdict.
      (void)outcome(document);
      ++either;
    }
  }
  // The whole suite, so a lost document fails here.
  EXPECT_EQ(accepted, 95);
  EXPECT_EQ(rejected, 188);
  EXPECT_EQ(either, 35);
}

}  // namespace
}  // namespace quelby
