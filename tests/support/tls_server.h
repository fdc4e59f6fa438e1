#pragma once
// Loopback servers for tests that need a real peer: a plain TCP server run by
// a script, and a TLS server (OpenSSL) with certificates made by a test CA.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/scripted_server.h"

namespace quelby::test {

using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

enum class KeyType { ec_p256, ec_p384, rsa2048, ed25519 };
enum class KeyPurpose { server_auth, client_auth_only, none };

/// What a test certificate says; times are seconds from now.
struct CertificateSpec {
  std::string common_name = "quelby test server";
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  std::int64_t valid_from = -3600;
  std::int64_t valid_until = 86400;
  KeyPurpose purpose = KeyPurpose::server_auth;
  bool is_ca = false;
  KeyType key_type = KeyType::ec_p256;
};

/// A key with its certificate, the intermediates that lead to the issuing
/// root, and the certificate's validity as seconds since 1970.
struct Identity {
  KeyPtr key;
  CertPtr certificate;
  std::vector<CertPtr> intermediates;
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
};

/// A certificate authority made at test time.
class TestCa {
 public:
  /// A self-signed root, valid from `valid_from` to `valid_until` seconds
  /// from now.
  explicit TestCa(std::string common_name = "quelby test root", std::int64_t valid_from = -86400,
                  std::int64_t valid_until = 10 * 86400);

  /// The root certificate as PEM text.
  std::string root_pem() const;
  /// A certificate issued by this CA (by its intermediate when it is one).
  Identity issue(const CertificateSpec& spec) const;
  /// A CA below this one, whose certificates carry it as an intermediate.
  TestCa intermediate(std::string common_name) const;

 private:
  explicit TestCa(Identity self) : self_(std::move(self)) {}
  Identity self_;
};

/// A TCP server on a loopback address that runs `script` for each accepted
/// connection in turn, on its own thread, with the connected socket.
class RawServer {
 public:
  using Script = std::function<void(Socket& socket)>;
  explicit RawServer(Script script, std::string address = "127.0.0.1");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  Script script_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::string address_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

/// How a TLS test server behaves in its handshake.
struct TlsServerOptions {
  Identity identity;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string tls12_ciphers;  // OpenSSL cipher list; empty keeps the default
  std::string tls13_ciphers;  // OpenSSL suite list; empty keeps the default
  int security_level = -1;    // -1 keeps the default
  std::optional<int> alert_after_hello;  // a fatal alert instead of a ServerHello
};

/// One accepted TLS connection, handed to the server's script.
class TlsPeer {
 public:
  TlsPeer(SSL* ssl, Socket& socket) : ssl_(ssl), socket_(socket) {}
  /// Up to `limit` bytes; empty at the end or on an error.
  std::string read_some(std::size_t limit = 65536);
  /// Reads until `count` bytes have arrived or the stream ends.
  std::string read_exactly(std::size_t count);
  void write(std::string_view bytes);
  /// Sends the closing alert.
  void close_notify();
  /// Closes the connection with a reset (reset_for_the_read).
  void reset();
  SSL* ssl() const { return ssl_; }

 private:
  SSL* ssl_;
  Socket& socket_;
};

/// A TLS server on loopback: handshakes each connection with `options`,
/// then runs `script` (when given) on it. It remembers every ClientHello
/// and whether each handshake resumed a session.
class TlsServer {
 public:
  using Script = std::function<void(TlsPeer&)>;
  explicit TlsServer(TlsServerOptions options, Script script = {},
                     std::string address = "127.0.0.1");
  ~TlsServer();

  std::uint16_t port() const { return server_->port(); }
  /// The ClientHello handshake messages received, oldest first.
  std::vector<std::vector<std::uint8_t>> client_hellos() const;
  /// For each completed handshake, whether it resumed a session.
  std::vector<bool> resumptions() const;

 private:
  void serve(Socket& socket);

  TlsServerOptions options_;
  Script script_;
  SSL_CTX* context_ = nullptr;
  mutable std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> hellos_;
  std::vector<bool> resumed_;
  std::unique_ptr<RawServer> server_;
};

/// TLS for the scripted loopback server: each accepted socket is handshaken
/// with `options` and plays its script over TLS. It remembers, for each
/// handshake that completed, whether it resumed a session.
class TlsChannels {
 public:
  /// Without `closing_alert`, a channel ends its connection without the
  /// TLS closing alert.
  explicit TlsChannels(const TlsServerOptions& options, bool closing_alert = true);
  ~TlsChannels();
  TlsChannels(const TlsChannels&) = delete;
  TlsChannels& operator=(const TlsChannels&) = delete;

  /// The factory to give `LoopbackServer`; it must not outlive this object.
  ChannelFactory factory();
  std::vector<bool> resumptions() const;

 private:
  TlsServerOptions options_;
  bool closing_alert_;
  SSL_CTX* context_ = nullptr;
  mutable std::mutex lock_;
  std::vector<bool> resumed_;
};

/// A connected client socket, closed when the object goes.
class ClientSocket {
 public:
  explicit ClientSocket(std::uint16_t port, const std::string& address = "127.0.0.1");
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  std::intptr_t native() const { return socket_.native_handle(); }
  /// Sets the receive and send time-outs.
  void set_timeouts(int milliseconds);

 private:
  Socket socket_;
};

/// The fields of a ClientHello handshake message that tests look at.
struct ClientHello {
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;  // types, in order
  std::vector<std::uint16_t> groups;
  std::vector<std::uint16_t> signature_schemes;
  std::vector<std::uint16_t> versions;
  std::optional<std::string> server_name;
};

/// Parses a ClientHello handshake message (its 4-byte header included);
/// throws on malformed input.
ClientHello parse_client_hello(const std::vector<std::uint8_t>& message);

/// What one receive on a raw socket gives, empty at the end or on an error;
/// for scripts.
std::string receive_some(Socket& socket, std::size_t limit = 65536);
void send_all(Socket& socket, std::string_view bytes);

}  // namespace quelby::test
