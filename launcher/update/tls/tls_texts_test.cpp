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

}  // namespace
}  // namespace quelby::tls
