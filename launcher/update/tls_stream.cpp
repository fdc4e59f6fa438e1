#include "launcher/update/tls_stream.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "launcher/update/tls_state.h"
#include "launcher/update/tls_texts.h"
#include "platform/system_error.h"

namespace quelby {
namespace {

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

// Words a failed OpenSSL call on `connection`; `system` is the OS error left
// right after the call. This is the one place OpenSSL results become texts.
TlsIoError describe_failure(const TlsStream::State& connection, int result,
                            const SystemError& system, bool in_handshake) {
  const std::string_view ended = in_handshake ? tls::ended_in_handshake : tls::ended_without_alert;
  const int reason = SSL_get_error(connection.ssl, result);
  const unsigned long queued = queued_error();
  switch (reason) {
    case SSL_ERROR_ZERO_RETURN:
      return {TlsIoErrorKind::other, "received fatal alert: " + tls::alert_name(0)};
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: {
      // On a blocking socket only a time-out or a signal gets here.
      const TlsIoErrorKind kind = tls::system_error_kind(system.code);
      return {kind == TlsIoErrorKind::other ? TlsIoErrorKind::timed_out : kind, system.text};
    }
    case SSL_ERROR_SYSCALL:
      if (queued == 0 && system.code != 0) return {tls::system_error_kind(system.code), system.text};
      if (queued == 0) return {TlsIoErrorKind::other, std::string(ended)};
      break;
    default:
      break;
  }
  if (ERR_GET_LIB(queued) == ERR_LIB_SSL) {
    if (ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED && connection.has_problem) {
      return {TlsIoErrorKind::other, "invalid peer certificate: " + connection.problem_text};
    }
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return {TlsIoErrorKind::other, std::string(ended)};
    }
  }
  if (ERR_GET_LIB(queued) == ERR_LIB_SYS) {
    const SystemError queued_system = system_error(ERR_GET_REASON(queued));
    return {tls::system_error_kind(queued_system.code), queued_system.text};
  }
  return {TlsIoErrorKind::other, tls::library_error_text(queued)};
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
  BIO* socket = connection->ssl == nullptr
                    ? nullptr
                    : BIO_new_socket(static_cast<int>(native_socket), BIO_NOCLOSE);
  if (socket == nullptr) return fail(handshake_failure(tls::library_error_text(queued_error())));
  SSL_set_bio(connection->ssl, socket, socket);
  SSL_set_app_data(connection->ssl, connection.get());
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
    const int result = SSL_connect(connection->ssl);
    if (result == 1) break;
    const SystemError system = last_system_error();
    TlsIoError failure = describe_failure(*connection, result, system, true);
    if (failure.kind != TlsIoErrorKind::interrupted) {
      return fail(handshake_failure(std::move(failure.text)));
    }
  }
  return std::make_unique<TlsStream>(std::move(connection));
}

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsStream::~TlsStream() {
  // Closing without sending the closing alert; marking the connection as shut
  // down keeps OpenSSL from declaring its session unusable.
  SSL_set_shutdown(state_->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

Result<std::size_t, TlsIoError> TlsStream::read(std::span<std::uint8_t> buffer) {
  ERR_clear_error();
  std::size_t placed = 0;
  const int result = SSL_read_ex(state_->ssl, buffer.data(), buffer.size(), &placed);
  if (result == 1) return placed;
  const SystemError system = last_system_error();
  if (SSL_get_error(state_->ssl, result) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
  return fail(describe_failure(*state_, result, system, false));
}

Result<void, TlsIoError> TlsStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(state_->ssl, bytes.data(), bytes.size(), &written);
    if (result == 1) {
      bytes = bytes.subspan(written);
      continue;
    }
    const SystemError system = last_system_error();
    TlsIoError failure = describe_failure(*state_, result, system, false);
    if (failure.kind != TlsIoErrorKind::interrupted) return fail(std::move(failure));
  }
  return {};
}

}  // namespace quelby
