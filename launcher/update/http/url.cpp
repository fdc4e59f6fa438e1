/*
 * Turns URL text, alone or against a base Url, into a Url, and writes a Url back out as text.
 * parse_url strips the input with preprocess and hands it to Parser, a state machine that run()
 * steps once per byte and again at the end of input. Each state method reads c() and may move
 * pointer_ back so the next state sees the same byte, or set restart_ so the whole input is read
 * again. Scheme, userinfo, host, port, path and query text collect in buffer_, and path segments
 * collect in segments_, which are joined only when the run ends. Hosts go through parse_host,
 * which yields an IPv6, IPv4, domain, opaque or empty host, and any failure sets failed_ and ends
 * the run.
 */
#include "launcher/update/http/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/idna.h"

namespace quelby {
namespace {

// The sets of bytes written as "%XX" in each part of a URL. Every byte outside
// printable ASCII belongs to all of them, so non-ASCII text is encoded as its
// UTF-8 bytes.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Most sets extend a smaller one: special_query and path build on query, and userinfo builds on
// path. The fragment set stands alone, so "#" passes in fragments. A quote "'" is encoded only in
// special_query, so "?a'b" becomes "?a%27b" for https but stays "?a'b" for a non-special scheme.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      // Unlike the userinfo set, "^" and "|" pass unencoded in paths.
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  // Reached only for a value outside the enum; such a byte is then encoded.
  return true;
}

// Writes the byte as is, or as "%" and two upper-case hex digits: a space in a path gives "%20",
// and the UTF-8 byte 0xC3 gives "%C3".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// Serves twice: a scheme with a default port is special, and port() drops an explicit port equal
// to it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port but is still special, so backslashes count as slashes and hosts are
// parsed as domains.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Percent-encoded dots count too, in any case, so "%2E" and ".%2e" are dot segments.
bool is_single_dot(std::string_view s) { return s == "." || equal_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equal_ignoring_case(s, ".%2e") || equal_ignoring_case(s, "%2e.") ||
         equal_ignoring_case(s, "%2e%2e");
}

// "C:" or "C|": a drive letter, which file URLs keep at the root of the path.
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_letter(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

// "C:" alone, "C:/x" and "C|?q" start with a drive letter, but "C:x" does not, because the third
// byte must end the segment.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go from
// everywhere, so a URL split across lines still reads as one.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Expects a path that starts with "/" or is empty: "/a/b" gives {"a","b"}, "/" gives {""}, "/a/"
// gives {"a",""}, and "" gives no segments. For such paths join_path gives the text back.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  std::size_t start = 1;  // past the leading "/"
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Each segment is preceded by "/", so no segments give "" and {""} gives "/".
std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}


// ---- Hosts ----

struct Host {
  HostKind kind = HostKind::none;
  std::string text;  // serialised
};

bool is_hex(int c) { return hex_digit_value(c) >= 0; }

// These bytes are rejected in any host; an opaque host uses this set alone.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  // A domain, read after percent-decoding, also rejects every control byte, "%" and DEL.
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Only "%" followed by two hex digits is decoded; others are copied as they are, so "a%41" gives
// "aA" but "%4" and "%zz" stay unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Hexadecimal pieces, one "::" for a run of zeros, an optional dotted IPv4
// tail; anything else is no address.
std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  // Pieces are 16-bit values, and compress records the piece index at which "::" stood. At the
  // end, the pieces written after compress are swapped to the end of the array, leaving zeros
  // between. For "::1", compress is 1 and 1 is written into address[1]; the swap then moves it
  // into address[7].
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Returns -1 past the end, so every lookahead is bounded without separate size checks.
  auto at = [&](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    // A dot shows the digits just read were the start of an IPv4 tail. They are read again as
    // decimal, so p is moved back over them. A tail needs two free pieces, hence the limit of 6.
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        std::optional<unsigned> part;
        while (is_ascii_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          // A lone "0" is accepted, but "01" is rejected.
          if (part && *part == 0) return std::nullopt;  // no leading zeros
          part = part ? *part * 10 + digit : digit;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
// Values beyond 32 bits are capped; they fail later either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : text) {
    unsigned digit;
    if (radix == 16 && is_hex(ch)) {
      digit = hex_digit_value(ch);
    } else if (is_ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    // Capping at 2^40 keeps value * radix far from 64-bit overflow, however many digits follow.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Empty parts are kept: "a..b" gives {"a","","b"}, "a." gives {"a",""}, and "" gives {""}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A domain whose last label is a number is meant as an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  const std::size_t count = numbers.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the earlier ones left.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Case is ignored, so "XN--" counts.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && equal_ignoring_case(label.substr(0, 4), "xn--");
}

// Plain ASCII names skip IDNA: for them it only lowers the case.
std::optional<std::string> domain_to_ascii_lowered(std::string_view domain) {
  std::string lowered(domain);
  for (char& ch : lowered) ch = to_ascii_lower(ch);
  bool plain = true;
  for (const char ch : lowered) plain = plain && static_cast<unsigned char>(ch) < 0x80;
  for (const auto label : split_dots(lowered)) plain = plain && !starts_with_ace_prefix(label);
  if (plain) return lowered;
  if (!is_valid_utf8(lowered)) return std::nullopt;
  auto ascii = domain_to_ascii(lowered);
  if (!ascii || ascii->empty()) return std::nullopt;
  return ascii;
}

Result<Host, UrlErrorKind> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) {
      return fail(UrlErrorKind::invalid_ipv6_address);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(UrlErrorKind::invalid_ipv6_address);
    return Host{HostKind::ipv6, "[" + format_ipv6(*address) + "]"};
  }
  if (!special) {
    Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
    for (const char ch : input) {
      const auto byte = static_cast<unsigned char>(ch);
      if (is_forbidden_host_byte(byte)) return fail(UrlErrorKind::invalid_domain_character);
      append_encoded(host.text, byte, EncodeSet::c0_control);
    }
    return host;
  }
  const auto ascii = domain_to_ascii_lowered(percent_decode(input));
  if (!ascii) return fail(UrlErrorKind::invalid_international_domain_name);
  for (const char ch : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) {
      return fail(UrlErrorKind::invalid_domain_character);
    }
  }
  if (ends_in_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return fail(UrlErrorKind::invalid_ipv4_address);
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, *ascii};
}

// ---- The parser ----

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// c() returns bytes as unsigned values from 0 to 255, so -1 can never be confused with a byte.
constexpr int end_of_input = -1;

// The basic URL parser's state machine, one byte at a time. Non-ASCII text
// passes through as its UTF-8 bytes, which every encode set writes as "%XX".
class Parser {
 public:
  // base_ may be null. It is only read during run(), which parse_url calls while the base argument
  // is still alive.
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url, UrlError> run();

 private:
  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_])
                                    : end_of_input;
  }
  // The bytes after the current one, or empty when none follow.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  // Depends on url_.scheme, which is why relative() sets the scheme before it tests for a slash.
  bool is_slash(int ch) const { return ch == '/' || (ch == '\\' && special()); }
  bool ends_authority(int ch) const {
    return ch == end_of_input || is_slash(ch) || ch == '?' || ch == '#';
  }
  // The next state sees the current byte again.
  void reconsume() { --pointer_; }
  void start_query() { url_.query = std::string(); state_ = State::query; }
  void start_fragment() { url_.fragment = std::string(); state_ = State::fragment; }

  void step();
  void scheme_start();
  void scheme();
  void no_scheme();
  void relative();
  void relative_slash();
  void authority();
  void host();
  void port();
  void file();
  void file_slash();
  void file_host();
  void path_start();
  void path();
  void query();
  void set_host(std::string_view text);
  void copy_authority_from_base();
  void shorten_path();

  // Bytes after preprocess; pointer_ indexes into it.
  std::string input_;
  const Url* base_;
  Url url_;
  std::vector<std::string> segments_;  // the path, while it is built
  // Reused by state after state for the scheme, authority, host, port, the current path segment
  // and the raw query; each state clears it when done.
  std::string buffer_;
  State state_ = State::scheme_start;
  std::size_t pointer_ = 0;  // wraps below 0 on a reconsume at the start; ++ brings it back
  // Lets authority() tell a later "@" from the first one.
  bool at_sign_seen_ = false;
  // Set between "[" and "]", so a ":" inside an IPv6 address does not start a port.
  bool inside_brackets_ = false;
  // Set at the first ":" in the userinfo; later colons belong to the password.
  bool password_token_seen_ = false;
  // Tells run() to read the input again from its first byte, without the usual ++.
  bool restart_ = false;
  std::optional<UrlErrorKind> failed_;
};

Result<Url, UrlError> Parser::run() {
  while (true) {
    step();
    if (failed_) return fail(UrlError{*failed_});
    if (restart_) {
      restart_ = false;
      pointer_ = 0;
      continue;
    }
    if (pointer_ == input_.size()) break;
    ++pointer_;
  }
  if (!url_.opaque_path) url_.path = join_path(segments_);
  return url_;
}

void Parser::step() {
  const int ch = c();
  switch (state_) {
    case State::scheme_start: return scheme_start();
    case State::scheme: return scheme();
    case State::no_scheme: return no_scheme();
    // On "//", pointer_ moves onto the second slash, and run()'s ++ moves past it. Anything else
    // is read as a relative reference against the base.
    case State::special_relative_or_authority:
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        reconsume();
      }
      return;
    case State::path_or_authority:
      if (ch == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        reconsume();
      }
      return;
    case State::relative: return relative();
    case State::relative_slash: return relative_slash();
    // The state moves on whether or not the slashes are there. So "https:example.com" still reads
    // "example.com" as its host.
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (ch == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        reconsume();
      }
      return;
    case State::special_authority_ignore_slashes:
      if (ch != '/' && ch != '\\') {
        state_ = State::authority;
        reconsume();
      }
      return;
    case State::authority: return authority();
    case State::host: return host();
    case State::port: return port();
    case State::file: return file();
    case State::file_slash: return file_slash();
    case State::file_host: return file_host();
    case State::path_start: return path_start();
    case State::path: return path();
    // Only the C0 set applies here, so "mailto:a b" keeps its space.
    case State::opaque_path:
      if (ch == '?') {
        start_query();
      } else if (ch == '#') {
        start_fragment();
      } else if (ch != end_of_input) {
        append_encoded(url_.path, static_cast<unsigned char>(ch), EncodeSet::c0_control);
      }
      return;
    case State::query: return query();
    case State::fragment:
      if (ch != end_of_input) {
        append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::fragment);
      }
      return;
  }
}

void Parser::scheme_start() {
  if (is_ascii_letter(c())) {
    buffer_ += to_ascii_lower(static_cast<char>(c()));
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    reconsume();
  }
}

// Ending at any byte other than ":", including end of input, means there was no scheme. For
// "a.b/c", "a.b" is read, the "/" triggers the restart, and the input is parsed again in
// no_scheme.
void Parser::scheme() {
  const int ch = c();
  if (is_ascii_letter(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
    buffer_ += to_ascii_lower(static_cast<char>(ch));
    return;
  }
  if (ch != ':') {
    // No scheme after all: the whole input is read again as a relative reference.
    buffer_.clear();
    state_ = State::no_scheme;
    restart_ = true;
    return;
  }
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  // A special scheme that matches the base's scheme may still be relative: "https:x" against an
  // https base resolves like "x".
  if (url_.scheme == "file") {
    state_ = State::file;
  } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
    state_ = State::special_relative_or_authority;
  } else if (special()) {
    state_ = State::special_authority_slashes;
  } else if (remaining().starts_with('/')) {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.opaque_path = true;
    state_ = State::opaque_path;
  }
}

// A base with an opaque path accepts only a fragment like "#x", which keeps the base's path and
// query.
void Parser::no_scheme() {
  if (base_ == nullptr || (base_->opaque_path && c() != '#')) {
    failed_ = UrlErrorKind::relative_url_without_base;
    return;
  }
  if (base_->opaque_path) {
    url_.scheme = base_->scheme;
    url_.opaque_path = true;
    url_.path = base_->path;
    url_.query = base_->query;
    start_fragment();
    return;
  }
  state_ = base_->scheme == "file" ? State::file : State::relative;
  reconsume();
}

void Parser::copy_authority_from_base() {
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host_kind = base_->host_kind;
  url_.host = base_->host;
  url_.port = base_->port;
}

void Parser::shorten_path() {
  if (url_.scheme == "file" && segments_.size() == 1 &&
      is_normalized_drive_letter(segments_[0])) {
    return;
  }
  if (!segments_.empty()) segments_.pop_back();
}

void Parser::relative() {
  url_.scheme = base_->scheme;
  const int ch = c();
  if (is_slash(ch)) {
    state_ = State::relative_slash;
    return;
  }
  copy_authority_from_base();
  segments_ = split_path(base_->path);
  url_.query = base_->query;
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != end_of_input) {
    url_.query.reset();
    shorten_path();
    state_ = State::path;
    reconsume();
  }
}

// "//h" starts a new authority. A single "/p" keeps the base's authority but not its path, because
// relative() left before splitting the base path.
void Parser::relative_slash() {
  const int ch = c();
  if (special() && (ch == '/' || ch == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (ch == '/') {
    state_ = State::authority;
  } else {
    copy_authority_from_base();
    state_ = State::path;
    reconsume();
  }
}

void Parser::authority() {
  const int ch = c();
  if (ch == '@') {
    // Only the last "@" ends the user information; earlier ones belong to it.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (const char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password : url_.username,
                     static_cast<unsigned char>(b), EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(ch)) {
    if (at_sign_seen_ && buffer_.empty()) {
      failed_ = UrlErrorKind::empty_host;
      return;
    }
    // Go back to the start of the host and read it again in the host state.
    pointer_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += static_cast<char>(ch);
  }
}

// On failure, url_ keeps its old host, and run() returns the error after this step.
void Parser::set_host(std::string_view text) {
  auto host = parse_host(text, special());
  if (!host) {
    failed_ = host.error();
    return;
  }
  url_.host_kind = host->kind;
  url_.host = std::move(host->text);
}

void Parser::host() {
  const int ch = c();
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty()) {
      failed_ = UrlErrorKind::empty_host;
      return;
    }
    set_host(buffer_);
    buffer_.clear();
    state_ = State::port;
  } else if (ends_authority(ch)) {
    reconsume();
    if (special() && buffer_.empty()) {
      failed_ = UrlErrorKind::empty_host;
      return;
    }
    set_host(buffer_);
    buffer_.clear();
    state_ = State::path_start;
  } else {
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(ch);
  }
}

void Parser::port() {
  const int ch = c();
  if (is_ascii_digit(ch)) {
    buffer_ += static_cast<char>(ch);
    return;
  }
  if (!ends_authority(ch)) {
    failed_ = UrlErrorKind::invalid_port_number;
    return;
  }
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (const char digit : buffer_) {
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      if (value > 65535) {
        failed_ = UrlErrorKind::invalid_port_number;
        return;
      }
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port(url_.scheme) == port) {
      url_.port.reset();
    } else {
      url_.port = port;
    }
    buffer_.clear();
  }
  state_ = State::path_start;
  reconsume();
}

// Without a file base, the rest of the input is simply a path. With one, "?" and "#" keep the base
// path, and any other input drops the base's last segment. If the input starts with a drive
// letter, it replaces the base path entirely.
void Parser::file() {
  url_.scheme = "file";
  url_.host_kind = HostKind::empty;
  url_.host.clear();
  const int ch = c();
  if (ch == '/' || ch == '\\') {
    state_ = State::file_slash;
    return;
  }
  if (base_ == nullptr || base_->scheme != "file") {
    state_ = State::path;
    reconsume();
    return;
  }
  url_.host_kind = base_->host_kind;
  url_.host = base_->host;
  segments_ = split_path(base_->path);
  url_.query = base_->query;
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != end_of_input) {
    url_.query.reset();
    if (!starts_with_drive_letter(std::string_view(input_).substr(pointer_))) {
      shorten_path();
    } else {
      segments_.clear();
    }
    state_ = State::path;
    reconsume();
  }
}

void Parser::file_slash() {
  const int ch = c();
  if (ch == '/' || ch == '\\') {
    state_ = State::file_host;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host_kind = base_->host_kind;
    url_.host = base_->host;
    const auto base_segments = split_path(base_->path);
    if (!starts_with_drive_letter(std::string_view(input_).substr(pointer_)) &&
        !base_segments.empty() && is_normalized_drive_letter(base_segments[0])) {
      segments_.push_back(base_segments[0]);
    }
  }
  state_ = State::path;
  reconsume();
}

void Parser::file_host() {
  const int ch = c();
  if (!(ch == end_of_input || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
    buffer_ += static_cast<char>(ch);
    return;
  }
  reconsume();
  if (is_drive_letter(buffer_)) {
    // "file://C:/x": the drive letter stays in the buffer and opens the path.
    state_ = State::path;
    return;
  }
  if (!buffer_.empty()) {
    set_host(buffer_);
    if (failed_) return;
    // Tested after set_host has lowered the case, so "LOCALHOST" is cleared too.
    if (url_.host == "localhost") url_.host.clear();
    if (url_.host.empty()) url_.host_kind = HostKind::empty;
    buffer_.clear();
  }
  state_ = State::path_start;
}

void Parser::path_start() {
  const int ch = c();
  if (special()) {
    state_ = State::path;
    if (ch != '/' && ch != '\\') reconsume();
  } else if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != end_of_input) {
    state_ = State::path;
    if (ch != '/') reconsume();
  }
}

// A segment ends at a slash, "?", "#" or the end of input. A ".." removes the previous segment,
// and at the very end it also leaves an empty segment, so "/a/b/.." gives "/a/" while "/a/b/../c"
// gives "/a/c". A "." at the end likewise leaves "/a/".
void Parser::path() {
  const int ch = c();
  if (!(ch == end_of_input || is_slash(ch) || ch == '?' || ch == '#')) {
    append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::path);
    return;
  }
  const bool slash = is_slash(ch);
  if (is_double_dot(buffer_)) {
    shorten_path();
    if (!slash) segments_.emplace_back();
  } else if (is_single_dot(buffer_)) {
    if (!slash) segments_.emplace_back();
  } else {
    // Only as the first segment of a file path is "C|" rewritten to "C:".
    if (url_.scheme == "file" && segments_.empty() && is_drive_letter(buffer_)) buffer_[1] = ':';
    segments_.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (ch == '?') start_query();
  if (ch == '#') start_fragment();
}

// Raw bytes are collected until "#" or the end of input and encoded all at once, with the set
// chosen by the scheme.
void Parser::query() {
  const int ch = c();
  if (ch != end_of_input && ch != '#') {
    buffer_ += static_cast<char>(ch);
    return;
  }
  const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
  for (const char b : buffer_) append_encoded(*url_.query, static_cast<unsigned char>(b), set);
  buffer_.clear();
  if (ch == '#') start_fragment();
}

}  // namespace

std::string UrlError::text() const {
  switch (kind) {
    case UrlErrorKind::empty_host: return "empty host";
    case UrlErrorKind::invalid_international_domain_name:
      return "invalid international domain name";
    case UrlErrorKind::invalid_port_number: return "invalid port number";
    case UrlErrorKind::invalid_ipv4_address: return "invalid IPv4 address";
    case UrlErrorKind::invalid_ipv6_address: return "invalid IPv6 address";
    case UrlErrorKind::invalid_domain_character: return "invalid domain character";
    case UrlErrorKind::relative_url_without_base: return "relative URL without a base";
  }
  // Reached only for a kind that the switch does not list.
  return "invalid URL";
}

// A scheme with no default port and no explicit port gives 0.
std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// Strips the brackets that parse_host adds around IPv6 hosts.
std::string Url::connect_host() const {
  if (host_kind == HostKind::ipv6) return host.substr(1, host.size() - 2);
  return host;
}

// An empty query is dropped here, so "/a?" gives "/a", while href() keeps the "?".
std::string Url::request_target() const {
  if (!query || query->empty()) return path;
  return path + "?" + *query;
}

std::string Url::host_and_port() const {
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // The ":" is written only when there is a password.
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the path's empty first segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Without a base, any input with no scheme fails with relative_url_without_base.
Result<Url, UrlError> parse_url(std::string_view input) {
  return Parser(preprocess(input), nullptr).run();
}

Result<Url, UrlError> parse_url(std::string_view input, const Url& base) {
  return Parser(preprocess(input), &base).run();
}

}  // namespace quelby
