#pragma once
// Reading a response head: the status line, the header fields and lookups.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "launcher/update/http/http_connection.h"
#include "launcher/update/http/http_error.h"

namespace quelby {

inline constexpr std::size_t max_header_line = 102'400;  // line feed included
inline constexpr std::size_t max_header_count = 100;

/// One header line: the text before its first ":" and, when it has one, the
/// raw text after it.
struct HeaderField {
  std::string name;
  std::optional<std::string> value;
};

struct ResponseHead {
  std::string version;
  int status = 0;
  std::string reason;
  std::vector<HeaderField> fields;

  /// The trimmed value of the first field named `name` (ASCII case-insensitive);
  /// absent when there is none or its value is not plain visible ASCII.
  std::optional<std::string> value(std::string_view name) const;
  /// True for a version of "HTTP/1.0" in any case.
  bool is_http10() const;
};

/// Why reading a head failed, and whether the connection had ended or been reset.
struct HeadFailure {
  TransportError error;
  bool connection_closed = false;
};

/// The head read from `connection` up to its empty line.
Result<ResponseHead, HeadFailure> read_response_head(Connection& connection,
                                                     Clock::time_point deadline);

/// The version, status and reason of a status line, or the "Bad Status" detail.
Result<ResponseHead, std::string> parse_status_line(std::string_view line);

/// A raw field value trimmed of white space; absent when it is not valid UTF-8
/// or holds anything but tab, space and visible ASCII.
std::optional<std::string> field_value(std::string_view raw);

}  // namespace quelby
