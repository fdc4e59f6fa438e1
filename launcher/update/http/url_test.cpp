/*
 * Checks parse_url and the Url accessors against tables of input text and the expected
 * serialisation or error text, and checks domain_to_ascii directly. Most tables use ParseCase and
 * run through expect_cases, which parses each input with or without a base and compares one
 * outcome string. Tables that need more than href(), such as request targets, credentials and
 * connection fields, use their own case struct and loop. One test builds release URLs from every
 * single byte and from odd file names, then checks that the request target stays printable and
 * that href() parses back to itself.
 */
#include "launcher/update/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/idna.h"
#include "tests/support/host_command.h"

namespace quelby {
namespace {

// One table row: when `fails` is set, the second field holds the error text without its "error: "
// prefix.
struct ParseCase {
  std::string input;
  std::string href;  // or the error's text when `fails`
  bool fails = false;
};

// Turns success and failure into one string so that a single EXPECT_EQ covers both. A wrong
// success then shows its href, and a wrong failure shows its error text.
std::string outcome(const Result<Url, UrlError>& result) {
  return result ? result->href() : "error: " + result.error().text();
}

void expect_cases(const std::vector<ParseCase>& cases, const Url* base) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A null base picks the one-argument overload, which refuses relative references. A non-null
    // base resolves each input against *base.
    const auto result = base ? parse_url(c.input, *base) : parse_url(c.input);
    EXPECT_EQ(outcome(result), c.fails ? "error: " + c.href : c.href);
  }
}

// The default port is dropped only when it matches the scheme. For https, ":443", ":0443" and an
// empty ":" vanish, but ":80" stays. Backslashes count as slashes, and missing or extra slashes
// after "https:" are tolerated.
TEST(Url, ReleaseUrlsNormalise) {
  const std::vector<ParseCase> cases = {
      {"https://Releases.EXAMPLE/release/latest.json",
       "https://releases.example/release/latest.json"},
      {"https://releases.example", "https://releases.example/"},
      {"https://releases.example:443/release/a.zip", "https://releases.example/release/a.zip"},
      {"https://releases.example:0443/a", "https://releases.example/a"},
      {"https://releases.example:/a", "https://releases.example/a"},
      {"https://releases.example:80/a", "https://releases.example:80/a"},
      {"http://releases.example:80/a", "http://releases.example/a"},
      {"http://releases.example:8080/a", "http://releases.example:8080/a"},
      {"HTTPS://releases.example/a", "https://releases.example/a"},
      // Tabs and newlines vanish anywhere; C0 controls and spaces only at the ends.
      {" \t\x01https://rel\teases.example/rel\nease/a\r.zip \x1f\x7f",
       "https://releases.example/release/a.zip%20%1F%7F"},
      {"https://releases.example/release/a.zip \x1f \x0b",
       "https://releases.example/release/a.zip"},
      {"https://releases.example/release/a b\"<>`{}|^~!$&'()*+,;=:@.zip",
       "https://releases.example/release/a%20b%22%3C%3E%60%7B%7D|^~!$&'()*+,;=:@.zip"},
      {"https://releases.example/release/\x01\x7f", "https://releases.example/release/%01%7F"},
      {"https://releases.example/release/Spiel \xc3\xa4.zip",
       "https://releases.example/release/Spiel%20%C3%A4.zip"},
      {"https://releases.example/release/100%.zip", "https://releases.example/release/100%.zip"},
      {"https://releases.example/release/%41%zz", "https://releases.example/release/%41%zz"},
      {"https://releases.example/release/a\\b\\c.zip",
       "https://releases.example/release/a/b/c.zip"},
      {"https:\\\\releases.example\\release", "https://releases.example/release"},
      {"https:releases.example/a", "https://releases.example/a"},
      {"https:////releases.example/a", "https://releases.example/a"},
  };
  expect_cases(cases, nullptr);
}

// "." and ".." segments are removed even when written as %2e in either case, but three dots are an
// ordinary segment. A removed final dot leaves a trailing slash. For example, "/release/\\." reads
// as "/release//.", and dropping "." leaves "/release//".
TEST(Url, DotSegments) {
  const std::vector<ParseCase> cases = {
      {"https://h/release/./a.zip", "https://h/release/a.zip"},
      {"https://h/release/../a.zip", "https://h/a.zip"},
      {"https://h/release/%2e%2E/a.zip", "https://h/a.zip"},
      {"https://h/release/.%2e/a", "https://h/a"},
      {"https://h/release/%2e./a", "https://h/a"},
      {"https://h/release/%2E/a", "https://h/release/a"},
      {"https://h/release/.", "https://h/release/"},
      {"https://h/release/..", "https://h/"},
      {"https://h/release/\\..\\..\\..\\x", "https://h/x"},
      {"https://h/release/\\.", "https://h/release//"},
      {"https://h/release/...", "https://h/release/..."},
      {"https://h/release/%2e%2e%2e", "https://h/release/%2e%2e%2e"},
      {"https://h/release/.?q", "https://h/release/?q"},
      {"https://h/release/..#f", "https://h/#f"},
      {"https://h/release//a", "https://h/release//a"},
  };
  expect_cases(cases, nullptr);
}

// The request target never includes the fragment, and it drops "?" when the query is empty, while
// href() keeps both. An https query encodes a single quote as %27, but the "foo" scheme keeps it.
// The fragment encodes a backtick and keeps a second "#".
TEST(Url, QueryAndFragment) {
  struct Case {
    std::string input;
    std::string target;  // what follows "GET "
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://h/release/a?b c'\"<>#d e", "/release/a?b%20c%27%22%3C%3E",
       "https://h/release/a?b%20c%27%22%3C%3E#d%20e"},
      {"https://h/release/a?x?y/z\\w", "/release/a?x?y/z\\w", "https://h/release/a?x?y/z\\w"},
      {"https://h/release/a?", "/release/a", "https://h/release/a?"},
      {"https://h/release/a#", "/release/a", "https://h/release/a#"},
      {"https://h/release/a#b#c`", "/release/a", "https://h/release/a#b#c%60"},
      {"https://h/release/a?\xc3\xa4", "/release/a?%C3%A4", "https://h/release/a?%C3%A4"},
      {"https://h?q", "/?q", "https://h/?q"},
      {"https://h#f", "/", "https://h/#f"},
      {"foo://h/a?b'c", "/a?b'c", "foo://h/a?b'c"},
  };
  // href() and request_target() must agree on the same parse, so each case checks both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->request_target(), c.target);
    EXPECT_EQ(url->href(), c.href);
  }
}

// The last "@" ends the userinfo, so earlier "@" become %40. The first ":" splits user from
// password, so later colons become %3A. An empty password drops its colon. "%41" stays as written
// rather than being decoded.
TEST(Url, Credentials) {
  struct Case {
    std::string input;
    std::string username;
    std::string password;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://user:secret@h/", "user", "secret", "https://user:secret@h/"},
      {"https://user@h/", "user", "", "https://user@h/"},
      {"https://:secret@h/", "", "secret", "https://:secret@h/"},
      {"https://user:@h/", "user", "", "https://user@h/"},
      {"https://@h/", "", "", "https://h/"},
      {"https://a@b@h/", "a%40b", "", "https://a%40b@h/"},
      {"https://us er:p:w@h/", "us%20er", "p%3Aw", "https://us%20er:p%3Aw@h/"},
      {"https://u;=[]^|@h/", "u%3B%3D%5B%5D%5E%7C", "", "https://u%3B%3D%5B%5D%5E%7C@h/"},
      {"https://\xc3\xa4:%41@h/", "%C3%A4", "%41", "https://%C3%A4:%41@h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    // has_credentials() must follow the two fields exactly, including the case where only the
    // password is set.
    EXPECT_EQ(url->has_credentials(), !c.username.empty() || !c.password.empty());
    EXPECT_EQ(url->href(), c.href);
  }
}

// A host whose last label is numeric must be IPv4. Parts may be hex (0x), octal (leading 0) or
// decimal, and the last part fills the remaining bytes. For example, "10.1.258" gives 258 = 1*256
// + 2, so 10.1.1.2. A non-numeric last label ("1.2.x") stays a domain, while "foo.0x" fails.
TEST(Url, Ipv4Hosts) {
  const std::vector<ParseCase> cases = {
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0X7F.0.0.0x1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://10.1.258/", "http://10.1.1.2/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://%30x7f.1/", "http://127.0.0.1/"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "http://127.0.0.1/"},
      {"http://1.2.x/", "http://1.2.x/"},
      {"http://0x7g/", "http://0x7g/"},
      {"http://1.2.3.4.x/", "http://1.2.3.4.x/"},
      {"http://4294967296/", "invalid IPv4 address", true},
      {"http://1.2.3.256/", "invalid IPv4 address", true},
      {"http://256.1.2.3/", "invalid IPv4 address", true},
      {"http://1.2.65536/", "invalid IPv4 address", true},
      {"http://1.2.3.4.5/", "invalid IPv4 address", true},
      {"http://1.2.3.09/", "invalid IPv4 address", true},
      {"http://1..2/", "invalid IPv4 address", true},
      {"http://foo.0x/", "invalid IPv4 address", true},
      {"http://foo.09/", "invalid IPv4 address", true},
      {"http://99999999999999999999999/", "invalid IPv4 address", true},
  };
  expect_cases(cases, nullptr);
}

// Serialisation compresses the longest run of zero pieces, and the first one on a tie.
// "1:0:0:2:0:0:3:4" has two runs of two and becomes "1::2:0:0:3:4". A lone zero is never
// compressed. Dotted IPv4 tails become two hex pieces, and text inside brackets is not
// percent-decoded.
TEST(Url, Ipv6Hosts) {
  const std::vector<ParseCase> cases = {
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[ABCD:EF01::0001]/", "http://[abcd:ef01::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
      {"https://[::1]:443/", "https://[::1]/"},
      {"http://[::1/", "invalid IPv6 address", true},
      {"http://[::1]x/", "invalid IPv6 address", true},
      {"http://[]/", "invalid IPv6 address", true},
      {"http://[:1]/", "invalid IPv6 address", true},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address", true},
      {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address", true},
      {"http://[1::2::3]/", "invalid IPv6 address", true},
      {"http://[1:]/", "invalid IPv6 address", true},
      {"http://[12345::]/", "invalid IPv6 address", true},
      {"http://[g::]/", "invalid IPv6 address", true},
      {"http://[::1.2.3]/", "invalid IPv6 address", true},
      {"http://[::1.2.3.4.5]/", "invalid IPv6 address", true},
      {"http://[::1.2.3.256]/", "invalid IPv6 address", true},
      {"http://[::01.2.3.4]/", "invalid IPv6 address", true},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address", true},
      {"http://[::%31]/", "invalid IPv6 address", true},
  };
  expect_cases(cases, nullptr);
}

TEST(Url, DomainHosts) {
  // Non-transitional: "ß" stays. Wine's conversion follows the older rules that
  // map it to "ss"; Windows, since version 8, keeps it.
  const std::string sharp_s_host =
      test::running_under_wine() ? "https://fass.de/" : "https://xn--fa-hia.de/";
  // The host is percent-decoded first, then converted by IDNA and lower-cased. Bytes that decode
  // to forbidden code points (%20, %25, %2F, %00) therefore fail as domain characters. Underscores
  // and empty labels pass.
  const std::vector<ParseCase> cases = {
      {"https://B\xc3\xbc" "cher.Example/", "https://xn--bcher-kva.example/"},
      {"https://B%C3%BC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://fa\xc3\x9f.de/", sharp_s_host},
      {"https://XN--NXASMQ6B.example/", "https://xn--nxasmq6b.example/"},
      {"https://ex%C2%ADample.com/", "https://example.com/"},  // soft hyphen maps to nothing
      {"https://a\xe3\x80\x82" "b\xc3\xa4/", "https://a.xn--b-0fa/"},  // ideographic full stop
      {"https://h%41/", "https://ha/"},
      {"https://a_b.example/", "https://a_b.example/"},
      {"https://a..b./", "https://a..b./"},
      {"https://xn--a.example/", "invalid international domain name", true},
      {"https://xn--/", "invalid international domain name", true},
      {"https://%C2%AD/", "invalid international domain name", true},
      {"https://%FF.example/", "invalid international domain name", true},
      {"https://exa mple.com/", "invalid domain character", true},
      {"https://a<b/", "invalid domain character", true},
      {"https://a^b/", "invalid domain character", true},
      {"https://a|b/", "invalid domain character", true},
      {"https://a%20b/", "invalid domain character", true},
      {"https://a%00b/", "invalid domain character", true},
      {"https://a%25b/", "invalid domain character", true},
      {"https://a%2Fb/", "invalid domain character", true},
      {"https://a\x7f" "b/", "invalid domain character", true},
      {"https://a\x01" "b/", "invalid domain character", true},
      {"https://a%/", "invalid domain character", true},
  };
  expect_cases(cases, nullptr);
}

TEST(Url, AuthorityFailures) {
  const std::vector<ParseCase> cases = {
      {"https://h:65535/", "https://h:65535/"},
      {"https://h:65536/", "invalid port number", true},
      {"https://h:99999999999999999999/", "invalid port number", true},
      {"https://h:12a/", "invalid port number", true},
      {"https://h:-1/", "invalid port number", true},
      {"https://h: 1/", "invalid port number", true},
      {"https://", "empty host", true},
      {"https:", "empty host", true},
      {"https:///", "empty host", true},
      {"https://user@/x", "empty host", true},
      {"https://user:pw@", "empty host", true},
      {"https://:443/", "empty host", true},
      {"https://?q", "empty host", true},
      {"https://#f", "empty host", true},
      {"https:///x", "https://x/"},
      {"", "relative URL without a base", true},
      {"/release/latest.json", "relative URL without a base", true},
      {"releases.example/release", "relative URL without a base", true},
      {"1http://h/", "relative URL without a base", true},
  };
  expect_cases(cases, nullptr);
}

// A redirect may lead anywhere; the caller refuses schemes other than http
// and https only after a successful parse.
TEST(Url, OtherSchemesParse) {
  struct Case {
    std::string input;
    std::string scheme;
    std::string href;
  };
  // Default ports of ftp (21) and wss (443) are dropped, and "localhost" in a file URL becomes an
  // empty host. A drive letter stops ".." from climbing above it. A non-special host keeps its
  // case. "foo:/.//b" keeps "/." so that "//b" is not read back as a host.
  const std::vector<Case> cases = {
      {"ftp://files.example/a", "ftp", "ftp://files.example/a"},
      {"ftp://files.example:21/a", "ftp", "ftp://files.example/a"},
      {"wss://h:443/", "wss", "wss://h/"},
      {"file:///etc/passwd", "file", "file:///etc/passwd"},
      {"file://localhost/etc", "file", "file:///etc"},
      {"file:c:\\x\\..\\..\\y", "file", "file:///c:/y"},
      {"FILE://Host/x", "file", "file://host/x"},
      {"mailto:someone@example.com", "mailto", "mailto:someone@example.com"},
      {"javascript:alert(1)", "javascript", "javascript:alert(1)"},
      {"data:text/plain,a b", "data", "data:text/plain,a b"},
      {"foo://Host/a b/../c", "foo", "foo://Host/c"},
      {"foo://", "foo", "foo://"},
      {"foo:/.//b", "foo", "foo:/.//b"},
      {"a+b-c.d:x", "a+b-c.d", "a+b-c.d:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->href(), c.href);
  }
  // Non-special and file schemes still fail on forbidden host characters, bad IPv6 text and bad
  // ports.
  const std::vector<ParseCase> failures = {
      {"foo://ho st/", "invalid domain character", true},
      {"foo://h<t/", "invalid domain character", true},
      {"foo://[1::2::3]/", "invalid IPv6 address", true},
      {"foo://h:x/", "invalid port number", true},
      {"file://a b/", "invalid domain character", true},
      {"file://[::1/", "invalid IPv6 address", true},
  };
  expect_cases(failures, nullptr);
}

// A same-scheme reference without slashes ("https:x") resolves against the base, while "http:y"
// with another scheme takes "y" as its host. A scheme-relative "//" reference keeps the base
// scheme and replaces its authority, credentials included. Empty or whitespace-only input gives
// the base without its fragment.
TEST(Url, RelativeReferences) {
  const auto base = parse_url("https://user:pw@releases.example:8443/release/dir/latest.json?q#f");
  ASSERT_TRUE(base);
  // The prefix shared by every result that keeps the base authority, including credentials and the
  // non-default port 8443.
  const std::string origin = "https://user:pw@releases.example:8443";
  const std::vector<ParseCase> cases = {
      {"//mirror.example/x", "https://mirror.example/x"},
      {"\\\\mirror.example\\x", "https://mirror.example/x"},
      {"/x", origin + "/x"},
      {"\\x", origin + "/x"},
      {"x.zip", origin + "/release/dir/x.zip"},
      {"./x", origin + "/release/dir/x"},
      {"../x", origin + "/release/x"},
      {"../../../../x", origin + "/x"},
      {"%2e%2e/x", origin + "/release/x"},
      {"..", origin + "/release/"},
      {".", origin + "/release/dir/"},
      {"x y", origin + "/release/dir/x%20y"},
      {"?n", origin + "/release/dir/latest.json?n"},
      {"#g", origin + "/release/dir/latest.json?q#g"},
      {"", origin + "/release/dir/latest.json?q"},
      {"  \t", origin + "/release/dir/latest.json?q"},
      {"https:x", origin + "/release/dir/x"},
      {"https:/x", origin + "/x"},
      {"https://other.example/y", "https://other.example/y"},
      {"HTTPS://Other.Example:443/Y", "https://other.example/Y"},
      {"http://plain.example/y", "http://plain.example/y"},
      {"http:y", "http://y/"},
      {"ftp://files.example/y", "ftp://files.example/y"},
      {"mailto:x", "mailto:x"},
      {"//", "empty host", true},
      {"///x", "https://x/"},
      {"//user@", "empty host", true},
      {"//h:70000/", "invalid port number", true},
      {"//[::1/", "invalid IPv6 address", true},
      {"//1.2.3.300/", "invalid IPv4 address", true},
      {"//a b/", "invalid domain character", true},
      {"//xn--a/", "invalid international domain name", true},
  };
  expect_cases(cases, &*base);
}

// A base with an opaque path accepts only a fragment-only reference, which keeps the base query.
// Any other relative text fails as if there were no base.
TEST(Url, RelativeToOpaqueBase) {
  const auto base = parse_url("mailto:a@b?x");
  ASSERT_TRUE(base);
  EXPECT_EQ(outcome(parse_url("#f", *base)), "mailto:a@b?x#f");
  EXPECT_EQ(outcome(parse_url("x", *base)), "error: relative URL without a base");
}

// port_or_default() falls back to 443, 80 or 21 by scheme, and to 0 for an unknown scheme or no
// host. http on 443 keeps its port because the default there is 80. connect_host() strips IPv6
// brackets, while host_and_port() keeps them.
TEST(Url, ConnectionFields) {
  struct Case {
    std::string input;
    HostKind kind;
    std::string connect_host;
    std::uint16_t port;
    std::string host_and_port;
  };
  const std::vector<Case> cases = {
      {"https://releases.example/", HostKind::domain, "releases.example", 443, "releases.example"},
      {"http://releases.example/", HostKind::domain, "releases.example", 80, "releases.example"},
      {"https://releases.example:8443/", HostKind::domain, "releases.example", 8443,
       "releases.example:8443"},
      {"http://127.0.0.1:443/", HostKind::ipv4, "127.0.0.1", 443, "127.0.0.1:443"},
      {"https://[::1]:8443/", HostKind::ipv6, "::1", 8443, "[::1]:8443"},
      {"https://[::1]/", HostKind::ipv6, "::1", 443, "[::1]"},
      {"ftp://h/", HostKind::domain, "h", 21, "h"},
      {"foo://h/", HostKind::opaque, "h", 0, "h"},
      {"mailto:x", HostKind::none, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url->connect_host(), c.connect_host);
    EXPECT_EQ(url->port_or_default(), c.port);
    EXPECT_EQ(url->host_and_port(), c.host_and_port);
  }
}

// Whatever the manifest's file name holds, the joined archive URL parses and
// its request target is safe to put in a request line.
TEST(Url, AnyFileNameGivesAPrintableRequestTarget) {
  // Names carrying query, fragment, percent, backslash, dot and CR/LF text, plus two bytes that do
  // not form valid UTF-8, are appended directly after "/release/".
  std::vector<std::string> names = {"", " ", "a b", "\xc3\xa4.zip", "#", "?", "%", "%zz",
                                    "\\", "\\.", ".", "a\r\nHost: evil", "\xff\xfe"};
  // Every byte value from 0 to 255, each placed between "a" and "b".
  for (int byte = 0; byte < 256; ++byte) {
    names.push_back("a" + std::string(1, static_cast<char>(byte)) + "b");
  }
  for (const auto& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    const auto url = parse_url("https://releases.example/release/" + name);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->host, "releases.example");
    const std::string target = url->request_target();
    // No name, not even "." or "\\.", may leave the "/release/" directory.
    EXPECT_TRUE(target.starts_with("/release/")) << target;
    for (const char ch : target) {
      // char may be signed, so bytes at 0x80 and above compare below 0x20 and also fail. The
      // target must therefore be printable ASCII without spaces, which forces space, control and
      // CR/LF bytes to be percent-encoded.
      EXPECT_TRUE(ch > 0x20 && ch < 0x7f) << target;
    }
    // The serialised form reads back as the same URL.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(Idna, DomainToAscii) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  // nullopt means domain_to_ascii refused the input. Upper case is folded, and an already-encoded
  // label passes unchanged. The last row uses an explicit length so that its embedded NUL stays in
  // the string and is refused.
  const std::vector<Case> cases = {
      {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example"},
      {"B\xc3\x9c" "CHER.example", "xn--bcher-kva.example"},
      {"xn--nxasmq6b", "xn--nxasmq6b"},
      {"xn--a", std::nullopt},
      {std::string("a\0\xc3\xa4", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(domain_to_ascii(c.input), c.output);
  }
}

}  // namespace
}  // namespace quelby
