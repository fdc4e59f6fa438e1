#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quelby {

/// The constants fixed when the program is built. Tests pass their own
/// values; the shipped program uses `built_in_settings()` only.
struct ReleaseSettings {
  std::string release_base_url;     // "https://host[:port]", no trailing "/"
  std::string update_public_key;    // 64 hex digits
  std::string release_text_prefix;  // lower-case letters and ":"
  std::string_view root_certificates_pem;
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds request_timeout{120000};
};

const ReleaseSettings& built_in_settings();

}  // namespace quelby
