#include "launcher/update/tls_texts.h"

#include <gtest/gtest.h>

namespace quelby::tls {
namespace {

TEST(TlsServerName, AcceptsDnsNamesOnly) {
  const struct {
    std::string host;
    bool accepted;
  } cases[] = {
      {"localhost", true},
      {"releases.quelby.example", true},
      {"releases.quelby.example.", true},
      {"under_score.example", true},
      {"x-1.example", true},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {"", false},
      {".", false},
      {"a..b", false},
      {".leading.example", false},
      {"-lead.example", false},
      {"trail-.example", false},
      {"bad!host", false},
      {"sp ace.example", false},
      {"caf\xc3\xa9.example", false},
      {"a.example..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_dns_name(c.host), c.accepted);
  }
  std::string longest;
  while (longest.size() < 253) longest += longest.size() + 2 > 253 ? "a" : "a.";
  EXPECT_TRUE(is_dns_name(longest));
  EXPECT_FALSE(is_dns_name(longest + "a"));
}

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
