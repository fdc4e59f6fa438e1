/*
 * Table tests for how a status line is split and the detail each bad one gives, for how field
 * values are trimmed or refused, and for looking up a field where only the first one of a name
 * counts.
 */
#include "launcher/update/http/http_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelby {
namespace {

TEST(StatusLine, SplitsIntoVersionCodeAndReason) {
  struct Case {
    std::string line;
    std::string expected;  // "version|status|reason", or the detail
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", "HTTP/1.1|200|OK"},
      {"HTTP/1.1 200", "HTTP/1.1|200|"},
      {"HTTP/1.1 200 ", "HTTP/1.1|200|"},
      {"HTTP/1.1 404 Not  Found here", "HTTP/1.1|404|Not  Found here"},
      {"HTTP/9x9 000 zero", "HTTP/9x9|0|zero"},
      {"HTTP/1.0 +42 plus", "HTTP/1.0|42|plus"},
      {"HTTP/1.1 -42 minus", "unable to parse status as u16 (-42)"},
      {"HTTP/1.1 +4x", "unable to parse status as u16 (+4x)"},
      {"HTTP/1.1 1000", "Status code was wrong length"},
      {"HTTP/1.1", "Wrong number of tokens in status line"},
      {"", "Wrong number of tokens in status line"},
      {"http/1.1 200 OK", "HTTP version did not start with HTTP/"},
      {"HTTP/1.10 200 OK", "HTTP version was wrong length"},
      {"HTTP/a.1 200 OK", "HTTP version did not match format"},
      {"HTTP/1.1 200 \x7f", "HTTP/1.1|200|\x7f"},
      {"HTTP/1.1 200 \x80", "Status line not ASCII"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto head = parse_status_line(c.line);
    // A parsed head is compared in the same joined form as the expected text.
    EXPECT_EQ(head ? head->version + "|" + std::to_string(head->status) + "|" + head->reason
                   : head.error(),
              c.expected);
  }
}

TEST(HeaderValue, TrimsAndRefusesAllButVisibleAscii) {
  struct Case {
    std::string raw;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {" gzip ", "gzip"},
      {"\t\v\f\r gzip\t", "gzip"},
      {"\xc2\xa0gzip\xe3\x80\x80", "gzip"},  // no-break space, ideographic space
      {"a \t b", "a \t b"},
      {"", ""},
      {"   ", ""},
      {"caf\xc3\xa9", std::nullopt},
      {"gzip\xff", std::nullopt},
      {"a\x01", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\x1c", std::nullopt},  // not white space, and not visible
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(field_value(c.raw), c.expected);
  }
}

TEST(HeaderValue, LooksUpTheFirstFieldOfANameOnly) {
  ResponseHead head;
  // "Location" without a colon hides the later "location", the non-ASCII value of "X-Odd" reads as
  // absent, and " 12 " wins over "13" once trimmed.
  head.fields = {{"Content-Length", " 12 "},
                 {"content-length", "13"},
                 {"Location", std::nullopt},
                 {"location", "/x"},
                 {"X-Odd", "\xc3\xa9"}};
  EXPECT_EQ(head.value("CONTENT-LENGTH"), "12");
  EXPECT_EQ(head.value("location"), std::nullopt);
  EXPECT_EQ(head.value("x-odd"), std::nullopt);
  EXPECT_EQ(head.value("connection"), std::nullopt);
}

}  // namespace
}  // namespace quelby
