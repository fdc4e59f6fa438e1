#include "launcher/update/tls/tls_texts.h"

#include <gtest/gtest.h>

namespace quelby::tls {
namespace {

TEST(TlsTexts, ListsTheCertificateNames) {
  EXPECT_EQ(name_mismatch_text("h.test", {"a.test"}),
            "certificate not valid for name \"h.test\"; certificate is only valid for \"a.test\"");
  EXPECT_EQ(name_mismatch_text("h.test", {"a.test", "b.test", "10.0.0.1"}),
            "certificate not valid for name \"h.test\"; certificate is only valid for \"a.test\", "
            "\"b.test\" or \"10.0.0.1\"");
  EXPECT_EQ(name_mismatch_text("h.test", {}),
            "certificate not valid for name \"h.test\"; certificate is not valid for any names "
            "(according to its subjectAltName extension)");
}

TEST(TlsTexts, NamesAlertsByNumber) {
  const struct {
    int alert;
    const char* name;
  } cases[] = {{40, "HandshakeFailure"}, {70, "ProtocolVersion"}, {112, "UnrecognisedName"},
               {0, "CloseNotify"},       {200, "Unknown(200)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    EXPECT_EQ(alert_name(c.alert), c.name);
  }
}

// What the server owes is named only while its messages come in the clear:
// past a TLS 1.3 ServerHello they are encrypted, and a resumed TLS 1.2
// handshake may or may not await a ticket.
TEST(TlsTexts, NamesWhatIsAwaitedOnlyInTheClear) {
  const struct {
    const char* name;
    OSSL_HANDSHAKE_STATE state;
    bool tls13;
    bool resumed;
    std::vector<int> awaited;
  } cases[] = {
      {"first hello", TLS_ST_CW_CLNT_HELLO, false, false, {SSL3_MT_SERVER_HELLO}},
      {"hello after a retry request", TLS_ST_CW_CLNT_HELLO, true, false, {SSL3_MT_SERVER_HELLO}},
      {"TLS 1.2 after the hello", TLS_ST_CR_SRVR_HELLO, false, false, {SSL3_MT_CERTIFICATE}},
      {"TLS 1.2 resumption", TLS_ST_CR_SRVR_HELLO, false, true, {}},
      {"TLS 1.3 after the hello", TLS_ST_CR_SRVR_HELLO, true, false, {}},
      {"TLS 1.3 after the certificate", TLS_ST_CR_CERT, true, false, {}},
      {"TLS 1.2 after the client's Finished", TLS_ST_CW_FINISHED, false, false, {}},
      {"TLS 1.2 after the server's ChangeCipherSpec", TLS_ST_CR_CHANGE, false, false, {}},
      {"established", TLS_ST_OK, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(awaited_messages(c.state, c.tls13, c.resumed), c.awaited);
  }
}

}  // namespace
}  // namespace quelby::tls
