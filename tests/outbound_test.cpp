// What the panel may send to: the checks on what administrators type in, and
// the guard every outgoing connection passes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <system_error>

#include "core/net/host.h"
#include "outbound/outbound.h"
#include "support/run.h"

namespace quorix::outbound {
namespace {

// The text a check refuses with, or "" when it accepts.
template <class Check>
std::string refusal(Check check) {
  // Only Refused is caught; any other exception escapes and fails the test, so an unexpected error
  // is not mistaken for acceptance.
  try {
    check();
  } catch (const Refused& e) {
    return e.what();
  }
  return "";
}

TEST(Outbound, BlockedAddresses) {
  struct Case {
    const char* address;
    bool blocked;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"0.0.0.0", true},
      {"::", true},
      {"169.254.169.254", true},
      {"fe80::1", true},
      {"224.0.0.1", true},
      {"239.1.2.3", true},
      {"ff02::1", true},
      {"ff0e::5", true},
      {"10.8.0.5", true},
      {"10.8.0.0", true},
      {"fd42:42:42::9", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.8.0.5", true},
      {"10.8.1.1", false},
      {"192.168.1.10", false},
      {"10.99.1.2", false},
      {"172.16.0.1", false},
      {"203.0.113.7", false},
      {"fd42:42:43::1", false},
      {"2001:db8::1", false},
      {"::ffff:203.0.113.7", false},
      {"0.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto a = net::parseAddress(c.address);
    // ASSERT ends the loop before a failed parse would be dereferenced.
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(blocked(*a), c.blocked) << c.address;
  }
}

TEST(Outbound, ConnectGuardNamesTheAddress) {
  // Zero-initialised so port and padding are defined; only family and address are set.
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  // The refusal names the address as text; the ::ffff:-mapped form below is named by its IPv4
  // part.
  EXPECT_EQ(refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v4)); }),
            "connections to 127.0.0.1 are not allowed");
  inet_pton(AF_INET, "10.99.1.2", &v4.sin_addr);
  EXPECT_EQ(refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v4)); }), "");
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  EXPECT_EQ(refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v6)); }),
            "connections to 127.0.0.1 are not allowed");
  inet_pton(AF_INET6, "fd42:42:42::7", &v6.sin6_addr);
  EXPECT_EQ(refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v6)); }),
            "connections to fd42:42:42::7 are not allowed");
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_EQ(refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v6)); }), "");
}

// The server's own addresses are refused like loopback, as its interfaces
// hold them when the connection is tried.
TEST(Outbound, ConnectGuardRefusesTheServersOwnAddresses) {
  // Saved so the real interface reader can be put back at the end.
  const net::LocalAddressesFunc real = net::localAddressesFunc();
  std::vector<std::string> own = {"192.0.2.7", "2001:db8::5"};
  // The lambda captures own by reference, so reassigning own later changes what the guard sees
  // without installing a new function.
  net::localAddressesFunc() = [&] {
    std::vector<net::Prefix> out;
    for (const std::string& a : own) out.push_back(*net::parseAddress(a));
    return out;
  };
  auto connect = [](const char* address) {
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    // inet_pton returns 1 only for a valid dotted IPv4 string; anything else is tried as IPv6, so
    // one helper covers both families.
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1)
      return refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v4)); });
    inet_pton(AF_INET6, address, &v6.sin6_addr);
    return refusal([&] { checkConnect(reinterpret_cast<sockaddr*>(&v6)); });
  };
  struct Case {
    const char* address;
    std::string refusal;
  } cases[] = {
      {"192.0.2.7", "connections to 192.0.2.7 are not allowed"},
      {"::ffff:192.0.2.7", "connections to 192.0.2.7 are not allowed"},
      {"2001:db8::5", "connections to 2001:db8::5 are not allowed"},
      {"192.0.2.8", ""},
      {"2001:db8::6", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(connect(c.address), c.refusal) << c.address;

  // Read again at each attempt: an address the server has just taken is
  // refused, one it gave up is allowed again.
  own = {"192.0.2.8"};
  EXPECT_EQ(connect("192.0.2.8"), "connections to 192.0.2.8 are not allowed");
  EXPECT_EQ(connect("192.0.2.7"), "");

  // When they cannot be read, nothing is let through blindly.
  net::localAddressesFunc() = []() -> std::vector<net::Prefix> {
    // Reading the interfaces fails with EMFILE at every attempt.
    throw std::system_error(EMFILE, std::generic_category(), "reading the interfaces' addresses");
  };
  // rfind at position 0 is a prefix test: the refusal names the address, then opens a
  // parenthesised reason from the failed read.
  EXPECT_EQ(connect("192.0.2.9").rfind("connections to 192.0.2.9 are not allowed (reading", 0), 0u)
      << connect("192.0.2.9");
  // Puts the real reader back so later tests in the process see the actual interfaces.
  net::localAddressesFunc() = real;
}

TEST(Outbound, Urls) {
  // The expected texts of the four refusal kinds; the last is only a prefix, followed by the
  // parser's own reason.
  const std::string scheme = "the URL must be http:// or https:// with a host and no credentials";
  const std::string panel = "this address cannot be called from the panel";
  const std::string blank = "the URL cannot contain spaces or control characters";
  const std::string unsendable = "the URL cannot be sent: ";
  // The scheme is matched in any case. A port with letters is a scheme error, while one above
  // 65535 gets the parser's reason. %20 passes in the path but not in the host, and raw UTF-8 and
  // braces pass in the path. Length is bounded: 9 + 1990 = 1999 characters pass, 9 + 1992 = 2001
  // are too long.
  struct Case {
    std::string url, error;
  } cases[] = {
      {"https://hook.example.net/x?a=1", ""},
      {"HTTP://hook.example.net", ""},
      {"http://192.168.1.10:8080/path", ""},
      {"http://10.8.1.1/", ""},
      {"http://[2001:db8::1]:443/", ""},
      // Not literal addresses: resolved, and then guarded, at each attempt.
      {"http://127.1/", ""},
      {"http://2130706433/", ""},
      {"http://0x7f000001/", ""},
      {"http://0177.0.0.1/", ""},
      {"http://localhost:9/", ""},
      {"http://127.0.0.1/", panel},
      {"http://127.0.0.1:8080/x", panel},
      {"http://[::1]/", panel},
      {"http://[::ffff:127.0.0.1]/", panel},
      {"http://169.254.169.254/latest", panel},
      {"http://10.8.0.5/", panel},
      {"http://224.0.0.1/", panel},
      {"ftp://hook.example.net/", scheme},
      {"http://user:pw@hook.example.net/", scheme},
      {"http://@hook.example.net/", scheme},
      {"http:///path", scheme},
      {"http:hook.example.net", scheme},
      {"hook.example.net", scheme},
      {"", scheme},
      {"http://hook.example.net:80a/", scheme},
      // libcurl refuses to send these: they could never be delivered.
      {"http://hook.example.net/\n", blank},
      {"http://host:8081/a b", blank},
      {"http://host:8081/a?q=a b", blank},
      {"http://host:8081/a#a b", blank},
      {"http://ho st/", blank},
      {" http://host/", blank},
      {"http://host/\t", blank},
      {"http://host/\x7f", blank},
      {"http://host:8081/a%20b", ""},
      {"http://a<b/", unsendable + "Bad hostname"},
      {"http://a*b:80/", unsendable + "Bad hostname"},
      {"http://a%20b/", unsendable + "Bad hostname"},
      {"http://host:99999/",
       unsendable + "Port number was not a decimal number between 0 and 65535"},
      {"http://[1.2.3.4]/", unsendable + "Bad IPv6 address"},
      {"http://host/\xc3\xa9{a}", ""},
      {"http://[::1/", scheme},
      {"http://h/" + std::string(1990, 'a'), ""},
      {"http://h/" + std::string(1992, 'a'), "the URL is too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal([&] { validUrl(c.url); }), c.error) << c.url;
  // urlHost drops the brackets of an IPv6 literal and the port, and stops at a query that follows
  // the host directly.
  EXPECT_EQ(urlHost("http://[::1]:80/x"), "::1");
  EXPECT_EQ(urlHost("https://a.example:8443?x"), "a.example");
}

TEST(Outbound, Headers) {
  // An empty name is accepted whatever the value, even one with CR LF. Names reach 100 characters
  // and values 1000. Content-Type, Host, Content-Length, Transfer-Encoding, Connection and Upgrade
  // are refused in any letter case, as are names with spaces or underscores. Values may be empty
  // but hold no CR, LF or NUL.
  struct Case {
    std::string name, value, error;
  } cases[] = {
      {"X-Token", "abc", ""},
      {"", "ignored\r\n", ""},
      {"X-Empty", "", ""},
      {std::string(100, 'a'), "v", ""},
      {std::string(101, 'a'), "v", "invalid header name"},
      {"Content-Type", "text/plain", "invalid header name"},
      {"HOST", "h", "invalid header name"},
      {"content-length", "1", "invalid header name"},
      {"Transfer-Encoding", "x", "invalid header name"},
      {"Connection", "x", "invalid header name"},
      {"Upgrade", "x", "invalid header name"},
      {"X Bad", "v", "invalid header name"},
      {"X_Bad", "v", "invalid header name"},
      {"X-Ok", std::string(1000, 'v'), ""},
      {"X-Ok", std::string(1001, 'v'), "invalid header value"},
      {"X-Ok", "a\rb", "invalid header value"},
      {"X-Ok", "a\nb", "invalid header value"},
      {"X-Ok", std::string("a\0b", 3), "invalid header value"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { validHeader(c.name, c.value); }), c.error) << c.name;
}

TEST(Outbound, EmailAddressesAreBareAddresses) {
  // A bare address only: a quoted local part and a bracketed address literal pass, while display
  // names, angle brackets, lists, comments, surrounding space and CR LF fail. The limit is 255
  // bytes: 243 + 12 passes, 244 + 12 fails.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"ops@example.net", true},
      {"first.last+tag@sub.example.net", true},
      {"\"odd one\"@example.net", true},
      {"a@[192.0.2.1]", true},
      {"Ops <a@b.c>", false},
      {"<a@b.c>", false},
      {" a@b.c", false},
      {"a@b.c ", false},
      {"a@b.c, d@e.f", false},
      {"a@b.c (x)", false},
      {"a@b.c\r\n", false},
      {"a@", false},
      {"@b.c", false},
      {"a b@c.d", false},
      {"", false},
      {std::string(243, 'a') + "@example.net", true},   // 255 bytes
      {std::string(244, 'a') + "@example.net", false},  // 256 bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { validEmail(c.text); }), c.ok ? "" : "invalid e-mail address") << c.text;
}

TEST(Outbound, ValueText) {
  using nlohmann::json;
  // Strings print unquoted and other non-numbers as compact JSON. Numbers keep all their digits:
  // 999999 and 0.0001 stay decimal, while 1000000, 1234567 and 0.00001 switch to exponent form
  // (1e+06, 1.234567e+06, 1e-05). The integer 1500000 and the double 1.5e6 print alike.
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {"alice", "alice"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1500000, "1.5e+06"},
      {1.5e6, "1.5e+06"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {123456.7, "123456.7"},
      {1234567, "1.234567e+06"},
      {-42, "-42"},
      {0, "0"},
      {true, "true"},
      {false, "false"},
      {json(nullptr), "null"},
      {json::array({1, "a"}), "[1,\"a\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueText(c.value), c.text) << c.value.dump();
}

TEST(Outbound, EventMessageByteForByte) {
  // Headers end with CR LF and body lines with LF only. Params print sorted by key with numbers
  // through valueText, and the CR LF inside a value becomes two spaces so it cannot start a new
  // line.
  nlohmann::json params = {
      {"used_mb", 1500000}, {"name", "line\r\nbreak"}, {"limit_mb", 1000}, {"ok", true}};
  EXPECT_EQ(eventMessage("ops@example.net", "panel@example.net", "quota_exceeded", params),
            "To: ops@example.net\r\nFrom: panel@example.net\r\nSubject: [quorix] quota_exceeded\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "Event: quota_exceeded\n\n"
            "limit_mb: 1000\nname: line  break\nok: true\nused_mb: 1.5e+06\n");
  // With no params the message ends right after the event line and its blank line.
  EXPECT_EQ(eventMessage("a@b.c", "d@e.f", "device_down", nlohmann::json::object()),
            "To: a@b.c\r\nFrom: d@e.f\r\nSubject: [quorix] device_down\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nEvent: device_down\n\n");
}

// Most commands never send: libcurl is loaded by those that do, never linked.
TEST(Outbound, TheProgramDoesNotLinkLibcurl) {
  // ldd lists the binary's linked shared libraries; it must succeed, so that an empty listing
  // cannot pass by default.
  testing::RunResult ldd = testing::runProgram({"ldd", QUORIX_BINARY});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << ldd.out;
}

// The guard sees every address a name resolves to, before connecting.
TEST(Outbound, HttpToTheServerItselfIsRefusedAtEachAddress) {
  struct Case {
    std::string url;
    std::vector<std::string> refusals;
  } cases[] = {
      {"http://127.0.0.1:9/", {"connections to 127.0.0.1 are not allowed"}},
      {"http://127.1:9/", {"connections to 127.0.0.1 are not allowed"}},
      {"http://2130706433:9/", {"connections to 127.0.0.1 are not allowed"}},
      {"http://[::ffff:127.0.0.1]:9/", {"connections to 127.0.0.1 are not allowed"}},
      {"http://localhost:9/",
       {"connections to 127.0.0.1 are not allowed", "connections to ::1 are not allowed"}},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.url = c.url;
    std::string error;
    try {
      sendHttp(req);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_NE(std::find(c.refusals.begin(), c.refusals.end(), error), c.refusals.end())
        << c.url << ": " << error;
  }
}

}  // namespace
}  // namespace quorix::outbound
