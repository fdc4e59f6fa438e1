#pragma once
// What a publisher does to a release, for tests: sign its text with an Ed25519
// key and give the archive's digest.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelby::test {

/// A release signer with a fixed seed, so each run signs the same bytes.
class ReleaseSigner {
 public:
  /// Throws when the key cannot be made.
  explicit ReleaseSigner(std::uint8_t seed_start = 1);

  /// The public key as 64 lower-case hex digits.
  std::string public_key_hex() const;
  /// The 64-byte signature of `text`.
  std::vector<std::uint8_t> sign(std::string_view text) const;
  /// The signature, as 128 lower-case hex digits, of the release text
  /// `prefix` + build + ":" + sha256.
  std::string sign_release(std::string_view prefix, std::uint64_t build,
                           std::string_view sha256) const;

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
};

/// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quelby::test
