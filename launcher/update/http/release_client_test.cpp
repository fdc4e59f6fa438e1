#include "launcher/update/http/release_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/fake_body.h"
#include "tests/support/os_codes.h"
#include "tests/support/release_fetch.h"
#include "tests/support/reset_outcome.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_text.h"
#include "tests/support/tls_server.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::fetch;
using test::LoopbackServer;
using test::read_request;
using test::replace_all;
using test::respond;
using test::send_bytes;

ReleaseSettings test_settings(std::chrono::milliseconds connect_timeout = 5s,
                              std::chrono::milliseconds request_timeout = 20s) {
  ReleaseSettings settings;
  settings.release_base_url = "http://127.0.0.1";
  settings.connect_timeout = connect_timeout;
  settings.request_timeout = request_timeout;
  return settings;
}

// The request bytes this client sends for `target` to `host`.
std::string request_for(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nUser-Agent: quelby/1.0.0\r\nAccept: */*\r\naccept-encoding: gzip\r\n\r\n";
}

struct Case {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::string expected;  // the body, or "error: " and the text; "{origin}" is the server's
  std::vector<std::string> targets = {};  // the request targets, when checked
  std::string lost_reset = {};  // a resetting row's outcome when Wine lost the reset
};

// The target of every request line the server received, in order.
std::vector<std::string> request_targets(const LoopbackServer& server) {
  std::vector<std::string> targets;
  for (const std::string& bytes : server.requests()) {
    for (std::size_t at = 0; (at = bytes.find("GET ", at)) != std::string::npos; ++at) {
      targets.push_back(bytes.substr(at + 4, bytes.find(' ', at + 4) - at - 4));
    }
  }
  return targets;
}

void run_cases(const std::vector<Case>& cases, const ReleaseSettings& settings = test_settings()) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome with the server's origin written "{origin}".
    const auto attempt = [&] {
      LoopbackServer server(c.scripts);
      auto client = make_release_client(settings);
      const std::string outcome = fetch(*client, server.origin() + "/release/latest.json");
      if (!c.targets.empty()) {
        EXPECT_EQ(request_targets(server), c.targets);
      }
      return replace_all(outcome, server.origin(), "{origin}");
    };
    EXPECT_EQ(test::outcome_of(attempt, c.lost_reset), c.expected);
  }
}

const std::string manifest_url_text = "error: {origin}/release/latest.json: ";

// The request deadline of a response that stalls or trickles. The server
// makes running out of time certain; the deadline only has to outlast the
// steps before that read, also on a loaded machine, so that a text of those
// steps does not come first.
constexpr auto stall_deadline = 2s;

TEST(ReleaseClient, FramesBodies) {
  const std::string gz = test::gzip_member("hello gzip");
  run_cases({
      {"counted", {respond("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA")}, "hello"},
      {"counted with plus",
       {respond("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhelloX")},
       "hello"},
      {"until close", {respond("HTTP/1.1 200 OK\r\n\r\nhello")}, "hello"},
      {"content-length not a number",
       {respond("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello world")},
       "hello world"},
      {"content-length overflowing",
       {respond("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nall")},
       "all"},
      {"content-length line without colon",
       {respond("HTTP/1.1 200 OK\r\ncontent-length\r\nContent-Length: 2\r\n\r\nwhole")},
       "whole"},
      {"chunked",
       {respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n1;name=value\r\n \r\n \t+A \t;x\r\n0123456789\r\n0\r\n\r\n")},
       "hello 0123456789"},
      {"identity transfer-encoding is chunked",
       {respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 9\r\n\r\n"
                "2\r\nab\r\n0\r\n\r\n")},
       "ab"},
      {"transfer-encoding ignored on 1.0",
       {respond("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n"
                "2\r\nab")},
       "2\r\na"},
      {"no body for 204",
       {respond("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello")},
       ""},
      {"gzip", {respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz)}, "hello gzip"},
      {"x-gzip chunked",
       {respond("HTTP/1.1 200 OK\r\nContent-Encoding:  x-gzip \r\nTransfer-Encoding: chunked"
                "\r\n\r\n3\r\n" +
                gz.substr(0, 3) + "\r\n" +
                [&] {
                  char size[16];
                  std::snprintf(size, sizeof size, "%zx", gz.size() - 3);
                  return std::string(size);
                }() +
                "\r\n" + gz.substr(3) + "\r\n0\r\n\r\n")},
       "hello gzip"},
      {"GZIP in capitals is not decoded",
       {respond("HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\n\r\n" + gz)},
       gz},
      {"a two-digit status with a plus sign",
       {respond("HTTP/1.1 +99 Odd\r\nContent-Length: 2\r\n\r\nok")},
       "ok"},
      {"version and code only", {respond("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok")}, "ok"},
      {"bare line feeds", {respond("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")}, "ok"},
  });
}

TEST(ReleaseClient, FailsBodiesCutShortOrMalformed) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string gz = test::gzip_member("hello gzip");
  run_cases({
      {"counted cut short",
       {respond("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello")},
       "error: response body closed before all bytes were read"},
      {"chunk cut inside its data", {respond(chunked + "5\r\nhello\r\n9\r\nwor")}, "hellowor"},
      {"chunk cut inside its size line",
       {respond(chunked + "5\r\nhello\r\n9")},
       "error: Error while decoding chunks"},
      {"chunk cut before its size line",
       {respond(chunked + "5\r\nhello\r\n")},
       "error: Error while decoding chunks"},
      {"chunk size not hexadecimal",
       {respond(chunked + "5g\r\nhello\r\n0\r\n\r\n")},
       "error: Error while decoding chunks"},
      {"chunk size empty",
       {respond(chunked + " \r\nhello\r\n0\r\n\r\n")},
       "error: Error while decoding chunks"},
      {"chunk size overflowing",
       {respond(chunked + "10000000000000000\r\nhello\r\n")},
       "error: Error while decoding chunks"},
      {"chunk data not followed by CR LF",
       {respond(chunked + "5\r\nhelloX\r\n0\r\n\r\n")},
       "error: Error while decoding chunks"},
      {"size line ending in a bare line feed",
       {respond(chunked + "5\nhello\r\n0\r\n\r\n")},
       "error: Error while decoding chunks"},
      {"trailer fields after the last chunk",
       {respond(chunked + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n")},
       "error: Error while decoding chunks"},
      {"gzip cut short",
       {respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, 14))},
       "error: incomplete deflate stream"},
      {"gzip header invalid",
       {respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain text")},
       "error: invalid gzip header"},
  });
}

TEST(ReleaseClient, ReadsStatusLinesAndHeads) {
  std::string hundred_fields;
  for (int i = 0; i < 100; ++i) hundred_fields += "X-" + std::to_string(i) + ": v\r\n";
  const std::string dropped = "Bad Name: v\r\n(x): v\r\n";
  const std::string longest(102'400 - 5, 'a');  // "X: " + value + CR LF = 102,400 bytes
  const std::string bad_status = manifest_url_text + "Bad Status: ";
  const std::string end_before_status = manifest_url_text + "Network Error: Unexpected EOF";
  run_cases(
      {
          {"not ASCII",
           {respond("HTTP/1.1 200 \xc3\xa4\r\n\r\n")},
           bad_status + "Status line not ASCII"},
          {"invalid UTF-8",
           {respond("HTTP/1.1 200 \xff\r\n\r\n")},
           bad_status + "Status line not ASCII"},
          {"one token",
           {respond("HTTP/1.1\r\n\r\n")},
           bad_status + "Wrong number of tokens in status line"},
          {"empty status line",
           {respond("\r\n\r\n")},
           bad_status + "Wrong number of tokens in status line"},
          {"not HTTP",
           {respond("ICY 200 OK\r\n\r\n")},
           bad_status + "HTTP version did not start with HTTP/"},
          {"version 2",
           {respond("HTTP/2 200 OK\r\n\r\n")},
           bad_status + "HTTP version was wrong length"},
          {"version letters",
           {respond("HTTP/1.x 200 OK\r\n\r\n")},
           bad_status + "HTTP version did not match format"},
          {"two-digit code",
           {respond("HTTP/1.1 20 OK\r\n\r\n")},
           bad_status + "Status code was wrong length"},
          {"double space",
           {respond("HTTP/1.1  200 OK\r\n\r\n")},
           bad_status + "Status code was wrong length"},
          {"letter in code",
           {respond("HTTP/1.1 2x0 OK\r\n\r\n")},
           bad_status + "unable to parse status as u16 (2x0)"},
          {"100 fields and dropped lines",
           {respond("HTTP/1.1 200 OK\r\n" + dropped + hundred_fields + dropped + "\r\nbody")},
           "body"},
          {"101 fields",
           {respond("HTTP/1.1 200 OK\r\n" + hundred_fields + "X-Last: v\r\n\r\n")},
           manifest_url_text + "Bad Header: more than 100 header fields in response"},
          {"longest header line",
           {respond("HTTP/1.1 200 OK\r\nX: " + longest + "\r\n\r\nok")},
           "ok"},
          {"header line too long",
           {respond("HTTP/1.1 200 OK\r\nX: " + longest + "a\r\n\r\nok")},
           manifest_url_text + "Network Error: header field longer than 102400 bytes"},
          {"end before the status line", {{read_request()}}, end_before_status},
          {"end before a header line",
           {respond("HTTP/1.1 200 OK\r\n")},
           manifest_url_text + "Network Error: Unexpected EOF"},
          {"end inside a header line",
           {respond("HTTP/1.1 200 OK\r\nX-A: b\r")},
           manifest_url_text +
               "Network Error: Header field didn't end with \\n: [88, 45, 65, 58, 32, 98, 13]"},
          {"reset while the head is read",
           {{read_request(), test::reset_connection()}},
           manifest_url_text +
               "Network Error: Network Error: Error encountered in the status line: " +
               test::os_text(test::os_code::connection_reset),
           {},
           end_before_status},
          {"status failure",
           {respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
           manifest_url_text + "status code 404"},
          {"status 399 is final",
           {respond("HTTP/1.1 399 Odd\r\nLocation: /x\r\n\r\nthree")},
           "three"},
      });
  run_cases({{"stall while a header is read",
              {{read_request(), send_bytes("HTTP/1.1 200 OK\r\n"), test::stall()}},
              manifest_url_text + "Network Error: Network Error: Error encountered in a header: " +
                  test::os_text(test::os_code::receive_timed_out)}},
            test_settings(5s, stall_deadline));
}

TEST(ReleaseClient, FollowsRedirects) {
  const auto redirect = [](int status, const std::string& location) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";
  const auto hops = [&](std::vector<std::string> responses) {
    ConnectionScript script;
    for (auto& response : responses) {
      script.push_back(read_request());
      script.push_back(send_bytes(std::move(response)));
    }
    return std::vector<ConnectionScript>{script};
  };
  run_cases({
      {"four redirects",
       hops({redirect(301, "/a"), redirect(302, "b"), redirect(303, "/c?q"), redirect(307, "/d"),
             ok}),
       "done",
       {"/release/latest.json", "/a", "/b", "/c?q", "/d"}},
      {"a fifth redirect fails",
       hops({redirect(308, "/a"), redirect(308, "/b"), redirect(308, "/c"), redirect(308, "/d"),
             redirect(308, "/e"), ok}),
       "error: {origin}/release/latest.json: Too Many Redirects: reached max redirects (5)",
       {"/release/latest.json", "/a", "/b", "/c", "/d"}},
      {"a fifth 3xx fails without location",
       hops({redirect(302, "/a"), redirect(302, "/b"), redirect(302, "/c"), redirect(302, "/d"),
             "HTTP/1.1 300 Choices\r\n\r\n"}),
       "error: {origin}/release/latest.json: Too Many Redirects: reached max redirects (5)"},
      {"300 is final",
       hops({"HTTP/1.1 300 Choices\r\nLocation: /a\r\nContent-Length: 2\r\n\r\n"
             "ch"}),
       "ch"},
      {"304 is final", hops({"HTTP/1.1 304 Not Modified\r\nLocation: /a\r\n\r\n"}), ""},
      {"302 without location is final", hops({"HTTP/1.1 302 Found\r\n\r\nstay"}), "stay"},
      {"location without a value is final",
       hops({"HTTP/1.1 302 Found\r\nLocation: \xc3\xa4\r\nContent-Length: 1\r\n\r\nx"}), "x"},
      {"unknown scheme", hops({redirect(302, "ftp://example.test/a")}),
       "error: {origin}/release/latest.json: Unknown Scheme: unknown scheme 'ftp'"},
      {"bad location", hops({redirect(301, "http://[::1/a")}),
       "error: {origin}/release/latest.json: Bad URL: Bad redirection: http://[::1/a: "
       "invalid IPv6 address"},
      {"bad location on a final status", hops({redirect(300, "http://a:99999/")}),
       "error: {origin}/release/latest.json: Bad URL: Bad redirection: http://a:99999/: "
       "invalid port number"},
      {"399 is final, its location unread",
       hops({"HTTP/1.1 399 Odd\r\nLocation: http://a:99999/\r\nContent-Length: 2\r\n\r\nok"}),
       "ok"},
      {"status failure after a redirect",
       hops({redirect(302, "/release/b%20c.zip#frag"), "HTTP/1.1 404 Gone\r\n\r\n"}),
       "error: {origin}/release/b%20c.zip#frag: status code 404 "
       "(redirected from {origin}/release/latest.json)"},
  });
}

TEST(ReleaseClient, RedirectsKeepTheDeadlineAndReportTheFirstUrl) {
  // A transport failure on a later hop shows the request's own URL.
  LoopbackServer server(
      {{read_request(), send_bytes("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n")},
       {read_request(), send_bytes("HTTP/1.1 2x0 OK\r\n\r\n")}});
  auto client = make_release_client(test_settings());
  EXPECT_EQ(
      fetch(*client, server.origin() + "/first"),
      "error: " + server.origin() + "/first: Bad Status: unable to parse status as u16 (2x0)");
  // The 302 had a body running to the close, so the next hop opened its own connection.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{
                request_for("/first", "127.0.0.1:" + std::to_string(server.port())),
                request_for("/next", "127.0.0.1:" + std::to_string(server.port()))}));
}

TEST(ReleaseClient, SendsTheRequestBytes) {
  struct RequestCase {
    std::string path;
    std::string target;
  };
  const std::vector<RequestCase> cases = {
      {"/release/latest.json", "/release/latest.json"},
      {"/release/Spiel \xc3\xa4 \"1\".zip", "/release/Spiel%20%C3%A4%20%221%22.zip"},
      {"/release/a\\..\\%2e%2E\\b.zip", "/b.zip"},
      {"/release/a.zip?v=1 2#part", "/release/a.zip?v=1%202"},
      {"/release/a.zip?", "/release/a.zip"},
      {"/release/100%.zip\t\n \x01", "/release/100%.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoopbackServer server({respond("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    auto client = make_release_client(test_settings());
    EXPECT_EQ(fetch(*client, server.origin() + c.path), "");
    EXPECT_EQ(server.requests(), std::vector<std::string>{request_for(
                                     c.target, "127.0.0.1:" + std::to_string(server.port()))});
  }
}

TEST(ReleaseClient, ConnectsToAnIpv6Address) {
  if (!listen_loopback(true)) GTEST_SKIP() << "no IPv6 loopback here";
  LoopbackServer server({respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6")},
                        test::plain_channel, true);
  auto client = make_release_client(test_settings());
  EXPECT_EQ(fetch(*client, server.origin() + "/a"), "v6");
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{request_for("/a", "[::1]:" + std::to_string(server.port()))});
}

TEST(ReleaseClient, SendsCredentialsOnlyToTheHopThatCarriesThem) {
  LoopbackServer target({respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  const std::string target_host = "localhost:" + std::to_string(target.port());
  LoopbackServer first(
      {respond("HTTP/1.1 307 Temporary\r\nLocation: http://" + target_host + "/b\r\n\r\n")});
  auto client = make_release_client(test_settings());
  const std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(first.port()) + "/a";
  EXPECT_EQ(fetch(*client, url), "ok");

  std::string with_credentials = request_for("/a", "127.0.0.1:" + std::to_string(first.port()));
  with_credentials.insert(with_credentials.size() - 2,
                          "Authorization: Basic " + std::string("dXNlcjpwJTQwc3M=") + "\r\n");
  EXPECT_EQ(first.requests(), std::vector<std::string>{with_credentials});
  EXPECT_EQ(target.requests(), std::vector<std::string>{request_for("/b", target_host)});
}

TEST(ReleaseClient, FailsOnceConnectedWhenTheDeadlineHasPassed) {
  auto client = make_release_client(test_settings(5s, 0ms));
  // A request deadline already passed fails once connected, whatever listens.
  LoopbackServer server({});
  EXPECT_EQ(fetch(*client, server.origin() + "/a"),
            "error: " + server.origin() + "/a: Network Error: timed out reading response");
}

// Two requests through one client, as an update pass makes them.
struct ReuseCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  std::string first_expected;
  std::vector<int> requests_per_connection;
};

TEST(ReleaseClient, KeepsConnectionsBetweenRequests) {
  const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo";
  const std::vector<ReuseCase> cases = {
      {"counted body",
       {{read_request(), send_bytes(counted), read_request(), send_bytes(second)}},
       "one",
       {2}},
      {"chunked body",
       {{read_request(),
         send_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\n\r\n"),
         read_request(), send_bytes(second)}},
       "one",
       {2}},
      {"gzip body",
       {{read_request(),
         send_bytes("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(test::gzip_member("one").size()) + "\r\n\r\n" + test::gzip_member("one")),
         read_request(), send_bytes(second)}},
       "one",
       {2}},
      {"1.0 with keep-alive",
       {{read_request(),
         send_bytes("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\none"),
         read_request(), send_bytes(second)}},
       "one",
       {2}},
      {"1.0 without keep-alive",
       {{read_request(), send_bytes("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none"),
         test::stall()},
        respond(second)},
       "one",
       {1, 1}},
      {"connection close",
       {{read_request(),
         send_bytes("HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 3\r\n\r\none"),
         test::stall()},
        respond(second)},
       "one",
       {1, 1}},
      {"body until close", {respond("HTTP/1.1 200 OK\r\n\r\none"), respond(second)}, "one", {1, 1}},
      {"closed by the server after the body",
       {{read_request(), send_bytes(counted)}, respond(second)},
       "one",
       {1, 1}},
      {"extra bytes after the body",
       {{read_request(), send_bytes(counted + "junk"), test::stall()}, respond(second)},
       "one",
       {1, 1}},
      {"closed by the server when the request arrives",
       {{read_request(), send_bytes(counted), read_request()}, respond(second)},
       "one",
       {2, 1}},
      {"reset by the server when the request arrives",
       {{read_request(), send_bytes(counted), read_request(), test::reset_connection()},
        respond(second)},
       "one",
       {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.scripts);
    auto client = make_release_client(test_settings());
    EXPECT_EQ(fetch(*client, server.origin() + "/release/latest.json"), c.first_expected);
    EXPECT_EQ(fetch(*client, server.origin() + "/release/a.zip"), "two");
    const auto requests = server.requests();
    std::vector<int> counts;
    for (const auto& bytes : requests) {
      int count = 0;
      for (std::size_t at = 0; (at = bytes.find("GET ", at)) != std::string::npos; ++at) ++count;
      counts.push_back(count);
    }
    EXPECT_EQ(counts, c.requests_per_connection);
  }
}

TEST(ReleaseClient, RetriesAKeptConnectionOnlyOnce) {
  const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
  LoopbackServer server({{read_request(), send_bytes(counted), read_request()}, {read_request()}});
  auto client = make_release_client(test_settings());
  EXPECT_EQ(fetch(*client, server.origin() + "/m"), "one");
  EXPECT_EQ(fetch(*client, server.origin() + "/a"),
            "error: " + server.origin() + "/a: Network Error: Unexpected EOF");
  EXPECT_EQ(request_targets(server), (std::vector<std::string>{"/m", "/a", "/a"}));
}

TEST(ReleaseClient, ReportsConnectionFailures) {
  const std::uint16_t free_port = test::unused_loopback_port();
  const test::FullListener full;
  const std::uint16_t full_port = full.port();

  struct FailureCase {
    const char* name;
    std::string url;
    std::chrono::milliseconds connect_timeout;
    std::string expected;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(free_port) + "/a";
  const std::string silent = "http://127.0.0.1:" + std::to_string(full_port) + "/a";
  const std::vector<FailureCase> cases = {
      {"refused", refused, 5s,
       refused + ": Connection Failed: Connect error: " + test::os_text(test::os_code::connection_refused)},
      {"refused through a name", "http://localhost:" + std::to_string(free_port) + "/a", 5s,
       "http://localhost:" + std::to_string(free_port) +
           "/a: Connection Failed: Connect error: " + test::os_text(test::os_code::connection_refused)},
      {"unanswered", silent, 300ms,
       silent + ": Connection Failed: Connect error: connection timed out"},
      {"no connection time at all", refused, 0ms,
       refused + ": Network Error: timed out reading response"},
      {"unknown scheme", "ftp://127.0.0.1/a", 5s,
       "ftp://127.0.0.1/a: Unknown Scheme: unknown scheme 'ftp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_release_client(test_settings(c.connect_timeout));
    EXPECT_EQ(fetch(*client, c.url), "error: " + c.expected);
  }
}

TEST(ReleaseClient, CutsBodiesOffAtTheDeadline) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  {
    SCOPED_TRACE("stalled body");
    LoopbackServer server({{read_request(), send_bytes(head + "part"), test::stall()}});
    auto client = make_release_client(test_settings(5s, stall_deadline));
    EXPECT_EQ(fetch(*client, server.origin() + "/a"), "error: " + test::os_text(test::os_code::receive_timed_out));
  }
  {
    SCOPED_TRACE("trickling body");
    // No read waits long, but the whole body would take five times the deadline.
    const std::string slow_head = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n";
    LoopbackServer server(
        {{read_request(), send_bytes(slow_head), test::trickle(std::string(500, 'x'), 20ms)}});
    auto client = make_release_client(test_settings(5s, stall_deadline));
    const std::string outcome = fetch(*client, server.origin() + "/a");
    EXPECT_TRUE(outcome == "error: timed out reading response" ||
                outcome == "error: " + test::os_text(test::os_code::receive_timed_out))
        << outcome;
  }
}

TEST(ReleaseClient, StopsTheArchiveAtItsCap) {
  struct CapCase {
    std::uint64_t length;
    std::size_t expected;
  };
  const std::string block(1 << 20, 'z');
  // A body of exactly the cap reads the same way, so only the longer one is run.
  for (const CapCase& c : {CapCase{max_archive_size + (1 << 20), max_archive_size}}) {
    SCOPED_TRACE(c.length);
    LoopbackServer server(
        {{read_request(),
          send_bytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n"),
          test::send_repeated(block, c.length / block.size())}});
    auto client = make_release_client(test_settings());
    auto response = release_get(*client, server.origin() + "/big.zip");
    ASSERT_TRUE(response);
    auto body = read_archive_body(**response);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), c.expected);
    EXPECT_EQ(std::count(body->begin(), body->end(), 'z'), static_cast<long>(c.expected));
  }
}

TEST(ReadArchiveBody, RepeatsInterruptedReadsAndReportsOthers) {
  test::FakeBody interrupted("abcd");
  interrupted.fail_before(2, {StreamErrorKind::interrupted, "x"}, 1);
  auto whole = read_archive_body(interrupted);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "abcd");

  test::FakeBody timed_out("ab");
  timed_out.fail_before(2, {StreamErrorKind::timed_out, "timed out reading response"});
  auto failed = read_archive_body(timed_out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "timed out reading response");
}

// Reads one request head over TLS; empty when the client went away.
std::string read_tls_request(test::TlsPeer& peer) {
  std::string bytes;
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    const std::string more = peer.read_some(1);
    if (more.empty()) return {};
    bytes += more;
  }
  return bytes;
}

class ReleaseClientTls : public ::testing::Test {
 protected:
  ReleaseSettings settings() const {
    ReleaseSettings settings = test_settings();
    settings.root_certificates_pem = roots_;
    return settings;
  }
  test::Identity identity() const {
    test::CertificateSpec spec;
    spec.dns_names = {"localhost"};
    spec.ip_addresses = {"127.0.0.1"};
    return ca_.issue(spec);
  }

  test::TestCa ca_;
  std::string roots_ = ca_.root_pem();
};

TEST_F(ReleaseClientTls, KeepsTheConnectionForTheArchive) {
  std::vector<std::string> requests;
  std::string host;
  {
    test::TlsServer server({.identity = identity()}, [&](test::TlsPeer& peer) {
      requests.push_back(read_tls_request(peer));
      peer.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nmanifest");
      requests.push_back(read_tls_request(peer));
      peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\narchive\r\n0\r\n\r\n");
      peer.close_notify();
    });
    host = "localhost:" + std::to_string(server.port());
    auto client = make_release_client(settings());
    EXPECT_EQ(fetch(*client, "https://" + host + "/release/latest.json"), "manifest");
    EXPECT_EQ(fetch(*client, "https://" + host + "/release/a.zip"), "archive");
    EXPECT_EQ(server.resumptions().size(), 1u);
  }
  EXPECT_EQ(requests, (std::vector<std::string>{request_for("/release/latest.json", host),
                                                request_for("/release/a.zip", host)}));
}

TEST_F(ReleaseClientTls, EndsBodiesAndHandshakesWithTheTlsTexts) {
  struct TlsCase {
    const char* name;
    std::function<void(test::TlsPeer&)> script;
    std::string expected;  // "{url}" is the request's URL
    bool trusted = true;
  };
  const auto respond_with = [](std::string response, bool alert) {
    return [response, alert](test::TlsPeer& peer) {
      read_tls_request(peer);
      peer.write(response);
      if (alert) peer.close_notify();
    };
  };
  const std::vector<TlsCase> cases = {
      {"body until the closing alert", respond_with("HTTP/1.1 200 OK\r\n\r\nall of it", true),
       "all of it"},
      {"body until a close without alert", respond_with("HTTP/1.1 200 OK\r\n\r\nall", false),
       "error: connection closed without a tls closing alert"},
      {"counted body cut by the closing alert",
       respond_with("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nall", true),
       "error: response body closed before all bytes were read"},
      {"untrusted server", respond_with("HTTP/1.1 200 OK\r\n\r\n", true),
       "error: {url}: Connection Failed: tls connection init failed: "
       "invalid peer certificate: UnknownIssuer",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TestCa other("some other root");
    test::TlsServer server(
        {.identity = c.trusted ? identity() : other.issue({.dns_names = {"localhost"}})}, c.script);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/a";
    auto client = make_release_client(settings());
    EXPECT_EQ(fetch(*client, url), replace_all(c.expected, "{url}", url));
  }
}

}  // namespace
}  // namespace quelby
