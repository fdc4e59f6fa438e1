/*
 * Builds the text of an HTTP/1.1 GET request: the request line, Host, User-Agent and Accept, then
 * the caller's fields in order, Basic authorization when the URL carries credentials, and the
 * empty line ending the head.
 */
#include "launcher/update/http/http_request.h"

namespace quelby {

// QUELBY_VERSION must expand to a string literal to be joined here.
std::string_view user_agent() { return "quelby/" QUELBY_VERSION; }

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==", two give three characters and "=": "ab"
  // encodes as "YWI=".
  if (rest > 0) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string format_request(const Url& url, const std::vector<RequestField>& fields) {
  std::string request = "GET " + url.request_target() + " HTTP/1.1\r\n";
  request += "Host: " + url.host_and_port() + "\r\n";
  request += "User-Agent: ";
  request += user_agent();
  request += "\r\nAccept: */*\r\n";
  // Names and values are written as given, unchecked.
  for (const auto& [name, value] : fields) request += name + ": " + value + "\r\n";
  if (url.has_credentials()) {
    request += "Authorization: Basic " + base64_encode(url.username + ":" + url.password) + "\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace quelby
