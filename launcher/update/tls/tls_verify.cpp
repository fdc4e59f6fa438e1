// Server authentication: the chain is verified by OpenSSL against the built-in
// roots; this file decides which problem to report and words it.

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>

#include "base/text.h"
#include "launcher/update/tls/tls_state.h"
#include "launcher/update/tls/tls_texts.h"

namespace quelby {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

std::int64_t unix_time(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  const std::int64_t days = days_from_civil(parts.tm_year + 1900LL, parts.tm_mon + 1, parts.tm_mday);
  return days * 86400 + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

std::string ip_text(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  const int length = ASN1_STRING_length(address);
  char buffer[64];
  if (length == 4) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buffer;
  }
  if (length != 16) return "?";
  std::array<std::uint16_t, 8> pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return format_ipv6(pieces);
}

std::vector<std::string> subject_alt_names(X509* certificate) {
  std::vector<std::string> names;
  auto* general_names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(general_names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general_names, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         ASN1_STRING_length(dns));
    } else if (name->type == GEN_IPADD) {
      names.push_back(ip_text(name->d.iPAddress));
    }
  }
  GENERAL_NAMES_free(general_names);
  return names;
}

// The certificate's extended key usages when it names some and server
// authentication is not among them.
std::optional<std::vector<std::string>> usages_without_server_auth(X509* certificate) {
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return std::nullopt;
  std::vector<std::string> names;
  bool server_auth = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
    const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages, i);
    const int nid = OBJ_obj2nid(usage);
    server_auth = server_auth || nid == NID_server_auth;
    char buffer[128];
    if (nid != NID_undef) {
      names.emplace_back(OBJ_nid2sn(nid));
    } else if (OBJ_obj2txt(buffer, sizeof buffer, usage, 1) > 0) {
      names.emplace_back(buffer);
    }
  }
  EXTENDED_KEY_USAGE_free(usages);
  if (server_auth) return std::nullopt;
  return names;
}

bool is_time_problem(int code) {
  return code == X509_V_ERR_CERT_HAS_EXPIRED || code == X509_V_ERR_CERT_NOT_YET_VALID;
}

bool is_name_problem(int code) {
  return code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// A certificate's own dates and usages come first, then its chain, and the
// name last: a certificate that is no good at all is not reported as one for
// another name.
int rank_of(int code) {
  if (is_time_problem(code)) return 0;
  if (code == X509_V_ERR_INVALID_PURPOSE) return 1;
  if (is_name_problem(code)) return 3;
  return 2;
}

std::string problem_text(int code, X509* certificate, const TlsStream::State& connection) {
  const std::int64_t now = connection.verification_time;
  if (code == X509_V_ERR_CERT_HAS_EXPIRED) {
    return tls::expired_text(now, unix_time(X509_get0_notAfter(certificate)));
  }
  if (code == X509_V_ERR_CERT_NOT_YET_VALID) {
    return tls::not_yet_valid_text(now, unix_time(X509_get0_notBefore(certificate)));
  }
  if (is_name_problem(code)) {
    return tls::name_mismatch_text(connection.host, subject_alt_names(certificate));
  }
  if (code == X509_V_ERR_INVALID_PURPOSE) {
    if (auto usages = usages_without_server_auth(certificate)) {
      return tls::usage_text(OBJ_nid2sn(NID_server_auth), *usages);
    }
  }
  return tls::verify_problem_name(code);
}

TlsStream::State* connection_of(X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  return ssl == nullptr ? nullptr : static_cast<TlsStream::State*>(SSL_get_app_data(ssl));
}

// Notes every problem and lets the verification go on, so that the most
// basic one can be chosen at the end.
int note_problem(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  TlsStream::State* connection = connection_of(store);
  const int code = X509_STORE_CTX_get_error(store);
  const int depth = X509_STORE_CTX_get_error_depth(store);
  // A root stands for its name, its key and its name constraints only: its
  // own dates and usages do not count.
  const bool is_root = depth >= X509_STORE_CTX_get_num_untrusted(store);
  if (is_root && (is_time_problem(code) || code == X509_V_ERR_INVALID_PURPOSE)) return 1;
  if (connection == nullptr) return 0;
  const int rank = rank_of(code);
  const bool better = !connection->has_problem || rank < connection->problem_rank ||
                      (rank == connection->problem_rank && depth < connection->problem_depth);
  if (better) {
    connection->has_problem = true;
    connection->problem_rank = rank;
    connection->problem_depth = depth;
    connection->problem_code = code;
    connection->problem_text =
        problem_text(code, X509_STORE_CTX_get_current_cert(store), *connection);
  }
  return 1;
}

}  // namespace

int verify_server_chain(X509_STORE_CTX* store, void*) {
  TlsStream::State* connection = connection_of(store);
  if (connection == nullptr) return 0;
  connection->has_problem = false;
  X509_STORE_CTX_set_verify_cb(store, note_problem);
  const int verified = X509_verify_cert(store);
  if (verified == 1 && !connection->has_problem) return 1;
  if (!connection->has_problem) {
    connection->has_problem = true;
    const int code = X509_STORE_CTX_get_error(store);
    connection->problem_code = code == X509_V_OK ? X509_V_ERR_UNSPECIFIED : code;
    connection->problem_text = tls::verify_problem_name(connection->problem_code);
  }
  X509_STORE_CTX_set_error(store, connection->problem_code);
  return 0;
}

}  // namespace quelby
