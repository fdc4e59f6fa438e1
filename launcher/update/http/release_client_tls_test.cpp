// The release client over TLS: the texts a failed handshake or body read
// reaches the update pass with, the session memory across passes, and the
// second attempt after a kept connection turns out to be gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update/http/release_client.h"
#include "launcher/update/tls/tls_stream.h"
#include "tests/support/os_codes.h"
#include "tests/support/release_fetch.h"
#include "tests/support/reset_outcome.h"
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

// The request targets each connection received, in accept order.
std::vector<std::vector<std::string>> targets_per_connection(const LoopbackServer& server) {
  // Each element of server.requests() is the bytes one connection received. Every "GET " in them
  // yields the text up to the next space, so "GET /a HTTP/1.1\r\n" gives "/a".
  std::vector<std::vector<std::string>> connections;
  for (const std::string& bytes : server.requests()) {
    std::vector<std::string>& targets = connections.emplace_back();
    // The ++at moves the next search past this "GET ", so several requests sent on one connection
    // are all listed.
    for (std::size_t at = 0; (at = bytes.find("GET ", at)) != std::string::npos; ++at) {
      targets.push_back(bytes.substr(at + 4, bytes.find(' ', at + 4) - at - 4));
    }
  }
  return connections;
}

// The ways a server can be gone when a request arrives: with a reset, or with
// an end of the connection with or without the closing alert.
struct LostCase {
  const char* name;
  // Handed to TlsChannels as its second argument. Only the row "closed without the closing alert"
  // sets it to false.
  bool closing_alert;
  test::ServerStep end;
  std::string failure;  // of a request over a new connection, after its URL
  std::string lost_reset = {};  // a resetting row's failure when Wine lost the reset
};

// The start of each failure that ends a request before a status line arrives; the repeated
// "Network Error:" is part of the expected text.
const std::string head_failure =
    "Network Error: Network Error: Error encountered in the status line: ";
const std::string no_alert = "connection closed without a tls closing alert";

// Only the reset row sets lost_reset. With the closing alert, an orderly close reads as an
// unexpected end of file; without it, the error names the missing alert.
std::vector<LostCase> lost_cases() {
  return {
      {"reset", true, test::reset_connection(),
       head_failure + test::os_text(test::os_code::connection_reset), head_failure + no_alert},
      {"closed without the closing alert", false, test::close_connection(),
       head_failure + no_alert},
      {"closed with the closing alert", true, test::close_connection(),
       "Network Error: Unexpected EOF"},
  };
}

class TlsReleaseTest : public ::testing::Test {
 protected:
  TlsReleaseTest() {
    settings_.release_base_url = "https://127.0.0.1";
    settings_.root_certificates_pem = roots_;
    test::CertificateSpec spec;
    spec.ip_addresses = {"127.0.0.1"};
    good_ = {.identity = ca_.issue(spec)};
  }

  // Declared before roots_, which is initialised from it. Members are built in declaration order,
  // so moving ca_ below roots_ would read a CA that is not yet built.
  TestCa ca_;
  std::string roots_ = ca_.root_pem();
  ReleaseSettings settings_;
  test::TlsServerOptions good_;
};

// The first connection's script reads two requests, so both fetches of the first pass must share
// that connection. tls.resumptions() then reports {false, true}: the second connection's handshake
// was resumed even though first_pass no longer exists.
TEST_F(TlsReleaseTest, KeepsTheConnectionAndResumesInTheNextPass) {
  TlsChannels tls(good_);
  const std::string manifest = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}";
  const std::string archive = "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nzip";
  LoopbackServer server({{read_request(), send_bytes(manifest), read_request(), send_bytes(archive)},
                         respond(manifest)},
                        tls.factory());
  {
    // The inner scope destroys first_pass before second_pass is made, so the last fetch cannot
    // reuse a kept connection, and connections() reaches 2.
    auto first_pass = make_release_client(settings_);
    EXPECT_EQ(fetch(*first_pass, server.origin("https") + "/release/latest.json"), "{}");
    EXPECT_EQ(fetch(*first_pass, server.origin("https") + "/release/a.zip"), "zip");
  }
  auto second_pass = make_release_client(settings_);
  EXPECT_EQ(fetch(*second_pass, server.origin("https") + "/release/latest.json"), "{}");
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(tls.resumptions(), (std::vector<bool>{false, true}));
}

// The first connection answers the manifest, reads the archive request, and then ends in the row's
// way; the second connection answers the archive. The target lists show the archive request went
// out on both connections, and the fetch still returns "zip".
TEST_F(TlsReleaseTest, SendsTheArchiveRequestAgainWhenTheKeptConnectionIsGone) {
  const std::string manifest = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}";
  const std::string archive = "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nzip";
  for (const LostCase& c : lost_cases()) {
    SCOPED_TRACE(c.name);
    TlsChannels tls(good_, c.closing_alert);
    LoopbackServer server(
        {{read_request(), send_bytes(manifest), read_request(), c.end}, respond(archive)},
        tls.factory());
    auto client = make_release_client(settings_);
    EXPECT_EQ(fetch(*client, server.origin("https") + "/release/latest.json"), "{}");
    EXPECT_EQ(fetch(*client, server.origin("https") + "/release/a.zip"), "zip");
    EXPECT_EQ(targets_per_connection(server),
              (std::vector<std::vector<std::string>>{{"/release/latest.json", "/release/a.zip"},
                                                     {"/release/a.zip"}}));
  }
}

TEST_F(TlsReleaseTest, NeverSendsTheRequestAgainOverANewConnection) {
  for (const LostCase& c : lost_cases()) {
    SCOPED_TRACE(c.name);
    // The failure after its URL.
    const auto attempt = [&] {
      TlsChannels tls(good_, c.closing_alert);
      // A second attempt would find a server that answers.
      LoopbackServer server({{read_request(), c.end}, respond("HTTP/1.1 200 OK\r\n\r\nzip")},
                            tls.factory());
      auto client = make_release_client(settings_);
      const std::string url = server.origin("https") + "/release/a.zip";
      const std::string outcome = fetch(*client, url);
      // A single list with a single target shows the fetch ended on the first connection.
      EXPECT_EQ(targets_per_connection(server),
                (std::vector<std::vector<std::string>>{{"/release/a.zip"}}));
      const std::string prefix = "error: " + url + ": ";
      // A success is returned as "success: ..." so that it fails the comparison visibly instead of
      // resembling a failure text.
      return outcome.starts_with(prefix) ? outcome.substr(prefix.size()) : "success: " + outcome;
    };
    EXPECT_EQ(test::outcome_of(attempt, c.lost_reset), c.failure);
  }
}

TEST_F(TlsReleaseTest, ReportsAFailedHandshakeWithTheUrl) {
  // A CA whose root is not in settings_. Its otherwise valid certificate fails with UnknownIssuer,
  // and the error text carries the URL.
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

// Without content-length, the body runs until the connection ends, so only a stream ended by the
// closing alert yields "abc". This error text carries no URL, unlike the handshake failure.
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

// content-length promises 9 bytes, but only 3 arrive before the closing alert, so the fetch fails
// instead of returning "abc".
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
