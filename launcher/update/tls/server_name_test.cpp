#include "launcher/update/tls/server_name.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quelby::tls
