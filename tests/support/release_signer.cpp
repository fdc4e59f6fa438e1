#include "tests/support/release_signer.h"

#include <array>
#include <stdexcept>

#include "tests/support/test_text.h"

namespace quelby::test {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

ReleaseSigner::ReleaseSigner(std::uint8_t seed_start) {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(7 * i + seed_start);
  key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key_) throw std::runtime_error("cannot make the test key");
}

std::string ReleaseSigner::public_key_hex() const {
  std::vector<std::uint8_t> public_key(32);
  std::size_t size = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), public_key.data(), &size) != 1 || size != 32)
    throw std::runtime_error("cannot read the test public key");
  return hex_of(public_key);
}

std::vector<std::uint8_t> ReleaseSigner::sign(std::string_view text) const {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  std::vector<std::uint8_t> signature(64);
  std::size_t size = signature.size();
  const auto* message = reinterpret_cast<const unsigned char*>(text.data());
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, message, text.size()) != 1 ||
      size != 64)
    throw std::runtime_error("cannot sign");
  return signature;
}

std::string ReleaseSigner::sign_release(std::string_view prefix, std::uint64_t build,
                                        std::string_view sha256) const {
  return hex_of(sign(std::string(prefix) + std::to_string(build) + ":" + std::string(sha256)));
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    throw std::runtime_error("cannot hash");
  return hex_of(digest);
}

}  // namespace quelby::test
