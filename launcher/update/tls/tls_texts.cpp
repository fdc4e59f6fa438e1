/*
 * Turns OpenSSL error codes, TLS alert numbers, record and handshake type numbers and certificate
 * verification results into the fixed English failure texts the TLS client reports. Constant
 * tables pair each number with a name. name_of scans one table and falls back to "Unknown(<n>)"
 * when no entry matches. library_error_text splits a queued OpenSSL error into library and reason,
 * then tries received alerts, the reasons table and finally OpenSSL's own wording.
 * awaited_messages supplies the expected TLS 1.2 server messages that unexpected_handshake_text
 * names after "when expecting". Nothing here holds mutable state.
 */
#include "launcher/update/tls/tls_texts.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <span>
#include <utility>

namespace quelby::tls {
namespace {

// A number and its display name; several codes may share one name, and lookups return the name of
// the first entry whose code matches.
struct Named {
  int code;
  std::string_view name;
};

// Indexed by the one-byte alert description, with gaps: a description such as 23 has no row and
// reads "Unknown(23)".
constexpr Named alerts[] = {
    {0, "CloseNotify"},
    {10, "UnexpectedMessage"},
    {20, "BadRecordMac"},
    {21, "DecryptionFailed"},
    {22, "RecordOverflow"},
    {30, "DecompressionFailure"},
    {40, "HandshakeFailure"},
    {41, "NoCertificate"},
    {42, "BadCertificate"},
    {43, "UnsupportedCertificate"},
    {44, "CertificateRevoked"},
    {45, "CertificateExpired"},
    {46, "CertificateUnknown"},
    {47, "IllegalParameter"},
    {48, "UnknownCA"},
    {49, "AccessDenied"},
    {50, "DecodeError"},
    {51, "DecryptError"},
    {60, "ExportRestriction"},
    {70, "ProtocolVersion"},
    {71, "InsufficientSecurity"},
    {80, "InternalError"},
    {86, "InappropriateFallback"},
    {90, "UserCanceled"},
    {100, "NoRenegotiation"},
    {109, "MissingExtension"},
    {110, "UnsupportedExtension"},
    {111, "CertificateUnobtainable"},
    {112, "UnrecognisedName"},
    {113, "BadCertificateStatusResponse"},
    {114, "BadCertificateHashValue"},
    {115, "UnknownPSKIdentity"},
    {116, "CertificateRequired"},
    {120, "NoApplicationProtocol"},
};

// Record content types from the record header, named in unexpected_record_text.
constexpr Named content_types[] = {
    {20, "ChangeCipherSpec"}, {21, "Alert"}, {22, "Handshake"}, {23, "ApplicationData"},
    {24, "Heartbeat"},
};

// Handshake message types, used both for the message that arrived and for the awaited ones.
constexpr Named handshake_types[] = {
    {0, "HelloRequest"},
    {1, "ClientHello"},
    {2, "ServerHello"},
    {3, "HelloVerifyRequest"},
    {4, "NewSessionTicket"},
    {5, "EndOfEarlyData"},
    {6, "HelloRetryRequest"},
    {8, "EncryptedExtensions"},
    {11, "Certificate"},
    {12, "ServerKeyExchange"},
    {13, "CertificateRequest"},
    {14, "ServerHelloDone"},
    {15, "CertificateVerify"},
    {16, "ClientKeyExchange"},
    {20, "Finished"},
    {21, "CertificateURL"},
    {22, "CertificateStatus"},
    {24, "KeyUpdate"},
    {25, "CompressedCertificate"},
    {254, "MessageHash"},
};

// Linear scan in table order. An unknown code or an empty span yields "Unknown(<code>)", e.g. code
// 7 against handshake_types gives "Unknown(7)".
std::string name_of(std::span<const Named> names, int code) {
  for (const Named& named : names) {
    if (named.code == code) return std::string(named.name);
  }
  return "Unknown(" + std::to_string(code) + ")";
}

// OpenSSL reports a received alert as this offset plus the alert's number.
constexpr int alert_reason_offset = SSL_AD_REASON_OFFSET;

// The three prefixes are concatenated directly with a name, so their trailing ": " or space is
// what separates them, e.g. "peer misbehaved: " + "BadSignature".
constexpr std::string_view incompatible = "peer is incompatible: ";
constexpr std::string_view misbehaved = "peer misbehaved: ";
constexpr std::string_view corrupt = "received corrupt message of type ";

// One OpenSSL SSL reason with its text; rows with an empty name yield the prefix alone, as in
// "cannot decrypt peer's message".
struct ReasonText {
  int reason;
  std::string_view prefix;
  std::string_view name;
};

// What OpenSSL can tell apart of a failed handshake or record, by its reason.
constexpr ReasonText reasons[] = {
    {SSL_R_UNSUPPORTED_PROTOCOL, incompatible, "UnsupportedProtocolVersion"},
    {SSL_R_WRONG_SSL_VERSION, incompatible, "UnsupportedProtocolVersion"},
    {SSL_R_VERSION_TOO_LOW, incompatible, "UnsupportedProtocolVersion"},
    {SSL_R_VERSION_TOO_HIGH, incompatible, "UnsupportedProtocolVersion"},
    {SSL_R_UNSUPPORTED_SSL_VERSION, incompatible, "UnsupportedProtocolVersion"},
    {SSL_R_NO_SHARED_CIPHER, incompatible, "NoSharedCipherSuite"},
    {SSL_R_NO_SHARED_GROUPS, incompatible, "NoSharedGroup"},
    {SSL_R_NO_SUITABLE_KEY_SHARE, incompatible, "NoSharedGroup"},
    {SSL_R_UNSUPPORTED_ELLIPTIC_CURVE, incompatible, "NoSharedGroup"},
    {SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS, incompatible, "NoSharedSignatureScheme"},
    {SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM, incompatible, "NoSharedSignatureScheme"},
    {SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED, incompatible, "NoSharedSignatureScheme"},
    {SSL_R_UNSAFE_LEGACY_RENEGOTIATION_DISABLED, incompatible, "NoSecureRenegotiation"},
    {SSL_R_DH_KEY_TOO_SMALL, incompatible, "KeyTooSmall"},
    {SSL_R_EE_KEY_TOO_SMALL, incompatible, "KeyTooSmall"},
    {SSL_R_CA_KEY_TOO_SMALL, incompatible, "KeyTooSmall"},
    {SSL_R_CA_MD_TOO_WEAK, incompatible, "WeakSignatureAlgorithm"},

    {SSL_R_WRONG_CIPHER_RETURNED, misbehaved, "SelectedUnofferedCipherSuite"},
    {SSL_R_UNKNOWN_CIPHER_RETURNED, misbehaved, "SelectedUnofferedCipherSuite"},
    {SSL_R_WRONG_CURVE, misbehaved, "SelectedUnofferedGroup"},
    {SSL_R_BAD_KEY_SHARE, misbehaved, "InvalidKeyShare"},
    {SSL_R_BAD_ECPOINT, misbehaved, "InvalidKeyShare"},
    {SSL_R_WRONG_SIGNATURE_TYPE, misbehaved, "SelectedUnofferedSignatureScheme"},
    {SSL_R_BAD_SIGNATURE, misbehaved, "SignatureVerificationFailed"},
    {SSL_R_WRONG_SIGNATURE_LENGTH, misbehaved, "SignatureVerificationFailed"},
    {SSL_R_WRONG_SIGNATURE_SIZE, misbehaved, "SignatureVerificationFailed"},
    {SSL_R_DIGEST_CHECK_FAILED, misbehaved, "IncorrectFinished"},
    {SSL_R_UNSOLICITED_EXTENSION, misbehaved, "UnsolicitedExtension"},
    {SSL_R_RENEGOTIATION_MISMATCH, misbehaved, "InvalidRenegotiationInfo"},
    {SSL_R_RENEGOTIATION_ENCODING_ERR, misbehaved, "InvalidRenegotiationInfo"},
    {SSL_R_NO_CHANGE_FOLLOWING_HRR, misbehaved, "IllegalHelloRetryRequest"},
    {SSL_R_BAD_HRR_VERSION, misbehaved, "IllegalHelloRetryRequest"},
    {SSL_R_BAD_LEGACY_VERSION, misbehaved, "BadLegacyVersion"},
    {SSL_R_INCONSISTENT_EXTMS, misbehaved, "InconsistentExtendedMasterSecret"},
    // A client only sees this for a server random that marks a downgrade.
    {SSL_R_INAPPROPRIATE_FALLBACK, misbehaved, "AttemptedDowngradeToTls12WhenTls13IsSupported"},
    // Where the stream can tell which message came and what was awaited, the
    // "got ... when expecting" form is given instead of these.
    {SSL_R_UNEXPECTED_MESSAGE, misbehaved, "UnexpectedMessage"},
    {SSL_R_UNEXPECTED_CCS_MESSAGE, misbehaved, "UnexpectedMessage"},
    {SSL_R_UNEXPECTED_RECORD, misbehaved, "UnexpectedMessage"},
    {SSL_R_CCS_RECEIVED_EARLY, misbehaved, "UnexpectedMessage"},
    {SSL_R_GOT_A_FIN_BEFORE_A_CCS, misbehaved, "UnexpectedMessage"},
    {SSL_R_APP_DATA_IN_HANDSHAKE, misbehaved, "UnexpectedMessage"},
    {SSL_R_BAD_HELLO_REQUEST, misbehaved, "UnexpectedMessage"},
    {SSL_R_MIXED_HANDSHAKE_AND_NON_HANDSHAKE_DATA, misbehaved, "MessageInterleavedWithHandshake"},
    {SSL_R_NOT_ON_RECORD_BOUNDARY, misbehaved, "MessageInterleavedWithHandshake"},
    {SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY, misbehaved, "ApplicationDataAfterCloseNotify"},
    {SSL_R_TOO_MANY_WARN_ALERTS, misbehaved, "TooManyWarningAlerts"},
    {SSL_R_TOO_MANY_KEY_UPDATES, misbehaved, "TooManyKeyUpdates"},

    {SSL_R_WRONG_VERSION_NUMBER, corrupt, "RecordHeader"},
    {SSL_R_BAD_RECORD_TYPE, corrupt, "RecordHeader"},
    {SSL_R_RECORD_TOO_SMALL, corrupt, "RecordHeader"},
    {SSL_R_UNKNOWN_PROTOCOL, corrupt, "RecordHeader"},
    {SSL_R_BAD_CHANGE_CIPHER_SPEC, corrupt, "ChangeCipherSpec"},
    {SSL_R_INVALID_CCS_MESSAGE, corrupt, "ChangeCipherSpec"},
    {SSL_R_INVALID_ALERT, corrupt, "Alert"},
    {SSL_R_UNKNOWN_ALERT_TYPE, corrupt, "Alert"},
    {SSL_R_LENGTH_MISMATCH, corrupt, "Handshake"},
    {SSL_R_LENGTH_TOO_SHORT, corrupt, "Handshake"},
    {SSL_R_LENGTH_TOO_LONG, corrupt, "Handshake"},
    {SSL_R_BAD_LENGTH, corrupt, "Handshake"},
    {SSL_R_BAD_PACKET, corrupt, "Handshake"},
    {SSL_R_BAD_PACKET_LENGTH, corrupt, "Handshake"},
    {SSL_R_BAD_HANDSHAKE_LENGTH, corrupt, "Handshake"},
    {SSL_R_EXCESSIVE_MESSAGE_SIZE, corrupt, "Handshake"},
    {SSL_R_EXTRA_DATA_IN_MESSAGE, corrupt, "Handshake"},
    {SSL_R_BAD_EXTENSION, corrupt, "Handshake"},
    {SSL_R_PARSE_TLSEXT, corrupt, "Handshake"},
    {SSL_R_EXT_LENGTH_MISMATCH, corrupt, "Handshake"},
    {SSL_R_CERT_LENGTH_MISMATCH, corrupt, "Handshake"},
    {SSL_R_BAD_DATA, corrupt, "Handshake"},
    {SSL_R_BAD_VALUE, corrupt, "Handshake"},
    {SSL_R_BAD_KEY_UPDATE, corrupt, "Handshake"},
    {SSL_R_INVALID_KEY_UPDATE_TYPE, corrupt, "Handshake"},
    {SSL_R_INVALID_SESSION_ID, corrupt, "Handshake"},
    {SSL_R_SSL3_SESSION_ID_TOO_LONG, corrupt, "Handshake"},
    {SSL_R_INVALID_STATUS_RESPONSE, corrupt, "Handshake"},

    {SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "cannot decrypt peer's message", ""},
    {SSL_R_DECRYPTION_FAILED, "cannot decrypt peer's message", ""},
    {SSL_R_BLOCK_CIPHER_PAD_IS_WRONG, "cannot decrypt peer's message", ""},
    {SSL_R_ENCRYPTED_LENGTH_TOO_LONG, "peer sent excess record size", ""},
    {SSL_R_DATA_LENGTH_TOO_LONG, "peer sent excess record size", ""},
    {SSL_R_PACKET_LENGTH_TOO_LONG, "peer sent excess record size", ""},
    {SSL_R_EXCEEDS_MAX_FRAGMENT_SIZE, "peer sent excess record size", ""},
    {SSL_R_NO_CERTIFICATES_RETURNED, no_certificates, ""},
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, no_certificates, ""},
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, ended_without_alert, ""},
};

// Verification results, several of which collapse to one name; results without a row are named by
// OpenSSL in verify_problem_name.
constexpr Named verify_problems[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "UnknownIssuer"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "UnknownIssuer"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "UnknownIssuer"},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "UnknownIssuer"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "UnknownIssuer"},
    {X509_V_ERR_CERT_UNTRUSTED, "UnknownIssuer"},
    {X509_V_ERR_CERT_REJECTED, "UnknownIssuer"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "BadSignature"},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, "BadSignature"},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, "BadSignature"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, "BadEncoding"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, "BadEncoding"},
    {X509_V_ERR_INVALID_CA, "IssuerNotCertificateAuthority"},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, "IssuerNotCertificateAuthority"},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, "PathLengthExceeded"},
    {X509_V_ERR_INVALID_PURPOSE, "InvalidPurpose"},
    {X509_V_ERR_PERMITTED_VIOLATION, "NameConstraintViolation"},
    {X509_V_ERR_EXCLUDED_VIOLATION, "NameConstraintViolation"},
    {X509_V_ERR_SUBTREE_MINMAX, "NameConstraintViolation"},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE, "NameConstraintViolation"},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX, "NameConstraintViolation"},
    {X509_V_ERR_UNSUPPORTED_NAME_SYNTAX, "NameConstraintViolation"},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, "UnhandledCriticalExtension"},
    {X509_V_ERR_EE_KEY_TOO_SMALL, "KeyTooSmall"},
    {X509_V_ERR_CA_KEY_TOO_SMALL, "KeyTooSmall"},
    {X509_V_ERR_CA_MD_TOO_WEAK, "WeakSignatureAlgorithm"},
};

}  // namespace

// For example, description 40 gives "HandshakeFailure" and 200 gives "Unknown(200)".
std::string alert_name(int description) { return name_of(alerts, description); }

std::string content_type_name(int type) { return name_of(content_types, type); }

std::string handshake_type_name(int type) { return name_of(handshake_types, type); }

// Models only the server's first TLS 1.2 flight as the client sees it: each read state maps to the
// message or messages that may come next. An empty result means no "when expecting" list can be
// built for that state.
std::vector<int> awaited_messages(OSSL_HANDSHAKE_STATE state, bool tls13, bool resumed) {
  // Every suite offered authenticates the server with a certificate and
  // agrees on keys with ECDHE, so a full TLS 1.2 flight has no optional
  // ServerKeyExchange; no certificate status is ever asked for.
  if (state == TLS_ST_CW_CLNT_HELLO) return {SSL3_MT_SERVER_HELLO};
  // Placed after the ClientHello case so that, even under TLS 1.3 or resumption, the state right
  // after sending ClientHello still awaits ServerHello.
  if (tls13 || resumed) return {};
  switch (state) {
    case TLS_ST_CR_SRVR_HELLO: return {SSL3_MT_CERTIFICATE};
    case TLS_ST_CR_CERT: return {SSL3_MT_SERVER_KEY_EXCHANGE};
    // CertificateRequest is optional, so either it or ServerHelloDone may follow the key exchange;
    // unexpected_handshake_text then reads "CertificateRequest or ServerHelloDone".
    case TLS_ST_CR_KEY_EXCH: return {SSL3_MT_CERTIFICATE_REQUEST, SSL3_MT_SERVER_DONE};
    case TLS_ST_CR_CERT_REQ: return {SSL3_MT_SERVER_DONE};
    default: return {};
  }
}

// Checks run in order: random generator failures, received alerts, the reasons table, then
// OpenSSL's string, so an SSL reason in the alert window never reaches the table.
std::string library_error_text(unsigned long openssl_error) {
  const int library = ERR_GET_LIB(openssl_error);
  const int reason = ERR_GET_REASON(openssl_error);
  // Any failure from OpenSSL's random library gives the same text, whatever its reason.
  if (library == ERR_LIB_RAND) return std::string(random_failed);
  if (library == ERR_LIB_SSL) {
    // The window of 256 covers every one-byte alert description. For example, a reason of the
    // offset plus 40 becomes "received fatal alert: HandshakeFailure".
    if (reason >= alert_reason_offset && reason < alert_reason_offset + 256) {
      return "received fatal alert: " + alert_name(reason - alert_reason_offset);
    }
    // The first row with this reason wins; the text is prefix followed by name.
    for (const ReasonText& known : reasons) {
      if (known.reason == reason) return std::string(known.prefix) + std::string(known.name);
    }
  }
  // Reached for other libraries and for SSL reasons not in the table. When OpenSSL has no string,
  // the whole packed error code is printed in decimal.
  const char* own = ERR_reason_error_string(openssl_error);
  return own != nullptr ? own : "tls error " + std::to_string(openssl_error);
}

// The age is now minus not_after, with no clamping: now 1000 and not_after 400 give "(600 seconds
// ago)".
std::string expired_text(std::int64_t now, std::int64_t not_after) {
  return "certificate expired: verification time " + std::to_string(now) +
         " (UNIX), but certificate is not valid after " + std::to_string(not_after) + " (" +
         std::to_string(now - not_after) + " seconds ago)";
}

// Mirrors expired_text with not_before minus now: now 1000 and not_before 1300 give "(300 seconds
// in future)".
std::string not_yet_valid_text(std::int64_t now, std::int64_t not_before) {
  return "certificate not valid yet: verification time " + std::to_string(now) +
         " (UNIX), but certificate is not valid before " + std::to_string(not_before) + " (" +
         std::to_string(not_before - now) + " seconds in future)";
}

namespace {

// "a", "a or b", "a, b or c".
std::string listed(const std::vector<std::string>& items, std::string_view last_separator) {
  // An empty list gives an empty string; one item gives the item alone.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A separator goes before every item but the first, and the one before the last item is
    // last_separator: for three items i=1 adds ", " and i=2 adds it.
    if (i > 0) text += i + 1 == items.size() ? last_separator : std::string_view(", ");
    text += items[i];
  }
  return text;
}

}  // namespace

// Awaited types are named in the order given. An empty list leaves the text ending in "when
// expecting " with nothing after it.
std::string unexpected_handshake_text(int got, const std::vector<int>& awaited) {
  std::vector<std::string> names;
  for (int type : awaited) names.push_back(handshake_type_name(type));
  return "received unexpected handshake message: got " + handshake_type_name(got) +
         " when expecting " + listed(names, " or ");
}

// Both numbers are record content types; a type outside the table reads "Unknown(<n>)".
std::string unexpected_record_text(int got, int awaited) {
  return "received unexpected message: got " + content_type_name(got) + " when expecting " +
         content_type_name(awaited);
}

// The names are those given by the caller; an empty list gets its own wording instead of an empty
// join.
std::string name_mismatch_text(std::string_view host, const std::vector<std::string>& names) {
  std::string text = "certificate not valid for name \"" + std::string(host) + "\"; certificate ";
  if (names.empty()) {
    return text + "is not valid for any names (according to its subjectAltName extension)";
  }
  std::vector<std::string> quoted;
  // Each name is quoted before joining, so names "a" and "b" give "is only valid for \"a\" or
  // \"b\"".
  for (const std::string& name : names) quoted.push_back("\"" + name + "\"");
  return text + "is only valid for " + listed(quoted, " or ");
}

// ", " is passed as the last separator too, so every allowed usage is comma-separated with no
// "or"; an empty list ends the text at "allows ".
std::string usage_text(std::string_view purpose, const std::vector<std::string>& allowed) {
  return "certificate does not allow extended key usage for " + std::string(purpose) +
         ", allows " + listed(allowed, ", ");
}

// Looked up before OpenSSL's wording, so results that share a row report the same name.
std::string verify_problem_name(int verify_result) {
  for (const Named& problem : verify_problems) {
    if (problem.code == verify_result) return std::string(problem.name);
  }
  return X509_verify_cert_error_string(verify_result);
}

}  // namespace quelby::tls
