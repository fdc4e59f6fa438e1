#include "launcher/update/release_verification.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/text.h"

namespace quelby {
namespace {

constexpr std::size_t public_key_size = 32;
constexpr std::size_t signature_size = 64;
constexpr std::size_t sha256_size = 32;

// The order of the base point, 2^252 + 27742317777372353535851937790883648493,
// little-endian as S is stored in a signature.
constexpr std::array<std::uint8_t, 32> group_order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

const std::string signature_invalid = "update signature is invalid";

// A pair of text bytes as one byte: two digits, or "+" and one digit.
std::optional<std::uint8_t> decode_hex_pair(char first, char second) {
  const int low = hex_digit_value(second);
  if (low < 0) return std::nullopt;
  if (first == '+') return static_cast<std::uint8_t>(low);
  const int high = hex_digit_value(first);
  if (high < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

// Compared from the most significant byte, so every bit of S counts, not
// only the top ones.
bool below_group_order(std::span<const std::uint8_t, 32> s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != group_order[i]) return s[i] < group_order[i];
  }
  return false;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool library_verifies(std::span<const std::uint8_t> public_key,
                      std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // An empty message may come with a null pointer, which the library refuses.
  static const std::uint8_t no_bytes = 0;
  const std::uint8_t* message_bytes = message.empty() ? &no_bytes : message.data();
  return key && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message_bytes,
                          message.size()) == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Bytes of a multi-byte character are above 0x7F and never digits, so
    // they fail here without a check of their own.
    const auto byte = decode_hex_pair(text[i], text[i + 1]);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

bool ed25519_signature_valid(std::span<const std::uint8_t> public_key,
                             std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature) {
  if (public_key.size() != public_key_size || signature.size() != signature_size) return false;
  // Checked here as well, so that a library that ever stopped checking S in
  // full could not accept a second form of the same signature.
  if (!below_group_order(signature.subspan<32, 32>())) return false;
  const bool valid = library_verifies(public_key, message, signature);
  // The library's reasons stay out of the error queue that later TLS calls read.
  ERR_clear_error();
  return valid;
}

UpdateOutcome verify_release_signature(std::uint64_t build, std::string_view sha256,
                                       std::string_view signature,
                                       const ReleaseSettings& settings) {
  const auto public_key = decode_hex(settings.update_public_key);
  const auto signature_bytes = decode_hex(signature);
  if (!public_key || !signature_bytes) return UpdateOutcome::failure(signature_invalid);

  std::string signed_text = settings.release_text_prefix;
  signed_text += std::to_string(build);
  signed_text += ':';
  signed_text += sha256;
  const auto* message = reinterpret_cast<const std::uint8_t*>(signed_text.data());

  if (!ed25519_signature_valid(*public_key, {message, signed_text.size()}, *signature_bytes)) {
    return UpdateOutcome::failure(signature_invalid);
  }
  return UpdateOutcome::success();
}

bool archive_digest_matches(std::span<const std::uint8_t> archive, std::string_view expected) {
  std::array<unsigned char, sha256_size> digest{};
  unsigned int digest_length = 0;
  static const std::uint8_t no_bytes = 0;
  const std::uint8_t* bytes = archive.empty() ? &no_bytes : archive.data();
  const bool hashed = EVP_Digest(bytes, archive.size(), digest.data(), &digest_length,
                                 EVP_sha256(), nullptr) == 1;
  ERR_clear_error();
  if (!hashed || digest_length != sha256_size) return false;

  static constexpr char digits[] = "0123456789abcdef";
  std::string text(2 * sha256_size, '\0');
  for (std::size_t i = 0; i < sha256_size; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  return expected == text;
}

}  // namespace quelby
