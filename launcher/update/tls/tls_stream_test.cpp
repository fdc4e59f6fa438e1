/*
 * Tests the TLS client in tls_stream.h against local servers from tests/support: TlsServer speaks
 * TLS with a chosen identity, versions and script, while RawServer hands the test a bare socket on
 * which it writes hand-built bytes. Each case opens a ClientSocket, sets its time-outs and calls
 * tls_connect, then compares the failure's cause text exactly or reads the stream until the
 * closing alert. The record and handshake builders in the middle of the file produce wire bytes
 * for the misbehaving-server cases. Tls12Flight builds a well-formed TLS 1.2 server flight from
 * the client's own hello, so single messages can be dropped, repeated or moved. The last tests
 * check tls_settings and root parsing without opening any connection.
 */
#include "launcher/update/tls/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/release_settings.h"
#include "tests/support/os_codes.h"
#include "tests/support/reset_outcome.h"
#include "tests/support/tls_server.h"

namespace quelby {
namespace {

using test::CertificateSpec;
using test::ClientSocket;
using test::Identity;
using test::KeyPurpose;
using test::KeyType;
using test::RawServer;
using test::TestCa;
using test::TlsPeer;
using test::TlsServer;
using test::TlsServerOptions;
using namespace std::string_literals;

// A spec naming only the given DNS and IP subject alternative names; its other fields keep
// CertificateSpec's defaults.
CertificateSpec for_names(std::vector<std::string> dns, std::vector<std::string> ips = {}) {
  CertificateSpec spec;
  spec.dns_names = std::move(dns);
  spec.ip_addresses = std::move(ips);
  return spec;
}

// A client connection: the socket outlives the stream on it.
struct Client {
  // Declared before stream, so destruction in reverse order destroys the stream first and only
  // then closes the socket, as TlsStream requires.
  std::unique_ptr<ClientSocket> socket;
  Result<std::unique_ptr<TlsStream>, TlsConnectError> stream{nullptr};
};

Client connect_to(std::uint16_t port, const std::string& host, const TlsSettings& settings,
                  const std::string& address = "127.0.0.1", int timeout_ms = 10000) {
  Client client;
  // The time-outs are set before tls_connect, so they also bound every wait of the handshake:
  // 10000 ms by default, 50 in TheSocketTimeOutBoundsTheHandshake.
  client.socket = std::make_unique<ClientSocket>(port, address);
  client.socket->set_timeouts(timeout_ms);
  client.stream = tls_connect(client.socket->native(), host, settings);
  return client;
}

// The cause text of a failed handshake, "" after a good one.
std::string handshake_cause(Client& client) {
  // Every failure passed through here must be handshake_failed with the fixed detail, so an
  // invalid_server_name result fails these expectations instead of passing on its cause text.
  if (client.stream.ok()) return "";
  const TlsConnectError& error = client.stream.error();
  EXPECT_EQ(error.kind, TlsConnectErrorKind::handshake_failed);
  EXPECT_EQ(error.detail, "tls connection init failed");
  return error.cause;
}

// Reads until the closing alert or an error; the error's text follows " | ".
std::string read_all(TlsStream& stream) {
  std::string bytes;
  // A reply longer than 4096 bytes takes several reads, each appended in order.
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto got = stream.read(buffer);
    // Bytes received before the error stay in front, so a result like "hello | connection closed
    // without a tls closing alert" shows both the data and the error.
    if (!got.ok()) return bytes + " | " + got.error().text;
    // A read of 0 means the closing alert arrived; this is the loop's only clean exit.
    if (*got == 0) return bytes;
    bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

// Writes the data, then the closing alert, so read_all on the client returns exactly "hello" with
// no " | " suffix.
void say_hello(TlsPeer& peer) {
  peer.write("hello");
  peer.close_notify();
}

class TlsTest : public ::testing::Test {
 protected:
  TestCa ca_;
  // Trusts only ca_'s root; ca_ is declared first, so it is fully built before its root_pem() is
  // read here.
  TlsSettings settings_{ca_.root_pem()};
};

TEST_F(TlsTest, AuthenticatesTheServer) {
  const TestCa stranger_ca("another root");
  const TestCa intermediate_ca = ca_.intermediate("quelby test intermediate");
  // Offsets are seconds from now, as with valid_from and valid_until below; 86400 is one day, so
  // this root's validity ended a day ago and future_root's begins a day ahead.
  const TestCa expired_root_ca("expired root", -10 * 86400, -86400);
  const TestCa future_root_ca("future root", 86400, 10 * 86400);
  enum class Issuer { root, intermediate, stranger, itself, expired_root, future_root };
  // host is the name the client connects as, address the one the server listens on, and cause the
  // exact expected failure text, empty for a successful handshake.
  const struct Case {
    const char* name;
    Issuer issuer;
    CertificateSpec spec;
    std::string address;
    std::string host;
    std::string cause;
  } cases[] = {
      {"leaf under the root", Issuer::root, for_names({"localhost"}), "127.0.0.1", "localhost", ""},
      {"chain through an intermediate", Issuer::intermediate, for_names({"localhost"}),
       "127.0.0.1", "localhost", ""},
      {"upper-case certificate name", Issuer::root, for_names({"LocalHost"}), "127.0.0.1",
       "localhost", ""},
      {"wildcard name", Issuer::root, for_names({"*.quelby.test"}), "127.0.0.1",
       "releases.quelby.test", ""},
      {"wildcard covers one label only", Issuer::root, for_names({"*.quelby.test"}), "127.0.0.1",
       "a.releases.quelby.test",
       "invalid peer certificate: certificate not valid for name \"a.releases.quelby.test\"; "
       "certificate is only valid for \"*.quelby.test\""},
      {"wrong name", Issuer::root, for_names({"other.test", "alt.test"}, {"10.0.0.1"}),
       "127.0.0.1", "localhost",
       "invalid peer certificate: certificate not valid for name \"localhost\"; certificate is "
       "only valid for \"other.test\", \"alt.test\" or \"10.0.0.1\""},
      {"common name only", Issuer::root, for_names({}), "127.0.0.1", "localhost",
       "invalid peer certificate: certificate not valid for name \"localhost\"; certificate is "
       "not valid for any names (according to its subjectAltName extension)"},
      {"IP host with an IP name", Issuer::root, for_names({"localhost"}, {"127.0.0.1"}),
       "127.0.0.1", "127.0.0.1", ""},
      {"IP host with a DNS name only", Issuer::root, for_names({"localhost", "127.0.0.1"}),
       "127.0.0.1", "127.0.0.1",
       "invalid peer certificate: certificate not valid for name \"127.0.0.1\"; certificate is "
       "only valid for \"localhost\" or \"127.0.0.1\""},
      {"IPv6 host with its IP name", Issuer::root, for_names({}, {"::1"}), "::1", "::1", ""},
      {"IPv6 host with another IP name", Issuer::root, for_names({}, {"127.0.0.1", "fd00::2:0:0:1"}),
       "::1", "::1",
       "invalid peer certificate: certificate not valid for name \"::1\"; certificate is only "
       "valid for \"127.0.0.1\" or \"fd00::2:0:0:1\""},
      {"unknown issuer", Issuer::stranger, for_names({"localhost"}), "127.0.0.1", "localhost",
       "invalid peer certificate: UnknownIssuer"},
      {"self-signed server", Issuer::itself, for_names({"localhost"}), "127.0.0.1", "localhost",
       "invalid peer certificate: UnknownIssuer"},
      {"unknown issuer beats a wrong name", Issuer::stranger, for_names({"other.test"}),
       "127.0.0.1", "localhost", "invalid peer certificate: UnknownIssuer"},
      {"root's own dates do not count", Issuer::expired_root, for_names({"localhost"}),
       "127.0.0.1", "localhost", ""},
      {"root not yet valid does not count", Issuer::future_root, for_names({"localhost"}),
       "127.0.0.1", "localhost", ""},
  };
  // The expired and not-yet-valid roots are trusted too; their rows expect success, so the trust
  // anchor's own validity dates are not checked, only those of the certificates below it.
  std::string roots = ca_.root_pem() + expired_root_ca.root_pem() + future_root_ca.root_pem();
  const TlsSettings settings(roots);
  // Each row gets its own server and client; after a successful handshake the served "hello" must
  // also read back intact.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Identity identity;
    switch (c.issuer) {
      case Issuer::root: identity = ca_.issue(c.spec); break;
      case Issuer::intermediate: identity = intermediate_ca.issue(c.spec); break;
      case Issuer::stranger: identity = stranger_ca.issue(c.spec); break;
      case Issuer::expired_root: identity = expired_root_ca.issue(c.spec); break;
      case Issuer::future_root: identity = future_root_ca.issue(c.spec); break;
      case Issuer::itself: {
        // A CA named like the host that the settings do not trust; clearing the intermediates
        // leaves the server presenting only its leaf.
        const TestCa itself("localhost");
        identity = itself.issue(c.spec);
        identity.intermediates = {};
        break;
      }
    }
    // The server listens on the row's address, so the IPv6 rows run over "::1".
    TlsServer server({.identity = identity}, say_hello, c.address);
    Client client = connect_to(server.port(), c.host, settings, c.address);
    EXPECT_EQ(handshake_cause(client), c.cause);
    if (client.stream.ok()) {
      EXPECT_EQ(read_all(**client.stream), "hello");
    }
  }
}

TEST_F(TlsTest, RefusesALeafWithoutServerAuthentication) {
  CertificateSpec spec = for_names({"localhost"});
  spec.purpose = KeyPurpose::client_auth_only;
  // A leaf whose extended key usage leaves out serverAuth; the cause lists the usages it does
  // allow.
  TlsServer server({.identity = ca_.issue(spec)});
  Client client = connect_to(server.port(), "localhost", settings_);
  EXPECT_EQ(handshake_cause(client),
            "invalid peer certificate: certificate does not allow extended key usage for "
            "serverAuth, allows clientAuth, codeSigning");

  spec.purpose = KeyPurpose::none;  // no extended key usage at all allows every use
  TlsServer lenient({.identity = ca_.issue(spec)});
  Client accepted = connect_to(lenient.port(), "localhost", settings_);
  EXPECT_EQ(handshake_cause(accepted), "");
}

TEST_F(TlsTest, WordsCertificateDatesWithTheVerificationTime) {
  const TestCa intermediate = ca_.intermediate("quelby test intermediate");
  const struct Case {
    const char* name;
    std::int64_t valid_from;
    std::int64_t valid_until;
    bool expired;
  } cases[] = {
      {"expired", -7200, -3600, true},
      {"not yet valid", 3600, 7200, false},
      {"expired and for another name", -7200, -100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third row also carries a wrong name, yet expects the expiry text, so the date failure is
    // reported ahead of the name failure.
    CertificateSpec spec = for_names({c.expired && c.valid_until == -100 ? "other.test" : "localhost"});
    spec.valid_from = c.valid_from;
    spec.valid_until = c.valid_until;
    const Identity identity = ca_.issue(spec);
    TlsServer server({.identity = identity});
    // The client picks its verification time somewhere between before and after, so the expected
    // text is rebuilt for every second in that range.
    const std::int64_t before = std::time(nullptr);
    Client client = connect_to(server.port(), "localhost", settings_);
    const std::int64_t after = std::time(nullptr);
    const std::string cause = handshake_cause(client);
    bool matched = false;
    // Example: before = 5000, after = 5001, not_after = 1400 gives "verification time 5000 ...
    // (3600 seconds ago)" and then the 5001 version with 3601; the first exact match ends the
    // loop.
    for (std::int64_t now = before; now <= after && !matched; ++now) {
      const std::string n = std::to_string(now);
      const std::string expected =
          c.expired ? "invalid peer certificate: certificate expired: verification time " + n +
                          " (UNIX), but certificate is not valid after " +
                          std::to_string(identity.not_after) + " (" +
                          std::to_string(now - identity.not_after) + " seconds ago)"
                    : "invalid peer certificate: certificate not valid yet: verification time " +
                          n + " (UNIX), but certificate is not valid before " +
                          std::to_string(identity.not_before) + " (" +
                          std::to_string(identity.not_before - now) + " seconds in future)";
      matched = cause == expected;
    }
    EXPECT_TRUE(matched) << cause;
  }
}

TEST_F(TlsTest, OffersExactlyTheConfiguredParameters) {
  // The offered cipher suites must equal this list in this exact order, since vector equality
  // compares order too.
  const std::vector<std::uint16_t> suites = {0x1302, 0x1301, 0x1303, 0xC02C, 0xC02B,
                                             0xCCA9, 0xC030, 0xC02F, 0xCCA8, 0x00FF};
  const std::vector<std::uint16_t> groups = {0x001D, 0x0017, 0x0018};
  const std::vector<std::uint16_t> schemes = {0x0503, 0x0403, 0x0807, 0x0806, 0x0805,
                                              0x0804, 0x0601, 0x0501, 0x0401};
  const struct Case {
    std::string address;
    std::string host;
    std::optional<std::string> server_name;
  } cases[] = {
      {"127.0.0.1", "localhost", "localhost"},
      {"127.0.0.1", "localhost.", "localhost"},
      {"127.0.0.1", "127.0.0.1", std::nullopt},
      {"::1", "::1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The certificate covers the name and both loopback addresses, so every row's handshake
    // succeeds and only the hello's contents are under test.
    TlsServer server({.identity = ca_.issue(for_names({"localhost"}, {"127.0.0.1", "::1"}))},
                     say_hello, c.address);
    Client client = connect_to(server.port(), c.host, settings_, c.address);
    ASSERT_EQ(handshake_cause(client), "");
    EXPECT_EQ(read_all(**client.stream), "hello");  // the server has recorded the hello by now
    // One connection per row, so the server holds exactly one recorded ClientHello.
    const auto hellos = server.client_hellos();
    ASSERT_EQ(hellos.size(), 1u);
    const test::ClientHello hello = test::parse_client_hello(hellos[0]);
    EXPECT_EQ(hello.cipher_suites, suites);
    EXPECT_EQ(hello.groups, groups);
    EXPECT_EQ(hello.signature_schemes, schemes);
    EXPECT_EQ(hello.versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
    EXPECT_EQ(hello.server_name, c.server_name);
    // Each listed extension type must be absent from the hello, whatever the host.
    for (std::uint16_t absent : {16 /* ALPN */, 42 /* early data */, 49 /* post-handshake auth */,
                                 0xFF01 /* renegotiation info */}) {
      EXPECT_EQ(std::count(hello.extensions.begin(), hello.extensions.end(), absent), 0)
          << "extension " << absent;
    }
  }
}

TEST_F(TlsTest, NegotiatesWithServersOfEitherVersionAndKey) {
  const struct Case {
    const char* name;
    int version;
    KeyType key;
  } cases[] = {
      {"TLS 1.3, P-256", TLS1_3_VERSION, KeyType::ec_p256},
      {"TLS 1.3, P-384", TLS1_3_VERSION, KeyType::ec_p384},
      {"TLS 1.3, RSA", TLS1_3_VERSION, KeyType::rsa2048},
      {"TLS 1.3, Ed25519", TLS1_3_VERSION, KeyType::ed25519},
      {"TLS 1.2, P-256", TLS1_2_VERSION, KeyType::ec_p256},
      {"TLS 1.2, RSA", TLS1_2_VERSION, KeyType::rsa2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateSpec spec = for_names({"localhost"});
    spec.key_type = c.key;
    // Equal minimum and maximum pin the server to one version; the client must complete the
    // handshake with each pairing of version and key type.
    TlsServer server({.identity = ca_.issue(spec), .min_version = c.version,
                      .max_version = c.version},
                     say_hello);
    Client client = connect_to(server.port(), "localhost", settings_);
    ASSERT_EQ(handshake_cause(client), "");
    EXPECT_EQ(read_all(**client.stream), "hello");
  }
}

TEST_F(TlsTest, WordsHandshakeFailures) {
  const Identity identity = ca_.issue(for_names({"localhost"}));
  // Each row gives a server the client cannot agree with, or one that sends an alert right after
  // the hello; the cause names the alert the client received. Security level 0 lets the server
  // side accept TLS 1.1.
  const struct Case {
    const char* name;
    TlsServerOptions options;
    std::string cause;
  } cases[] = {
      {"TLS 1.1 only",
       {.identity = identity, .min_version = TLS1_1_VERSION, .max_version = TLS1_1_VERSION,
        .security_level = 0},
       "received fatal alert: ProtocolVersion"},
      {"TLS 1.2 suite outside the list",
       {.identity = identity, .max_version = TLS1_2_VERSION, .tls12_ciphers = "AES128-GCM-SHA256"},
       "received fatal alert: HandshakeFailure"},
      {"TLS 1.3 suite outside the list",
       {.identity = identity, .min_version = TLS1_3_VERSION,
        .tls13_ciphers = "TLS_AES_128_CCM_SHA256"},
       "received fatal alert: HandshakeFailure"},
      {"fatal alert", {.identity = identity, .alert_after_hello = SSL_AD_ACCESS_DENIED},
       "received fatal alert: AccessDenied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.options);
    Client client = connect_to(server.port(), "localhost", settings_);
    EXPECT_EQ(handshake_cause(client), c.cause);
  }
}

// Each int becomes one char, so every value passed should fit in a byte.
std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Big-endian: u16(0x4801) gives 0x48 then 0x01.
std::string u16(std::size_t value) {
  return bytes_of({static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
}

// Big-endian over three bytes: u24(0x010203) gives 01 02 03.
std::string u24(std::size_t value) {
  return bytes_of({static_cast<int>(value >> 16 & 0xFF)}) + u16(value);
}

// Record content types and handshake message types as on the wire.
constexpr int change_cipher_spec = 20;
constexpr int handshake = 22;
constexpr int application_data = 23;
constexpr int server_hello_type = 2;
constexpr int certificate_type = 11;
constexpr int server_key_exchange_type = 12;
constexpr int certificate_request_type = 13;
constexpr int server_hello_done_type = 14;

// A record of content type `type` holding `payload`.
std::string record(int type, std::string_view payload) {
  // Five-byte header of type, version bytes 3, 3 and length: record(22, "abcd") gives 16 03 03 00
  // 04 followed by "abcd".
  return bytes_of({type, 3, 3}) + u16(payload.size()) + std::string(payload);
}

// A handshake message of type `type` with `body`.
std::string message(int type, std::string_view body) {
  // Four-byte header of type and three-byte length: an empty ServerHelloDone is 0E 00 00 00.
  return bytes_of({type}) + u24(body.size()) + std::string(body);
}

// A random of 0x11 bytes whose last bytes are `tail`.
std::string server_random(std::string_view tail = "") {
  // Always 32 bytes in total, so tail must not exceed 32; an 8-byte tail leaves 24 bytes of 0x11
  // in front.
  return std::string(32 - tail.size(), '\x11') + std::string(tail);
}

// A ServerHello message choosing `version` and `suite`, with `extensions` (the
// block's content, without its length).
std::string hello_message(int version, int suite, std::string_view random = server_random(),
                          std::string_view extensions = "") {
  // Version, the 32-byte random, a session id of length 0, the suite, then compression method 0.
  std::string body = u16(version) + std::string(random) + bytes_of({0}) + u16(suite) +
                     bytes_of({0});
  // With no extensions the length field is left out entirely, as a hello without extensions is
  // encoded.
  if (!extensions.empty()) body += u16(extensions.size()) + std::string(extensions);
  return message(server_hello_type, body);
}

// A ServerHello record with the given version and cipher suite.
std::string server_hello(int version, int suite) {
  return record(handshake, hello_message(version, suite));
}

TEST_F(TlsTest, WordsWhatAMisbehavingServerSends) {
  // The cause expected whenever the server closes its socket before the handshake ends.
  const std::string end_of_stream = "connection closed during the tls handshake";
  // Each script runs once the server has read the ClientHello; lost_reset is the cause accepted
  // for a resetting row when the reset never reaches the client and it sees a plain end of stream.
  const struct Case {
    const char* name;
    std::function<void(Socket&)> script;
    std::string cause;
    std::string lost_reset = {};  // a resetting row's cause when Wine lost the reset
  } cases[] = {
      {"drops the connection mid-handshake", [](Socket&) {}, end_of_stream},
      {"resets the connection",
       [](Socket& socket) { test::reset_for_the_read(socket); },
       test::os_text(test::os_code::connection_reset), end_of_stream},
      {"answers in plain HTTP",
       [](Socket& socket) { test::send_all(socket, "HTTP/1.1 400 Bad Request\r\n\r\n"); },
       "received corrupt message of type RecordHeader"},
      {"sends an alert",
       [](Socket& socket) { test::send_all(socket, bytes_of({21, 3, 3, 0, 2, 2, 40})); },
       "received fatal alert: HandshakeFailure"},
      {"sends an oversized record",
       [](Socket& socket) { test::send_all(socket, bytes_of({22, 3, 3, 0x48, 0x01}) + std::string(0x4801, '\0')); },
       "peer sent excess record size"},
      {"selects a suite it was not offered",
       [](Socket& socket) { test::send_all(socket, server_hello(0x0303, 0x009C)); },
       "peer misbehaved: SelectedUnofferedCipherSuite"},
      {"selects TLS 1.1",
       [](Socket& socket) { test::send_all(socket, server_hello(0x0302, 0xC02F)); },
       "peer is incompatible: UnsupportedProtocolVersion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and client both live inside the attempt, so each call builds and tears down its own
    // pair.
    const auto attempt = [&] {
      RawServer server([&](Socket& socket) {
        test::receive_some(socket);  // the ClientHello
        c.script(socket);
      });
      Client client = connect_to(server.port(), "localhost", settings_);
      return handshake_cause(client);
    };
    EXPECT_EQ(test::outcome_of(attempt, c.lost_reset), c.cause);
  }
}

// Reads one whole record, its header included; short at the end of the stream.
std::string receive_record(Socket& socket) {
  std::string bytes;
  const auto fill = [&](std::size_t size) {
    // Reads until `size` bytes are held, asking each time for only the missing count; an empty
    // receive means the stream ended and the record stays short.
    while (bytes.size() < size) {
      const std::string more = test::receive_some(socket, size - bytes.size());
      if (more.empty()) return false;
      bytes += more;
    }
    return true;
  };
  // Bytes 3 and 4 of the header are the big-endian payload length: 16 03 03 01 00 makes fill wait
  // for 5 + 256 = 261 bytes. Fewer than 5 bytes back means the client closed.
  if (fill(5)) {
    fill(5 + (static_cast<std::uint8_t>(bytes[3]) << 8 | static_cast<std::uint8_t>(bytes[4])));
  }
  return bytes;
}

// The messages of a TLS 1.2 server's first flight for ECDHE-ECDSA-AES128-GCM-SHA256,
// each well formed, for `identity` (a P-256 key) and the client's hello.
class Tls12Flight {
 public:
  Tls12Flight(const Identity& identity, std::string_view client_hello_record)
      : identity_(identity), client_random_(client_hello_record.substr(11, 32)) {}

  // With the empty renegotiation_info extension that answers the client's
  // signalling value.
  std::string hello(std::string_view random_tail = "") const {
    // FF 01 is the extension type, 00 01 its length, and the final 00 the empty inner value.
    return hello_message(0x0303, 0xC02B, server_random(random_tail), "\xFF\x01\x00\x01\x00"s);
  }
  std::string certificate() const {
    std::string chain = der(identity_.certificate.get());
    for (const test::CertPtr& intermediate : identity_.intermediates) {
      chain += der(intermediate.get());
    }
    return message(certificate_type, u24(chain.size()) + chain);
  }
  // An x25519 share signed with ecdsa_secp256r1_sha256.
  std::string key_exchange() const {
    // Curve type 3, group 0x001D, a one-byte length of 32, then a public value of 32 fixed 0x09
    // bytes, not a generated key.
    const std::string params =
        bytes_of({3}) + u16(0x001D) + bytes_of({32}) + std::string(32, '\x09');
    // Signs with the default server random, the one hello() sends with no tail, so the signature
    // matches only a hello built without a random tail.
    const std::string signed_bytes = client_random_ + server_random() + params;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(signed_bytes.data());
    // EVP_DigestSign is called twice: first with no output buffer to learn the maximum size, then
    // to sign; the resize keeps only the bytes written, since an ECDSA signature can be shorter
    // than that maximum.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                 identity_.key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &size, data, signed_bytes.size()), 1);
    std::string signature(size, '\0');
    EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                             &size, data, signed_bytes.size()), 1);
    signature.resize(size);
    // Parameters, the scheme 0x0403, then the two-byte signature length and the signature.
    return message(server_key_exchange_type,
                   params + u16(0x0403) + u16(signature.size()) + signature);
  }
  // Asks for an ECDSA certificate signed with ecdsa_secp256r1_sha256.
  static std::string certificate_request() {
    // A type list of length 1 holding type 64, a 2-byte signature scheme list holding 0x0403, then
    // an empty list of certificate authorities.
    return message(certificate_request_type, bytes_of({1, 64}) + u16(2) + u16(0x0403) + u16(0));
  }
  static std::string done() { return message(server_hello_done_type, ""); }

 private:
  // Returns one chain entry: the DER bytes prefixed with their own three-byte length;
  // certificate() then prefixes the joined chain with another.
  static std::string der(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate, &bytes);
    std::string encoded(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    // i2d_X509 allocated the buffer because bytes started null; it is freed once copied into
    // encoded.
    OPENSSL_free(bytes);
    return u24(encoded.size()) + encoded;
  }

  // A reference: a flight must not outlive the Identity it was built from, which here outlives
  // every server.
  const Identity& identity_;
  std::string client_random_;
};

TEST_F(TlsTest, WordsWhatABrokenTls12FlightHolds) {
  using Flight = Tls12Flight;
  // Places each message in its own handshake record.
  const auto records = [](std::initializer_list<std::string> messages) {
    std::string bytes;
    for (const std::string& each : messages) bytes += record(handshake, each);
    return bytes;
  };
  const struct Case {
    const char* name;
    std::function<std::string(const Flight&)> flight;
    std::string cause;
  } cases[] = {
      // Shows that the flight is sound: the client answers it and waits for
      // the server's Finished.
      {"a whole flight, then the end",
       [&](const Flight& f) {
         // The sound flight: the client answers it and then waits for Finished, so the end of
         // stream is what it reports.
         return records({f.hello(), f.certificate(), f.key_exchange(), Flight::done()});
       },
       "connection closed during the tls handshake"},
      {"TLS 1.2 hello marked as a downgrade from TLS 1.3",
       [&](const Flight& f) { return records({f.hello("DOWNGRD\x01"s)}); },
       "peer misbehaved: AttemptedDowngradeToTls12WhenTls13IsSupported"},
      {"TLS 1.2 hello marked as a downgrade to TLS 1.1 or below",
       [&](const Flight& f) { return records({f.hello("DOWNGRD\x00"s)}); },
       "peer misbehaved: AttemptedDowngradeToTls12WhenTls13IsSupported"},
      {"empty certificate list",
       [&](const Flight& f) {
         // A Certificate message whose list length is 0.
         return records({f.hello(), message(certificate_type, u24(0)), Flight::done()});
       },
       "peer sent no certificates"},
      {"ServerHelloDone in place of the ServerHello",
       [&](const Flight&) { return records({Flight::done()}); },
       "received unexpected handshake message: got ServerHelloDone when expecting ServerHello"},
      {"unknown message type in place of the ServerHello",
       [&](const Flight&) { return records({message(99, "abc")}); },
       "received unexpected handshake message: got Unknown(99) when expecting ServerHello"},
      // The messages after the refused one are already there, in the same record.
      {"no Certificate, one record",
       [&](const Flight& f) {
         // All three messages share one record; the client refuses at the ServerHelloDone even
         // though the Certificate follows in the same bytes.
         return record(handshake, f.hello() + Flight::done() + f.certificate());
       },
       "received unexpected handshake message: got ServerHelloDone when expecting Certificate"},
      {"no ServerKeyExchange, message header split across records",
       [&](const Flight& f) {
         // The first two of ServerHelloDone's four header bytes ride with the Certificate and the
         // rest open the next record; the client joins them before refusing the message by type.
         return records({f.hello(), f.certificate() + Flight::done().substr(0, 2),
                         Flight::done().substr(2)});
       },
       "received unexpected handshake message: got ServerHelloDone when expecting "
       "ServerKeyExchange"},
      {"second Certificate after the ServerKeyExchange",
       [&](const Flight& f) {
         return records({f.hello(), f.certificate(), f.key_exchange(), f.certificate()});
       },
       "received unexpected handshake message: got Certificate when expecting "
       "CertificateRequest or ServerHelloDone"},
      {"Certificate after the CertificateRequest",
       [&](const Flight& f) {
         // The CertificateRequest moves the client to expecting only ServerHelloDone, so a
         // Certificate after it gets a narrower text than the row before.
         return records({f.hello(), f.certificate(), f.key_exchange(),
                         Flight::certificate_request(), f.certificate()});
       },
       "received unexpected handshake message: got Certificate when expecting ServerHelloDone"},
      {"ChangeCipherSpec in place of the ServerHello",
       [&](const Flight&) { return record(change_cipher_spec, "\x01"); },
       "received unexpected message: got ChangeCipherSpec when expecting Handshake"},
      {"ChangeCipherSpec in place of the Certificate",
       [&](const Flight& f) {
         // A ChangeCipherSpec record with its single byte 1, sent right after a good hello.
         return records({f.hello()}) + record(change_cipher_spec, "\x01");
       },
       "received unexpected message: got ChangeCipherSpec when expecting Handshake"},
      {"application data in place of the ServerHello",
       [&](const Flight&) { return record(application_data, "hello"); },
       "received unexpected message: got ApplicationData when expecting Handshake"},
  };
  const Identity identity = ca_.issue(for_names({"localhost"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](Socket& socket) {
      // Built from the client's first record, so the key exchange signs this connection's client
      // random.
      const Flight flight(identity, receive_record(socket));
      test::send_all(socket, c.flight(flight));
      // Waits for the client's answer up to its Finished, so that closing
      // leaves nothing unread (which would reset the connection).
      for (bool changed = false;;) {
        const std::string answer = receive_record(socket);
        if (answer.size() < 5 || changed) break;
        changed = answer[0] == change_cipher_spec;
      }
    });
    Client client = connect_to(server.port(), "localhost", settings_);
    EXPECT_EQ(handshake_cause(client), c.cause);
  }
}

TEST_F(TlsTest, TheSocketTimeOutBoundsTheHandshake) {
  // Reads and discards until the client closes, never answering, so the client's handshake waits
  // on its read.
  RawServer silent([](Socket& socket) {
    while (!test::receive_some(socket).empty()) {
    }
  });
  // A 50 ms time-out; the cause must be the system's own receive time-out text.
  Client client = connect_to(silent.port(), "localhost", settings_, "127.0.0.1", 50);
  EXPECT_EQ(handshake_cause(client), test::os_text(test::os_code::receive_timed_out));
}

TEST_F(TlsTest, RefusesHostsThatAreNoServerName) {
  // None of these is a valid DNS name or IP literal, the empty string included.
  for (const std::string host : {"bad!host", "a..b", "-x.test", "1.2.3", "::zz", ""}) {
    SCOPED_TRACE(host);
    // Socket -1: the failure here must come from the host alone, before the socket is used.
    auto result = tls_connect(-1, host, settings_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, TlsConnectErrorKind::invalid_server_name);
    EXPECT_EQ(result.error().detail, "parsing '" + host + "'");
    EXPECT_EQ(result.error().cause, "invalid dns name");
  }
}

TEST_F(TlsTest, ReadsUntilTheClosingAlertOnly) {
  const Identity identity = ca_.issue(for_names({"localhost"}));
  const struct Case {
    const char* name;
    int version;
    std::function<void(TlsPeer&)> script;
    std::string read;
    std::string lost_reset = {};  // a resetting row's read when Wine lost the reset
  } cases[] = {
      {"closing alert, TLS 1.3", TLS1_3_VERSION, say_hello, "hello"},
      {"closing alert, TLS 1.2", TLS1_2_VERSION, say_hello, "hello"},
      {"no closing alert, TLS 1.3", TLS1_3_VERSION, [](TlsPeer& peer) { peer.write("hello"); },
       "hello | connection closed without a tls closing alert"},
      {"no closing alert, TLS 1.2", TLS1_2_VERSION, [](TlsPeer& peer) { peer.write("hello"); },
       "hello | connection closed without a tls closing alert"},
      {"reset", TLS1_3_VERSION, [](TlsPeer& peer) { peer.reset(); },
       " | " + test::os_text(test::os_code::connection_reset),
       " | connection closed without a tls closing alert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto attempt = [&]() -> std::string {
      // The server is pinned to the row's version, and its script runs once the handshake is done.
      TlsServer server({.identity = identity, .min_version = c.version, .max_version = c.version},
                       c.script);
      Client client = connect_to(server.port(), "localhost", settings_);
      const std::string cause = handshake_cause(client);
      // The prefix keeps a handshake failure from ever matching an expected read result.
      if (!cause.empty()) return "handshake failed: " + cause;
      return read_all(**client.stream);
    };
    EXPECT_EQ(test::outcome_of(attempt, c.lost_reset), c.read);
  }
}

TEST_F(TlsTest, AfterTheClosingAlertEveryReadGivesTheEnd) {
  // After "hello" and the closing alert, a further read on the same stream must keep giving 0, not
  // an error.
  TlsServer server({.identity = ca_.issue(for_names({"localhost"}))}, say_hello);
  Client client = connect_to(server.port(), "localhost", settings_);
  ASSERT_EQ(handshake_cause(client), "");
  EXPECT_EQ(read_all(**client.stream), "hello");
  std::uint8_t byte[1];
  auto again = (*client.stream)->read(byte);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

TEST_F(TlsTest, AReadWaitingPastTheTimeOutFailsAsATimeOut) {
  TlsServer server({.identity = ca_.issue(for_names({"localhost"}))},
                   [](TlsPeer& peer) { peer.read_some(); });
  Client client = connect_to(server.port(), "localhost", settings_);
  ASSERT_EQ(handshake_cause(client), "");
  // Only the read is timed: a slow handshake must not use up its time.
  client.socket->set_timeouts(50);
  std::uint8_t byte[1];
  auto read = (*client.stream)->read(byte);
  ASSERT_FALSE(read.ok());
  // The time-out is reported with the timed_out kind and the system's own text.
  EXPECT_EQ(read.error().kind, StreamErrorKind::timed_out);
  EXPECT_EQ(read.error().text, test::os_text(test::os_code::receive_timed_out));
}

TEST_F(TlsTest, WritesEveryByte) {
  // One MiB, far more than the 16384 plaintext bytes a TLS record can carry, so write_all must
  // span many records.
  std::string sent(1 << 20, '\0');
  // Each byte depends on its position, so a chunk that is lost, repeated or reordered changes the
  // echoed bytes.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  TlsServer server({.identity = ca_.issue(for_names({"localhost"}))}, [&](TlsPeer& peer) {
    // Echoes exactly the bytes received, then sends the closing alert, so the client's read_all
    // ends cleanly.
    peer.write(peer.read_exactly(sent.size()));
    peer.close_notify();
  });
  Client client = connect_to(server.port(), "localhost", settings_);
  ASSERT_EQ(handshake_cause(client), "");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data());
  ASSERT_TRUE((*client.stream)->write_all({bytes, sent.size()}).ok());
  // Compared with == inside EXPECT_TRUE, so a failure does not print both megabyte strings.
  EXPECT_TRUE(read_all(**client.stream) == sent);
}

TEST_F(TlsTest, ASecondConnectionResumesTheSession) {
  const Identity identity = ca_.issue(for_names({"localhost"}, {"127.0.0.1"}));
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    // Fresh settings for each version, so the session memory starts empty and the first visit is
    // always a full handshake.
    const TlsSettings settings(ca_.root_pem());
    TlsServer server({.identity = identity, .min_version = version, .max_version = version},
                     say_hello);
    for (const char* host : {"localhost", "localhost", "127.0.0.1", "127.0.0.1"}) {
      Client client = connect_to(server.port(), host, settings);
      ASSERT_EQ(handshake_cause(client), "");
      EXPECT_EQ(read_all(**client.stream), "hello");
    }
    // A session belongs to the name it was made with.
    EXPECT_EQ(server.resumptions(), (std::vector<bool>{false, true, false, true}));
  }
}

TEST_F(TlsTest, RemembersSessionsForThirtyTwoServers) {
  TlsServer server({.identity = ca_.issue(for_names({"*.quelby.test"}))}, say_hello);
  const auto host = [](int n) { return "s" + std::to_string(n) + ".quelby.test"; };
  const auto visit = [&](const std::string& name) {
    Client client = connect_to(server.port(), name, settings_);
    ASSERT_EQ(handshake_cause(client), "");
    EXPECT_EQ(read_all(**client.stream), "hello");
  };
  // 33 servers and room for 32: storing s33's session forgets s1's, the least recently met.
  for (int n = 1; n <= 33; ++n) visit(host(n));
  visit(host(1));   // forgotten: the least recently met of 33
  visit(host(33));  // still remembered
  visit(host(3));   // still remembered: only s2 made way for s1
  // 33 first visits plus the three revisits; none of the first 33 resumed.
  const std::vector<bool> resumed = server.resumptions();
  ASSERT_EQ(resumed.size(), 36u);
  EXPECT_EQ(std::count(resumed.begin(), resumed.begin() + 33, true), 0);
  EXPECT_EQ(std::vector<bool>(resumed.begin() + 33, resumed.end()),
            (std::vector<bool>{false, true, true}));
}

TEST(TlsSettingsTest, OneSettingsValuePerRootsText) {
  const TestCa first("first root");
  const TestCa second("second root");
  const std::string a = first.root_pem();
  const std::string b = second.root_pem();
  // Settings are kept per text contents: a separate copy of `a` gives back the very same object.
  EXPECT_EQ(&tls_settings(a), &tls_settings(std::string(a)));
  EXPECT_NE(&tls_settings(a), &tls_settings(b));
  EXPECT_EQ(tls_settings(a).root_count(), 1u);
}

TEST(TlsSettingsTest, TakesEveryBuiltInRoot) {
  // built_in_settings comes from release_settings.h.
  const std::string_view pem = built_in_settings().root_certificates_pem;
  std::size_t blocks = 0;
  // Counts certificate blocks by their begin markers, searching again from one past each hit.
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++blocks;
  }
  // More than 100 blocks, and root_count equal to the block count shows every built-in block
  // parsed.
  EXPECT_GT(blocks, 100u);
  EXPECT_EQ(tls_settings(pem).root_count(), blocks);
}

TEST(TlsSettingsTest, SkipsTextAndBrokenCertificates) {
  const TestCa first("first root");
  const TestCa second("second root");
  const std::string broken =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  // A comment line, a broken block and stray text sit between two good roots; only the two good
  // roots count.
  const TlsSettings settings("# a comment\n" + first.root_pem() + broken + "text\n" +
                             second.root_pem());
  EXPECT_EQ(settings.root_count(), 2u);
}

}  // namespace
}  // namespace quelby
