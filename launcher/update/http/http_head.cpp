/*
 * Reads an HTTP response head from a Connection and parses it. read_head_line pulls bytes with
 * fill and takes them with consume up to a line feed, within max_header_line. read_response_head
 * parses the first line with parse_status_line, then collects header fields up to the empty line,
 * skipping names that are not tokens and failing past max_header_count. Failures come back as a
 * HeadFailure whose flag says whether the connection had ended or been lost.
 */
#include "launcher/update/http/http_head.h"

#include <cstring>

#include "base/text.h"
#include "base/utf8.h"

namespace quelby {
namespace {

bool is_token_char(char c) {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  // strchr also matches the string's terminating zero, so a zero byte is ruled out separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Lists bytes as decimal numbers: "a\r" becomes "[97, 13]".
std::string byte_list(std::string_view bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return list + "]";
}

// One head line without its line feed and one carriage return before it.
Result<std::string, HeadFailure> read_head_line(Connection& connection, Clock::time_point deadline,
                                                const char* where) {
  std::string line;
  for (;;) {
    auto available = connection.fill(deadline);
    if (!available) {
      const StreamError& error = available.error();
      // An interrupted fill is retried.
      if (error.kind == StreamErrorKind::interrupted) continue;
      // Its text, such as "Network Error: Error encountered in the status line: timed out",
      // becomes the cause of the returned network error.
      const TransportError nested{TransportKind::network_error,
                                  std::string("Error encountered in ") + where, error.text,
                                  std::nullopt};
      return fail(HeadFailure{network_error(nested.text()),
                              error.kind == StreamErrorKind::connection_lost});
    }
    const auto bytes = *available;
    if (bytes.empty()) {
      // An empty fill is the end of the stream, so the connection counts as closed.
      if (line.empty()) return fail(HeadFailure{network_error("Unexpected EOF"), true});
      return fail(
          HeadFailure{network_error("Header field didn't end with \\n: " + byte_list(line)), true});
    }
    const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t take =
        feed ? static_cast<const std::uint8_t*>(feed) - bytes.data() + 1 : bytes.size();
    // Without its line feed yet, the line can only end within the limit if
    // there is still room for that line feed.
    const std::size_t limit = feed ? max_header_line : max_header_line - 1;
    if (line.size() + take > limit) {
      return fail(HeadFailure{
          network_error("header field longer than " + std::to_string(max_header_line) + " bytes"),
          false});
    }
    line.append(reinterpret_cast<const char*>(bytes.data()), take);
    // Only bytes up to the line feed are consumed, so what follows stays for the next line or the
    // body.
    connection.consume(take);
    if (feed) {
      line.pop_back();
      // Only one carriage return is removed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
}

HeadFailure bad_status(std::string detail) {
  return {{TransportKind::bad_status, std::move(detail), std::nullopt, std::nullopt}, false};
}

}  // namespace

std::optional<std::string> ResponseHead::value(std::string_view name) const {
  for (const HeaderField& field : fields) {
    if (!equal_ignoring_case(field.name, name)) continue;
    // The first field of the name decides even when it has no colon; later fields of that name are
    // never looked at.
    if (!field.value) return std::nullopt;
    return field_value(*field.value);
  }
  return std::nullopt;
}

bool ResponseHead::is_http10() const { return equal_ignoring_case(version, "HTTP/1.0"); }

std::optional<std::string> field_value(std::string_view raw) {
  // Validity is checked before trimming, so non-ASCII white space such as a no-break space is
  // trimmed rather than refused.
  if (!is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(raw);
  for (const char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return std::string(trimmed);
}

Result<ResponseHead, std::string> parse_status_line(std::string_view line) {
  for (const char c : line) {
    // Any byte of 0x80 or above refuses the whole line, even in the reason; 0x7F passes.
    if (static_cast<unsigned char>(c) >= 0x80) return fail(std::string("Status line not ASCII"));
  }
  std::string_view parts[3];
  std::size_t count = 0;
  std::string_view rest = line;
  // Splits at most twice, so the reason keeps its spaces: "HTTP/1.1 404 Not  Found here" gives the
  // reason "Not  Found here", "HTTP/1.1 200" an empty reason, and "HTTP/1.1" fails.
  while (count < 2) {
    const std::size_t space = rest.find(' ');
    parts[count++] = rest.substr(0, space);
    if (space == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(space + 1);
    if (count == 2) parts[count++] = rest;
  }
  if (count < 2) return fail(std::string("Wrong number of tokens in status line"));

  const std::string_view version = parts[0];
  if (!version.starts_with("HTTP/")) {
    return fail(std::string("HTTP version did not start with HTTP/"));
  }
  // Only the length and the two digit positions are checked, so "HTTP/9x9" passes.
  if (version.size() != 8) return fail(std::string("HTTP version was wrong length"));
  if (!is_ascii_digit(version[5]) || !is_ascii_digit(version[7])) {
    return fail(std::string("HTTP version did not match format"));
  }

  const std::string_view code = parts[1];
  if (code.size() != 3) return fail(std::string("Status code was wrong length"));
  int status = 0;
  if (is_ascii_digit(code[0]) && is_ascii_digit(code[1]) && is_ascii_digit(code[2])) {
    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  } else if (code[0] == '+' && is_ascii_digit(code[1]) && is_ascii_digit(code[2])) {
    status = (code[1] - '0') * 10 + (code[2] - '0');
  } else {
    return fail("unable to parse status as u16 (" + std::string(code) + ")");
  }

  ResponseHead head;
  head.version = version;
  head.status = status;
  head.reason = parts[2];
  return head;
}

Result<ResponseHead, HeadFailure> read_response_head(Connection& connection,
                                                     Clock::time_point deadline) {
  auto status_line = read_head_line(connection, deadline, "the status line");
  if (!status_line) return fail(std::move(status_line).error());
  auto head = parse_status_line(*status_line);
  if (!head) return fail(bad_status(std::move(head).error()));

  for (;;) {
    auto line = read_head_line(connection, deadline, "a header");
    if (!line) return fail(std::move(line).error());
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    // A line without a colon becomes a name with no value.
    HeaderField field{line->substr(0, colon), std::nullopt};
    if (colon != std::string::npos) field.value = line->substr(colon + 1);
    bool token = true;
    for (const char c : field.name) token = token && is_token_char(c);
    // Fields whose names are not tokens, empty names included, are dropped and do not count toward
    // the limit.
    if (!token) continue;
    // The 101st kept field fails the whole head.
    if (head->fields.size() == max_header_count) {
      return fail(HeadFailure{
          {TransportKind::bad_header,
           "more than " + std::to_string(max_header_count) + " header fields in response",
           std::nullopt, std::nullopt},
          false});
    }
    head->fields.push_back(std::move(field));
  }
  return std::move(head).value();
}

}  // namespace quelby
