#pragma once
// What the TLS files share: the OpenSSL objects behind `TlsSettings` and
// `TlsStream`, and the hooks OpenSSL calls during a handshake.

#include <openssl/ssl.h>

#include <cstdint>
#include <mutex>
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
