#pragma once
// The TLS client of the release client: fixed protocol settings, the built-in
// root certificates, session memory, and a byte stream over a connected socket.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/stream_error.h"

namespace quelby {

/// Versions, cipher suites, groups and signature schemes, the trusted roots and
/// the memory of resumable sessions (at most 32 servers), shared by every
/// connection made with it.
class TlsSettings {
 public:
  /// Settings that trust only the certificates of `root_certificates_pem`;
  /// text between certificates is ignored, and so is a certificate that does
  /// not parse.
  explicit TlsSettings(std::string_view root_certificates_pem);
  ~TlsSettings();
  TlsSettings(const TlsSettings&) = delete;
  TlsSettings& operator=(const TlsSettings&) = delete;

  /// The number of root certificates taken from the text.
  std::size_t root_count() const;

  class State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

/// The settings for `root_certificates_pem`, built on first use and kept until
/// the process ends; the same roots text always gives the same settings.
/// Cannot fail.
const TlsSettings& tls_settings(std::string_view root_certificates_pem);

/// How the connection step reports a failed `tls_connect`.
enum class TlsConnectErrorKind {
  invalid_server_name,  // reported as "Dns Failed"
  handshake_failed,     // reported as "Connection Failed"
};

/// A failed `tls_connect`: the request's kind, its detail and its cause text.
struct TlsConnectError {
  TlsConnectErrorKind kind = TlsConnectErrorKind::handshake_failed;
  std::string detail;  // "parsing '<host>'" or "tls connection init failed"
  std::string cause;   // "invalid dns name", the TLS text, or the system's error text
};

/// An established TLS connection over a socket it borrows: destroy the stream
/// before closing the socket. Destroying it sends nothing.
class TlsStream {
 public:
  class State;
  struct Link;
  explicit TlsStream(std::unique_ptr<State> state);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  /// The number of bytes placed in `buffer` (at least 1 when it is not
  /// empty), 0 once the server's closing alert has arrived, or the error; an
  /// end of the connection without that alert is an error. An interrupted
  /// read may be repeated.
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer);

  /// Success once every byte is written, or the error.
  Result<void, StreamError> write_all(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<State> state_;
};

/// Runs the handshake with the server `host` (a DNS name, an IPv4 address or
/// an IPv6 address without brackets) over the connected, blocking
/// `native_socket`, whose time-outs bound every wait. Fails with
/// `invalid_server_name` for a host that cannot be a server name, else with
/// `handshake_failed`.
Result<std::unique_ptr<TlsStream>, TlsConnectError> tls_connect(std::intptr_t native_socket,
                                                                std::string_view host,
                                                                const TlsSettings& settings);

}  // namespace quelby
