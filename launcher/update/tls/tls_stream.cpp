#include "launcher/update/tls/tls_stream.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "launcher/update/tls/server_name.h"
#include "launcher/update/tls/tls_state.h"
#include "launcher/update/tls/tls_texts.h"
#include "platform/socket.h"

namespace quelby {

// OpenSSL reads and writes the socket through the platform's calls, so that a
// peer that went away fails a write instead of raising a signal, and every
// failure keeps the system's own code, text and kind. During the handshake the
// link also watches what the server sends, to name a message out of order.
struct TlsStream::Link {
  Socket socket;  // borrowed: released, never closed, when the link goes
  std::optional<StreamError> error;
  bool ended = false;
  bool watching = true;
  HandshakeWatch watch;
};

namespace {

using Link = TlsStream::Link;

Link& link_of(BIO* bio) { return *static_cast<Link*>(BIO_get_data(bio)); }

int link_read(BIO* bio, char* data, int size) {
  Link& link = link_of(bio);
  BIO_clear_retry_flags(bio);
  auto got = link.socket.receive(
      {reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(size)});
  if (got.ok()) {
    link.ended = *got == 0;
    if (link.watching) link.watch.received({reinterpret_cast<std::uint8_t*>(data), *got});
    return static_cast<int>(*got);
  }
  const StreamErrorKind kind = got.error().kind;
  link.error = std::move(got).error();
  // The call may be made again: OpenSSL keeps its state for the next read.
  if (kind == StreamErrorKind::interrupted || kind == StreamErrorKind::timed_out) {
    BIO_set_retry_read(bio);
  }
  return -1;
}

int link_write(BIO* bio, const char* data, int size) {
  Link& link = link_of(bio);
  BIO_clear_retry_flags(bio);
  auto sent = link.socket.send_all(
      {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)});
  if (sent.ok()) return size;
  link.error = std::move(sent).error();
  return -1;
}

long link_control(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;
  if (command == BIO_CTRL_EOF) return link_of(bio).ended ? 1 : 0;
  return 0;
}

int link_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int link_destroy(BIO* bio) {
  auto* link = static_cast<Link*>(BIO_get_data(bio));
  if (link != nullptr) {
    link->socket.release();
    delete link;
  }
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* link_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket link");
    if (made == nullptr) return made;
    BIO_meth_set_read(made, link_read);
    BIO_meth_set_write(made, link_write);
    BIO_meth_set_ctrl(made, link_control);
    BIO_meth_set_create(made, link_create);
    BIO_meth_set_destroy(made, link_destroy);
    return made;
  }();
  return method;
}

// A BIO over `native_socket` that owns the returned link.
BIO* open_link(std::intptr_t native_socket, Link*& link) {
  BIO_METHOD* method = link_method();
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio == nullptr) return nullptr;
  link = new Link{Socket(native_socket), std::nullopt, false, true, HandshakeWatch()};
  BIO_set_data(bio, link);
  return bio;
}

// OpenSSL reports each handshake message it takes from the server, whole.
void on_message(int write_p, int version, int content_type, const void* bytes, std::size_t size,
                SSL*, void* arg) {
  Link& link = *static_cast<Link*>(arg);
  if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || !link.watching) return;
  link.watch.taken({static_cast<const std::uint8_t*>(bytes), size}, version == TLS1_3_VERSION);
}

bool looks_like_ip(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool is_ip_address(std::string_view host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(std::string(host).c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

// The first error OpenSSL queued for the failure, preferring its TLS layer's.
unsigned long queued_error() {
  unsigned long first = 0;
  const char* file = nullptr;
  int line = 0;
  for (unsigned long code; (code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0;) {
    if (first == 0 || (ERR_GET_LIB(first) != ERR_LIB_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL)) {
      first = code;
    }
  }
  return first;
}

// The text for a handshake that OpenSSL stopped with `reason`, where what the
// server sent says more than the reason does; nothing where it does not.
std::optional<std::string> watched_failure(const TlsStream::State& connection, int reason) {
  const HandshakeWatch& watch = connection.link->watch;
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(connection.ssl);
  if (state == TLS_ST_CR_CERT && watch.took_empty_certificate()) {
    return std::string(tls::no_certificates);
  }
  if (reason != SSL_R_UNEXPECTED_MESSAGE && reason != SSL_R_UNEXPECTED_RECORD) return std::nullopt;
  const std::vector<int> awaited =
      tls::awaited_messages(state, SSL_version(connection.ssl) == TLS1_3_VERSION,
                            SSL_session_reused(connection.ssl) == 1);
  const int record = watch.last_record_type();
  if (awaited.empty() || record < 0) return std::nullopt;
  if (record != SSL3_RT_HANDSHAKE) return tls::unexpected_record_text(record, SSL3_RT_HANDSHAKE);
  const int got = watch.next_message_type();
  // A message of an awaited type was refused for what it holds, not for its place.
  if (got < 0 || std::find(awaited.begin(), awaited.end(), got) != awaited.end()) {
    return std::nullopt;
  }
  return tls::unexpected_handshake_text(got, awaited);
}

// Words a failed OpenSSL call on `connection`; `socket` is the error of the
// socket call it made, if one failed. This is the one place OpenSSL results
// become texts.
StreamError describe_failure(const TlsStream::State& connection, int result,
                             const std::optional<StreamError>& socket, bool in_handshake) {
  const std::string_view ended = in_handshake ? tls::ended_in_handshake : tls::ended_without_alert;
  // Once connected, a reset and an end without the closing alert both mean the
  // connection is gone, so a request on a kept connection may go once more over
  // a new one; a handshake that ends that way is just a failed handshake.
  const StreamErrorKind lost =
      in_handshake ? StreamErrorKind::other : StreamErrorKind::connection_lost;
  const int reason = SSL_get_error(connection.ssl, result);
  const unsigned long queued = queued_error();
  switch (reason) {
    case SSL_ERROR_ZERO_RETURN:
      return {StreamErrorKind::other, "received fatal alert: " + tls::alert_name(0)};
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_SYSCALL:
      if (socket) {
        const bool was_lost = socket->kind == StreamErrorKind::connection_lost;
        return {was_lost ? lost : socket->kind, socket->text};
      }
      if (queued == 0) return {lost, std::string(ended)};
      break;
    default:
      break;
  }
  if (ERR_GET_LIB(queued) == ERR_LIB_SSL) {
    if (ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED && connection.has_problem) {
      return {StreamErrorKind::other, "invalid peer certificate: " + connection.problem_text};
    }
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return {lost, std::string(ended)};
    }
    if (in_handshake) {
      if (auto text = watched_failure(connection, ERR_GET_REASON(queued))) {
        return {StreamErrorKind::other, std::move(*text)};
      }
    }
  }
  if (ERR_GET_LIB(queued) == ERR_LIB_SYS) {
    return {StreamErrorKind::other, system_error(ERR_GET_REASON(queued)).text};
  }
  return {StreamErrorKind::other, tls::library_error_text(queued)};
}

TlsConnectError handshake_failure(std::string cause) {
  return {TlsConnectErrorKind::handshake_failed, std::string(tls::init_failed), std::move(cause)};
}

// Names the server: SNI and the name check for a DNS name, the address check
// for an IP address.
bool name_server(TlsStream::State& connection, std::string_view host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(connection.ssl);
  if (looks_like_ip(host)) {
    connection.server = std::string(host);
    return X509_VERIFY_PARAM_set1_ip_asc(param, connection.server.c_str()) == 1;
  }
  std::string name(host);
  if (name.back() == '.') name.pop_back();
  connection.server = name;
  return SSL_set_tlsext_host_name(connection.ssl, name.c_str()) == 1 &&
         SSL_set1_host(connection.ssl, name.c_str()) == 1;
}

}  // namespace

Result<std::unique_ptr<TlsStream>, TlsConnectError> tls_connect(std::intptr_t native_socket,
                                                                std::string_view host,
                                                                const TlsSettings& settings) {
  const bool acceptable = looks_like_ip(host) ? is_ip_address(host) : tls::is_dns_name(host);
  if (!acceptable) {
    return fail(TlsConnectError{TlsConnectErrorKind::invalid_server_name,
                                "parsing '" + std::string(host) + "'",
                                std::string(tls::invalid_dns_name)});
  }
  ERR_clear_error();
  auto connection = std::make_unique<TlsStream::State>();
  connection->settings = &settings.state();
  connection->host = std::string(host);
  SSL_CTX* context = settings.state().context();
  connection->ssl = context == nullptr ? nullptr : SSL_new(context);
  BIO* socket = connection->ssl == nullptr ? nullptr : open_link(native_socket, connection->link);
  if (socket == nullptr) return fail(handshake_failure(tls::library_error_text(queued_error())));
  SSL_set_bio(connection->ssl, socket, socket);
  SSL_set_app_data(connection->ssl, connection.get());
  SSL_set_msg_callback(connection->ssl, on_message);
  SSL_set_msg_callback_arg(connection->ssl, connection->link);
  if (!name_server(*connection, host)) {
    return fail(handshake_failure(tls::library_error_text(queued_error())));
  }

  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return fail(handshake_failure(std::string(tls::clock_failed)));
  connection->verification_time = now;
  X509_VERIFY_PARAM_set_time(SSL_get0_param(connection->ssl), now);

  if (SSL_SESSION* session = connection->settings->recall(connection->server)) {
    SSL_set_session(connection->ssl, session);
    SSL_SESSION_free(session);
  }
  for (;;) {
    connection->link->error.reset();
    const int result = SSL_connect(connection->ssl);
    if (result == 1) break;
    StreamError failure = describe_failure(*connection, result, connection->link->error, true);
    if (failure.kind != StreamErrorKind::interrupted) {
      return fail(handshake_failure(std::move(failure.text)));
    }
  }
  SSL_set_msg_callback(connection->ssl, nullptr);
  connection->link->watching = false;
  return std::make_unique<TlsStream>(std::move(connection));
}

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsStream::~TlsStream() {
  // Closing without sending the closing alert; marking the connection as shut
  // down keeps OpenSSL from declaring its session unusable.
  SSL_set_shutdown(state_->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

Result<std::size_t, StreamError> TlsStream::read(std::span<std::uint8_t> buffer) {
  ERR_clear_error();
  state_->link->error.reset();
  std::size_t placed = 0;
  const int result = SSL_read_ex(state_->ssl, buffer.data(), buffer.size(), &placed);
  if (result == 1) return placed;
  if (SSL_get_error(state_->ssl, result) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
  return fail(describe_failure(*state_, result, state_->link->error, false));
}

Result<void, StreamError> TlsStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ERR_clear_error();
    state_->link->error.reset();
    std::size_t written = 0;
    const int result = SSL_write_ex(state_->ssl, bytes.data(), bytes.size(), &written);
    if (result == 1) {
      bytes = bytes.subspan(written);
      continue;
    }
    StreamError failure = describe_failure(*state_, result, state_->link->error, false);
    if (failure.kind != StreamErrorKind::interrupted) return fail(std::move(failure));
  }
  return {};
}

}  // namespace quelby
