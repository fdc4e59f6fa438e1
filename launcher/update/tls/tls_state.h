#pragma once
// What the TLS files share: the OpenSSL objects behind `TlsSettings` and
// `TlsStream`, and the hooks OpenSSL calls during a handshake.

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/tls/tls_stream.h"

namespace quelby {

class TlsSettings::State {
 public:
  explicit State(std::string_view root_certificates_pem);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  SSL_CTX* context() const { return context_; }
  std::size_t root_count() const { return root_count_; }

  /// Keeps `session` (taking its reference) as the one to resume with
  /// `server`, forgetting the server least recently met beyond 32.
  void remember(const std::string& server, SSL_SESSION* session);
  /// A resumable session for `server` with a reference of its own, or null.
  SSL_SESSION* recall(const std::string& server);

 private:
  struct Remembered {
    std::string server;
    SSL_SESSION* session = nullptr;
    std::uint64_t last_use = 0;
  };

  SSL_CTX* context_ = nullptr;
  std::size_t root_count_ = 0;
  std::mutex sessions_lock_;
  std::vector<Remembered> sessions_;
  std::uint64_t uses_ = 0;
};

/// What the server sends during the handshake, read off its records as they
/// arrive and from the messages OpenSSL reports taking. OpenSSL refuses a
/// message out of order having read only its header, and says neither what
/// came nor what it awaited; this names what came, as far as it came in the
/// clear.
class HandshakeWatch {
 public:
  /// Bytes as they come from the socket.
  void received(std::span<const std::uint8_t> bytes);
  /// OpenSSL has taken the server's next whole handshake message, header
  /// included, on a connection that has (or has not yet) chosen TLS 1.3.
  void taken(std::span<const std::uint8_t> message, bool tls13);

  /// The content type of the record last begun, -1 before any.
  int last_record_type() const { return record_type_; }
  /// The type of the handshake message after those taken, -1 until its first
  /// byte has come. Past the start of encryption it means nothing.
  int next_message_type() const;
  /// Whether the message last taken is a Certificate with no certificates.
  bool took_empty_certificate() const { return empty_certificate_; }

 private:
  void received_handshake(std::span<const std::uint8_t> bytes);

  std::uint8_t record_header_[5] = {};
  std::size_t record_header_size_ = 0;
  std::size_t record_left_ = 0;
  int record_type_ = -1;

  // Handshake messages: the bytes of all handshake records, counted from the
  // first; where each message starts that has not been taken yet, and its type.
  std::uint8_t message_header_[4] = {};
  std::size_t message_header_size_ = 0;
  std::size_t message_left_ = 0;
  std::uint64_t handshake_bytes_ = 0;
  std::uint64_t taken_bytes_ = 0;
  struct Start {
    std::uint64_t at;
    int type;
  };
  std::deque<Start> starts_;
  bool empty_certificate_ = false;
};

/// One connection: its OpenSSL object and what its handshake found out.
class TlsStream::State {
 public:
  State() = default;
  ~State() { SSL_free(ssl); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  SSL* ssl = nullptr;
  Link* link = nullptr;  // owned by the SSL's BIO
  TlsSettings::State* settings = nullptr;
  std::string host;    // as the caller gave it, for the name-mismatch text
  std::string server;  // the key of the session memory
  std::int64_t verification_time = 0;

  // The certificate problem to report, the most basic one found.
  bool has_problem = false;
  int problem_rank = 0;
  int problem_depth = 0;
  int problem_code = 0;
  std::string problem_text;
};

/// OpenSSL's chain verification hook: verifies the chain and, when it is
/// refused, records the problem's text on the connection.
int verify_server_chain(X509_STORE_CTX* store, void* unused);

}  // namespace quelby
