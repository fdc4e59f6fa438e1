#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "launcher/outcome.h"
#include "launcher/update/release_settings.h"

namespace quelby {

/// The bytes of hexadecimal text; nothing when it is not hexadecimal.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

/// Success when `signature` signs the release text of `build` and `sha256`
/// under the settings' public key; otherwise "update signature is invalid".
UpdateOutcome verify_release_signature(std::uint64_t build, std::string_view sha256,
                                       std::string_view signature,
                                       const ReleaseSettings& settings);

/// True when `signature` is a valid Ed25519 signature of `message` under the
/// encoded key `public_key`; false for a key of other than 32 bytes, a
/// signature of other than 64, S not below L, a key off the curve or a mismatch.
bool ed25519_signature_valid(std::span<const std::uint8_t> public_key,
                             std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature);

/// True when the lower-case hex SHA-256 of `archive` equals `expected` exactly.
bool archive_digest_matches(std::span<const std::uint8_t> archive, std::string_view expected);

}  // namespace quelby
