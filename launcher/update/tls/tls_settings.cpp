#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>

#include "launcher/update/tls/tls_state.h"

namespace quelby {
namespace {

constexpr std::size_t max_remembered_servers = 32;

constexpr const char* tls13_suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// OpenSSL appends the renegotiation signalling value itself on a first
// handshake, and this client never renegotiates.
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
constexpr const char* signature_schemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* connection = static_cast<TlsStream::State*>(SSL_get_app_data(ssl));
  if (connection == nullptr) return 0;
  connection->settings->remember(connection->server, session);
  return 1;  // the memory now holds the reference
}

std::size_t add_roots(X509_STORE* store, std::string_view pem) {
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (text == nullptr) return 0;
  std::size_t count = 0;
  for (;;) {
    const long left = BIO_pending(text);
    X509* root = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    if (root != nullptr) {
      if (X509_STORE_add_cert(store, root) == 1) ++count;
      X509_free(root);
      continue;
    }
    // A block that does not parse is skipped; stop when nothing was consumed.
    if (BIO_pending(text) == 0 || BIO_pending(text) == left) break;
  }
  ERR_clear_error();
  BIO_free(text);
  return count;
}

}  // namespace

TlsSettings::State::State(std::string_view root_certificates_pem) {
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) return;
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context_, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(context_, tls13_suites);
  SSL_CTX_set_cipher_list(context_, tls12_suites);
  SSL_CTX_set1_groups_list(context_, groups);
  SSL_CTX_set1_sigalgs_list(context_, signature_schemes);
  SSL_CTX_set_options(context_, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);

  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context_, verify_server_chain, nullptr);
  // Names come from the subject alternative names only, wildcards only as a
  // whole left-most label.
  X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(context_),
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  root_count_ = add_roots(SSL_CTX_get_cert_store(context_), root_certificates_pem);

  // Sessions live in the memory below only; OpenSSL's own client cache is
  // never searched by OpenSSL anyway.
  SSL_CTX_set_session_cache_mode(context_,
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context_, on_new_session);
}

TlsSettings::State::~State() {
  for (Remembered& entry : sessions_) SSL_SESSION_free(entry.session);
  SSL_CTX_free(context_);
}

void TlsSettings::State::remember(const std::string& server, SSL_SESSION* session) {
  std::lock_guard<std::mutex> hold(sessions_lock_);
  auto same = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const Remembered& entry) { return entry.server == server; });
  if (same == sessions_.end() && sessions_.size() == max_remembered_servers) {
    same = std::min_element(sessions_.begin(), sessions_.end(),
                            [](const Remembered& a, const Remembered& b) {
                              return a.last_use < b.last_use;
                            });
    same->server = server;
  }
  if (same == sessions_.end()) {
    sessions_.push_back({server, session, ++uses_});
    return;
  }
  SSL_SESSION_free(same->session);
  same->session = session;
  same->last_use = ++uses_;
}

SSL_SESSION* TlsSettings::State::recall(const std::string& server) {
  std::lock_guard<std::mutex> hold(sessions_lock_);
  for (auto entry = sessions_.begin(); entry != sessions_.end(); ++entry) {
    if (entry->server != server) continue;
    if (SSL_SESSION_is_resumable(entry->session) != 1) {
      SSL_SESSION_free(entry->session);
      sessions_.erase(entry);
      return nullptr;
    }
    entry->last_use = ++uses_;
    SSL_SESSION_up_ref(entry->session);
    return entry->session;
  }
  return nullptr;
}

TlsSettings::TlsSettings(std::string_view root_certificates_pem)
    : state_(std::make_unique<State>(root_certificates_pem)) {}

TlsSettings::~TlsSettings() = default;

std::size_t TlsSettings::root_count() const { return state_->root_count(); }

const TlsSettings& tls_settings(std::string_view root_certificates_pem) {
  static std::mutex lock;
  // Never freed: OpenSSL's own clean-up at exit may run before static
  // destructors would.
  static auto* kept = new std::map<std::string, std::unique_ptr<TlsSettings>, std::less<>>();
  std::lock_guard<std::mutex> hold(lock);
  auto found = kept->find(root_certificates_pem);
  if (found == kept->end()) {
    found = kept->emplace(std::string(root_certificates_pem),
                          std::make_unique<TlsSettings>(root_certificates_pem))
                .first;
  }
  return *found->second;
}

}  // namespace quelby
