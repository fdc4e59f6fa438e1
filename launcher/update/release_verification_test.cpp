#include "launcher/update/release_verification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host_command.h"
#include "tests/support/release_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/test_text.h"

namespace quelby {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::hex_of;
using test::ReleaseSigner;

const UpdateOutcome invalid = UpdateOutcome::failure("update signature is invalid");

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DecodeHex, ReadsPairsOfDigitsOrPlusAndOneDigit) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"00", Bytes{0x00}},
      {"0f", Bytes{0x0f}},
      {"+F", Bytes{0x0f}},
      {"+f", Bytes{0x0f}},
      {"+0", Bytes{0x00}},
      {"ff", Bytes{0xff}},
      {"Ff", Bytes{0xff}},
      {"0123456789abcdefABCDEF",
       Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}},
      {"+a+b0c", Bytes{0x0a, 0x0b, 0x0c}},
      {"0", std::nullopt},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"-1", std::nullopt},
      {"1-", std::nullopt},
      {"++", std::nullopt},
      {"+g", std::nullopt},
      {"+ ", std::nullopt},
      {"0+", std::nullopt},
      {"1+", std::nullopt},
      {" 0", std::nullopt},
      {"0x", std::nullopt},
      {"\xc3\xa9", std::nullopt},              // "é": one pair holding a two-byte character
      {"a\xc3\xa9" "b", std::nullopt},             // pairs splitting it
      {"\xef\xbc\x90\xef\xbc\x91", std::nullopt},  // full-width digits
      {std::string_view("0\0", 2), std::nullopt},
      {"00zz", std::nullopt},  // no partial result
      {"zz00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(decode_hex(c.text), c.expected);
  }
}

TEST(DecodeHex, EveryByteInEitherCase) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_hex(hex_of(all)), all);
  EXPECT_EQ(decode_hex(hex_of(all, "0123456789ABCDEF")), all);
}

// Every line of the edge-case suite: id, message, key, signature,
// A (accept) or R (reject), note.
TEST(Ed25519, EdgeCaseSuite) {
  const auto path = test::test_data("ed25519/cases.tsv");
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot read " << path;
  int count = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string id, message, key, signature, expected, note;
    std::getline(fields, id, '\t');
    std::getline(fields, message, '\t');
    std::getline(fields, key, '\t');
    std::getline(fields, signature, '\t');
    std::getline(fields, expected, '\t');
    std::getline(fields, note);
    SCOPED_TRACE(id + " " + note);
    const auto message_bytes = decode_hex(message);
    const auto key_bytes = decode_hex(key);
    const auto signature_bytes = decode_hex(signature);
    ASSERT_TRUE(message_bytes && key_bytes && signature_bytes);
    ASSERT_TRUE(expected == "A" || expected == "R");
    EXPECT_EQ(ed25519_signature_valid(*key_bytes, *message_bytes, *signature_bytes),
              expected == "A");
    ++count;
  }
  EXPECT_EQ(count, 175);
}

// S + L, the same scalar modulo L in a second encoding.
Bytes with_s_plus_order(Bytes signature) {
  static constexpr std::uint8_t order[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

// Every pair that starts with "0" written as "+" and its second digit.
std::string plus_form(std::string hex) {
  for (std::size_t i = 0; i < hex.size(); i += 2)
    if (hex[i] == '0') hex[i] = '+';
  return hex;
}

std::string mixed_case(std::string hex) {
  for (std::size_t i = 0; i < hex.size(); i += 2)
    hex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  return hex;
}

std::string upper_case(std::string hex) {
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

TEST(VerifyReleaseSignature, SignaturesOverBuildAndDigest) {
  const ReleaseSigner signer;
  ReleaseSettings settings;
  settings.update_public_key = signer.public_key_hex();
  settings.release_text_prefix = "quelbytest:";

  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string good = hex_of(signer.sign("quelbytest:42:" + digest));
  ASSERT_NE(plus_form(good), good) << "the fixed key's signature has no pair starting with 0";
  std::string with_blank = good;
  with_blank[10] = ' ';
  std::string with_line_break = good;
  with_line_break[127] = '\n';
  const std::string non_ascii = good.substr(0, 126) + "\xc3\xa9";

  struct Case {
    const char* name;
    std::uint64_t build;
    std::string sha256;
    std::string signature;
    UpdateOutcome expected;
  };
  const Case cases[] = {
      {"lower case", 42, digest, good, UpdateOutcome::success()},
      {"upper case", 42, digest, upper_case(good), UpdateOutcome::success()},
      {"mixed case", 42, digest, mixed_case(good), UpdateOutcome::success()},
      {"plus form", 42, digest, plus_form(good), UpdateOutcome::success()},
      {"build 0", 0, digest, hex_of(signer.sign("quelbytest:0:" + digest)),
       UpdateOutcome::success()},
      {"largest build", 18446744073709551615u, digest,
       hex_of(signer.sign("quelbytest:18446744073709551615:" + digest)),
       UpdateOutcome::success()},
      {"upper-case digest signed so", 42, upper_case(digest),
       hex_of(signer.sign("quelbytest:42:" + upper_case(digest))), UpdateOutcome::success()},
      {"empty digest signed so", 7, "", hex_of(signer.sign("quelbytest:7:")),
       UpdateOutcome::success()},
      {"digest with a trailing blank signed so", 7, digest + " ",
       hex_of(signer.sign("quelbytest:7:" + digest + " ")), UpdateOutcome::success()},
      {"build altered", 43, digest, good, invalid},
      {"build with leading zero signed", 42, digest,
       hex_of(signer.sign("quelbytest:042:" + digest)), invalid},
      {"digest altered", 42, "8" + digest.substr(1), good, invalid},
      {"digest in upper case", 42, upper_case(digest), good, invalid},
      {"digest with trailing blank", 42, digest + " ", good, invalid},
      {"other prefix", 42, digest, hex_of(signer.sign("quelbyrelease:42:" + digest)), invalid},
      {"S + L", 42, digest, hex_of(with_s_plus_order(signer.sign("quelbytest:42:" + digest))),
       invalid},
      {"126 characters", 42, digest, good.substr(0, 126), invalid},
      {"130 characters", 42, digest, good + "00", invalid},
      {"127 characters", 42, digest, good.substr(0, 127), invalid},
      {"129 characters", 42, digest, good + "0", invalid},
      {"empty", 42, digest, "", invalid},
      {"blank inside", 42, digest, with_blank, invalid},
      {"line break inside", 42, digest, with_line_break, invalid},
      {"trailing line break", 42, digest, good + "\n", invalid},
      {"non-ASCII character", 42, digest, non_ascii, invalid},
      {"minus sign", 42, digest, "-" + good.substr(1), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_release_signature(c.build, c.sha256, c.signature, settings), c.expected);
  }
}

TEST(VerifyReleaseSignature, PublicKeyTextIsDecodedOnEveryCall) {
  const ReleaseSigner signer;
  const std::string digest(64, 'a');
  const std::string signature = hex_of(signer.sign("quelbytest:5:" + digest));
  const std::string key = signer.public_key_hex();

  struct Case {
    const char* name;
    std::string key;
    UpdateOutcome expected;
  };
  const Case cases[] = {
      {"key as built", key, UpdateOutcome::success()},
      {"key in upper case", upper_case(key), UpdateOutcome::success()},
      {"key of 31 bytes", key.substr(0, 62), invalid},
      {"key of 33 bytes", key + "00", invalid},
      {"key of odd length", key.substr(0, 63), invalid},
      {"empty key", "", invalid},
      {"key not hexadecimal", "zz" + key.substr(2), invalid},
      {"a different signer's key", ReleaseSigner(99).public_key_hex(), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseSettings settings;
    settings.update_public_key = c.key;
    settings.release_text_prefix = "quelbytest:";
    EXPECT_EQ(verify_release_signature(5, digest, signature, settings), c.expected);
  }
}

TEST(VerifyReleaseSignature, BuiltInKeyDecodesToThirtyTwoBytes) {
  const auto key = decode_hex(built_in_settings().update_public_key);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
}

std::string sha256sum_of(const std::filesystem::path& path) {
  const auto output = test::host_command_output("sha256sum '" + test::host_path(path) + "'");
  if (!output || output->size() < 64) throw std::runtime_error("no sha256sum output");
  return output->substr(0, 64);
}

TEST(ArchiveDigestMatches, ExactLowerCaseDigestTextOnly) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string two_blocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  const std::string million_a = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const Bytes nothing;
  const Bytes abc_bytes = bytes_of("abc");
  const Bytes two_block_bytes =
      bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  const Bytes million_a_bytes(1000000, 'a');

  struct Case {
    const char* name;
    const Bytes& archive;
    std::string expected;
    bool matches;
  };
  const Case cases[] = {
      {"empty archive", nothing, empty, true},
      {"abc", abc_bytes, abc, true},
      {"two blocks", two_block_bytes, two_blocks, true},
      {"a million a", million_a_bytes, million_a, true},
      {"upper case", abc_bytes, upper_case(abc), false},
      {"trailing blank", abc_bytes, abc + " ", false},
      {"trailing line break", abc_bytes, abc + "\n", false},
      {"63 characters", abc_bytes, abc.substr(0, 63), false},
      {"empty text", abc_bytes, "", false},
      {"other digest", abc_bytes, empty, false},
      {"plus form", abc_bytes, "+a" + abc.substr(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_digest_matches(c.archive, c.expected), c.matches);
  }
}

TEST(ArchiveDigestMatches, LargeArchiveAgreesWithSha256sum) {
  Bytes archive(32 * 1024 * 1024 + 7);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : archive) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  const test::TempDir folder;
  const auto path = folder.path() / "release.zip";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));
  const std::string expected = sha256sum_of(path);
  EXPECT_TRUE(archive_digest_matches(archive, expected));
  archive.back() ^= 1;
  EXPECT_FALSE(archive_digest_matches(archive, expected));
}

}  // namespace
}  // namespace quelby
