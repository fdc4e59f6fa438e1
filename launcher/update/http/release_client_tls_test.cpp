// The release client over TLS: the texts a failed handshake or body read
// reaches the update pass with, and the session memory across passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update/http/release_client.h"
#include "launcher/update/tls/tls_stream.h"
#include "tests/support/release_fetch.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_server.h"

namespace quelby {
namespace {

using test::ConnectionScript;
using test::fetch;
using test::LoopbackServer;
using test::read_request;
using test::respond;
using test::send_bytes;
using test::TestCa;
using test::TlsChannels;

class TlsReleaseTest : public ::testing::Test {
 protected:
  TlsReleaseTest() {
    settings_.release_base_url = "https://127.0.0.1";
    settings_.root_certificates_pem = roots_;
    test::CertificateSpec spec;
    spec.ip_addresses = {"127.0.0.1"};
    good_ = {.identity = ca_.issue(spec)};
  }

  TestCa ca_;
  std::string roots_ = ca_.root_pem();
  ReleaseSettings settings_;
  test::TlsServerOptions good_;
};

TEST_F(TlsReleaseTest, KeepsTheConnectionAndResumesInTheNextPass) {
  TlsChannels tls(good_);
  const std::string manifest = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}";
  const std::string archive = "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nzip";
  LoopbackServer server({{read_request(), send_bytes(manifest), read_request(), send_bytes(archive)},
                         respond(manifest)},
                        tls.factory());
  {
    auto first_pass = make_release_client(settings_);
    EXPECT_EQ(fetch(*first_pass, server.origin("https") + "/release/latest.json"), "{}");
    EXPECT_EQ(fetch(*first_pass, server.origin("https") + "/release/a.zip"), "zip");
  }
  auto second_pass = make_release_client(settings_);
  EXPECT_EQ(fetch(*second_pass, server.origin("https") + "/release/latest.json"), "{}");
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(tls.resumptions(), (std::vector<bool>{false, true}));
}

TEST_F(TlsReleaseTest, ReportsAFailedHandshakeWithTheUrl) {
  const TestCa stranger("another root");
  test::CertificateSpec spec;
  spec.ip_addresses = {"127.0.0.1"};
  TlsChannels tls({.identity = stranger.issue(spec)});
  LoopbackServer server({respond("HTTP/1.1 200 OK\r\n\r\n")}, tls.factory());
  auto client = make_release_client(settings_);
  const std::string url = server.origin("https") + "/release/latest.json";
  EXPECT_EQ(fetch(*client, url), "error: " + url +
                                     ": Connection Failed: tls connection init failed: invalid "
                                     "peer certificate: UnknownIssuer");
}

TEST_F(TlsReleaseTest, ABodyUntilCloseNeedsTheClosingAlert) {
  const struct Case {
    const char* name;
    bool closing_alert;
    std::string expected;
  } cases[] = {
      {"closing alert", true, "abc"},
      {"no closing alert", false, "error: connection closed without a tls closing alert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsChannels tls(good_, c.closing_alert);
    LoopbackServer server({respond("HTTP/1.1 200 OK\r\n\r\nabc")}, tls.factory());
    auto client = make_release_client(settings_);
    EXPECT_EQ(fetch(*client, server.origin("https") + "/release/a.zip"), c.expected);
  }
}

TEST_F(TlsReleaseTest, ACountedBodyCutByTheClosingAlertIsShort) {
  TlsChannels tls(good_);
  LoopbackServer server({respond("HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc")},
                        tls.factory());
  auto client = make_release_client(settings_);
  EXPECT_EQ(fetch(*client, server.origin("https") + "/release/a.zip"),
            "error: response body closed before all bytes were read");
}

}  // namespace
}  // namespace quelby
