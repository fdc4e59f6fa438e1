#pragma once
// The TLS client's failure texts, and the OpenSSL results they stand for.
// Every text the TLS layer gives is made here.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/tls/tls_stream.h"

namespace quelby::tls {

/// The text after "tls connection init failed" (or of a failed read) for an
/// OpenSSL error code from its error queue; OpenSSL's own wording when the code
/// stands for none of the known cases.
std::string library_error_text(unsigned long openssl_error);

/// The alert's name, as in "received fatal alert: HandshakeFailure".
std::string alert_name(int description);

/// The name of a record content type ("ChangeCipherSpec") and of a handshake
/// message type ("ServerHelloDone"); "Unknown(<number>)" for others.
std::string content_type_name(int type);
std::string handshake_type_name(int type);

/// The handshake messages the client waits for from the server in `state`;
/// empty where they are not known here: past a TLS 1.3 ServerHello, past a
/// resuming one, and outside the server's first TLS 1.2 flight.
std::vector<int> awaited_messages(OSSL_HANDSHAKE_STATE state, bool tls13, bool resumed);

/// "received unexpected handshake message: got <got> when expecting <awaited>",
/// the awaited types joined by ", " and " or ".
std::string unexpected_handshake_text(int got, const std::vector<int>& awaited);
/// "received unexpected message: got <got> when expecting <awaited>" for
/// record content types.
std::string unexpected_record_text(int got, int awaited);

/// Texts after "invalid peer certificate: ". Times are seconds since 1970.
std::string expired_text(std::int64_t now, std::int64_t not_after);
std::string not_yet_valid_text(std::int64_t now, std::int64_t not_before);
std::string name_mismatch_text(std::string_view host, const std::vector<std::string>& names);
std::string usage_text(std::string_view purpose, const std::vector<std::string>& allowed);
/// The problem's name for any other certificate verification result.
std::string verify_problem_name(int verify_result);

inline constexpr std::string_view invalid_dns_name = "invalid dns name";
inline constexpr std::string_view init_failed = "tls connection init failed";
inline constexpr std::string_view ended_in_handshake = "connection closed during the tls handshake";
inline constexpr std::string_view ended_without_alert = "connection closed without a tls closing alert";
inline constexpr std::string_view random_failed = "failed to get random bytes";
inline constexpr std::string_view clock_failed = "failed to get current time";
inline constexpr std::string_view no_certificates = "peer sent no certificates";

}  // namespace quelby::tls
