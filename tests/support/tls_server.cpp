#include "tests/support/tls_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "tests/support/reset_outcome.h"

namespace quelby::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

KeyPtr make_key(KeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::ec_p256: key = EVP_EC_gen("P-256"); break;
    case KeyType::ec_p384: key = EVP_EC_gen("P-384"); break;
    case KeyType::rsa2048: key = EVP_RSA_gen(2048); break;
    case KeyType::ed25519: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
  }
  check(key != nullptr, "key generation");
  return KeyPtr(key, EVP_PKEY_free);
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

std::string alt_names(const CertificateSpec& spec) {
  std::string text;
  for (const std::string& name : spec.dns_names) text += (text.empty() ? "" : ",") + ("DNS:" + name);
  for (const std::string& ip : spec.ip_addresses) text += (text.empty() ? "" : ",") + ("IP:" + ip);
  return text;
}

// Signs a certificate for `spec` with `issuer_key`; a null `issuer` makes it
// self-signed.
Identity make_certificate(const CertificateSpec& spec, X509* issuer, EVP_PKEY* issuer_key) {
  Identity made;
  made.key = make_key(spec.key_type);
  X509* certificate = X509_new();
  made.certificate = CertPtr(certificate, X509_free);
  X509_set_version(certificate, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  const std::int64_t now = std::time(nullptr);
  made.not_before = now + spec.valid_from;
  made.not_after = now + spec.valid_until;
  ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(made.not_before));
  ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(made.not_after));
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(certificate, made.key.get());
  X509* signer = issuer != nullptr ? issuer : certificate;
  add_extension(certificate, signer, NID_subject_key_identifier, "hash");
  add_extension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  if (spec.is_ca) {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (spec.purpose == KeyPurpose::server_auth) {
      add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
    } else if (spec.purpose == KeyPurpose::client_auth_only) {
      add_extension(certificate, signer, NID_ext_key_usage, "clientAuth,codeSigning");
    }
  }
  const std::string names = alt_names(spec);
  if (!names.empty()) add_extension(certificate, signer, NID_subject_alt_name, names);
  EVP_PKEY* signing_key = issuer_key != nullptr ? issuer_key : made.key.get();
  const bool edwards = EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519;
  check(X509_sign(certificate, signing_key, edwards ? nullptr : EVP_sha256()) > 0, "signing");
  return made;
}

// A client that went away must fail a write, not end the test process.
void ignore_broken_pipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace

TestCa::TestCa(std::string common_name, std::int64_t valid_from, std::int64_t valid_until) {
  CertificateSpec spec;
  spec.common_name = std::move(common_name);
  spec.is_ca = true;
  spec.valid_from = valid_from;
  spec.valid_until = valid_until;
  self_ = make_certificate(spec, nullptr, nullptr);
}

std::string TestCa::root_pem() const {
  X509* root = self_.intermediates.empty() ? self_.certificate.get()
                                           : self_.intermediates.back().get();
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, root);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return pem;
}

Identity TestCa::issue(const CertificateSpec& spec) const {
  Identity made = make_certificate(spec, self_.certificate.get(), self_.key.get());
  if (!self_.intermediates.empty()) {
    // This CA is itself an intermediate: its certificate and those above it,
    // less the root, go with the chain.
    made.intermediates.push_back(self_.certificate);
    made.intermediates.insert(made.intermediates.end(), self_.intermediates.begin(),
                              self_.intermediates.end() - 1);
  }
  return made;
}

TestCa TestCa::intermediate(std::string common_name) const {
  CertificateSpec spec;
  spec.common_name = std::move(common_name);
  spec.is_ca = true;
  spec.valid_from = -86400;
  spec.valid_until = 5 * 86400;
  TestCa below(make_certificate(spec, self_.certificate.get(), self_.key.get()));
  // Intermediates run nearest first, the root last.
  below.self_.intermediates.push_back(self_.certificate);
  below.self_.intermediates.insert(below.self_.intermediates.end(), self_.intermediates.begin(),
                                   self_.intermediates.end());
  return below;
}

RawServer::RawServer(Script script, std::string address)
    : script_(std::move(script)), address_(std::move(address)) {
  ignore_broken_pipes();
  auto listener = listen_loopback(address_.find(':') != std::string::npos);
  check(listener.ok(), "listen");
  listener_ = std::move(listener).value();
  port_ = listener_.local_port();
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  // Wakes the accept with a connection of our own.
  { ClientSocket wake(port_, address_); }
  thread_.join();
}

void RawServer::serve() {
  for (;;) {
    auto accepted = accept_connection(listener_);
    if (stopping_) return;
    if (!accepted.ok()) continue;
    Socket socket = std::move(accepted).value();
    // A stuck test fails instead of hanging.
    (void)socket.set_timeouts(std::chrono::milliseconds(10000));
    script_(socket);
  }
}

std::string TlsPeer::read_some(std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  if (SSL_read_ex(ssl_, bytes.data(), limit, &got) != 1) return {};
  bytes.resize(got);
  return bytes;
}

std::string TlsPeer::read_exactly(std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    const std::string more = read_some(count - bytes.size());
    if (more.empty()) break;
    bytes += more;
  }
  return bytes;
}

void TlsPeer::write(std::string_view bytes) {
  std::size_t written = 0;
  check(SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1, "server write");
}

void TlsPeer::close_notify() { SSL_shutdown(ssl_); }

void TlsPeer::reset() { reset_for_the_read(socket_); }

namespace {

void remember_hello(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*,
                    void* arg) {
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || len == 0 || bytes[0] != 1) return;
  static_cast<std::vector<std::uint8_t>*>(arg)->assign(bytes, bytes + len);
}

int refuse_hello(SSL* ssl, int* alert, void* arg) {
  *alert = *static_cast<int*>(arg);
  (void)ssl;
  return SSL_CLIENT_HELLO_ERROR;
}

// A server context for `options`, which must outlive it.
SSL_CTX* server_context(const TlsServerOptions& options) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "server context");
  if (options.security_level >= 0) SSL_CTX_set_security_level(context, options.security_level);
  SSL_CTX_set_min_proto_version(context, options.min_version);
  SSL_CTX_set_max_proto_version(context, options.max_version);
  if (!options.tls12_ciphers.empty()) {
    check(SSL_CTX_set_cipher_list(context, options.tls12_ciphers.c_str()) == 1, "ciphers");
  }
  if (!options.tls13_ciphers.empty()) {
    check(SSL_CTX_set_ciphersuites(context, options.tls13_ciphers.c_str()) == 1, "suites");
  }
  check(SSL_CTX_use_certificate(context, options.identity.certificate.get()) == 1, "cert");
  check(SSL_CTX_use_PrivateKey(context, options.identity.key.get()) == 1, "key");
  for (const CertPtr& intermediate : options.identity.intermediates) {
    SSL_CTX_add1_chain_cert(context, intermediate.get());
  }
  if (options.alert_after_hello) {
    SSL_CTX_set_client_hello_cb(context, refuse_hello,
                                const_cast<int*>(&*options.alert_after_hello));
  }
  return context;
}

// The scripted server's channel over TLS.
class TlsChannel : public ServerChannel {
 public:
  TlsChannel(SSL* ssl, Socket socket, bool closing_alert)
      : ssl_(ssl), socket_(std::move(socket)), closing_alert_(closing_alert) {}
  ~TlsChannel() override { SSL_free(ssl_); }

  std::size_t receive(std::span<std::uint8_t> buffer) override {
    std::size_t got = 0;
    return SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) == 1 ? got : 0;
  }
  bool send(std::span<const std::uint8_t> bytes) override {
    std::size_t written = 0;
    return bytes.empty() || SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1;
  }
  void close() override {
    if (closing_alert_) SSL_shutdown(ssl_);
    socket_.shutdown_both();
  }
  void reset() override { reset_for_the_read(socket_); }
  void interrupt() override { socket_.shutdown_both(); }

 private:
  SSL* ssl_;
  Socket socket_;
  bool closing_alert_;
};

}  // namespace

TlsChannels::TlsChannels(const TlsServerOptions& options, bool closing_alert)
    : options_(options), closing_alert_(closing_alert), context_(server_context(options_)) {
  ignore_broken_pipes();
}

TlsChannels::~TlsChannels() { SSL_CTX_free(context_); }

ChannelFactory TlsChannels::factory() {
  return [this](Socket socket) -> std::unique_ptr<ServerChannel> {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ERR_clear_error();
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      resumed_.push_back(SSL_session_reused(ssl) == 1);
    }
    return std::make_unique<TlsChannel>(ssl, std::move(socket), closing_alert_);
  };
}

std::vector<bool> TlsChannels::resumptions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return resumed_;
}

TlsServer::TlsServer(TlsServerOptions options, Script script, std::string address)
    : options_(std::move(options)), script_(std::move(script)) {
  context_ = server_context(options_);
  server_ = std::make_unique<RawServer>([this](Socket& socket) { serve(socket); },
                                             std::move(address));
}

TlsServer::~TlsServer() {
  server_.reset();
  SSL_CTX_free(context_);
}

void TlsServer::serve(Socket& socket) {
  SSL* ssl = SSL_new(context_);
  std::vector<std::uint8_t> hello;
  SSL_set_msg_callback(ssl, remember_hello);
  SSL_set_msg_callback_arg(ssl, &hello);
  SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
  const bool accepted = SSL_accept(ssl) == 1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!hello.empty()) hellos_.push_back(hello);
    if (accepted) resumed_.push_back(SSL_session_reused(ssl) == 1);
  }
  if (accepted && script_) {
    TlsPeer peer(ssl, socket);
    script_(peer);
  }
  SSL_free(ssl);
  ERR_clear_error();
}

std::vector<std::vector<std::uint8_t>> TlsServer::client_hellos() const {
  std::lock_guard<std::mutex> hold(lock_);
  return hellos_;
}

std::vector<bool> TlsServer::resumptions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return resumed_;
}

ClientSocket::ClientSocket(std::uint16_t port, const std::string& address) {
  auto addresses = resolve_host(address, port);
  check(addresses.ok() && !addresses->empty(), "client address");
  auto connected = connect_socket(addresses->front(), std::chrono::milliseconds(10000));
  check(connected.ok(), "connect");
  socket_ = std::move(connected).value();
}

void ClientSocket::set_timeouts(int milliseconds) {
  check(socket_.set_timeouts(std::chrono::milliseconds(milliseconds)).ok(), "time-outs");
}

std::string receive_some(Socket& socket, std::size_t limit) {
  std::string bytes(limit, '\0');
  auto got = socket.receive({reinterpret_cast<std::uint8_t*>(bytes.data()), limit});
  bytes.resize(got.ok() ? *got : 0);
  return bytes;
}

void send_all(Socket& socket, std::string_view bytes) {
  (void)socket.send_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

namespace {

class Reader {
 public:
  explicit Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t number(int bytes) {
    check(position_ + bytes <= size_, "ClientHello too short");
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | data_[position_++];
    return value;
  }
  Reader part(std::size_t length) {
    check(position_ + length <= size_, "ClientHello too short");
    Reader inner(data_ + position_, length);
    position_ += length;
    return inner;
  }
  std::vector<std::uint16_t> list16() {
    std::vector<std::uint16_t> values;
    while (!done()) values.push_back(static_cast<std::uint16_t>(number(2)));
    return values;
  }
  std::string text() { return std::string(reinterpret_cast<const char*>(data_ + position_), size_ - position_); }
  bool done() const { return position_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

ClientHello parse_client_hello(const std::vector<std::uint8_t>& message) {
  ClientHello hello;
  Reader whole(message.data(), message.size());
  check(whole.number(1) == 1, "not a ClientHello");
  Reader body = whole.part(whole.number(3));
  body.number(2);
  body.part(32);
  body.part(body.number(1));
  hello.cipher_suites = body.part(body.number(2)).list16();
  body.part(body.number(1));
  Reader extensions = body.part(body.number(2));
  while (!extensions.done()) {
    const auto type = static_cast<std::uint16_t>(extensions.number(2));
    Reader data = extensions.part(extensions.number(2));
    hello.extensions.push_back(type);
    if (type == 0) {
      Reader names = data.part(data.number(2));
      names.number(1);
      hello.server_name = names.part(names.number(2)).text();
    } else if (type == 10) {
      hello.groups = data.part(data.number(2)).list16();
    } else if (type == 13) {
      hello.signature_schemes = data.part(data.number(2)).list16();
    } else if (type == 43) {
      hello.versions = data.part(data.number(1)).list16();
    }
  }
  return hello;
}

}  // namespace quelby::test
