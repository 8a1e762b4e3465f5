// One HTTP exchange as a webhook delivery makes it, against the receiver in
// the lan node: what it sends, what counts as the answer, and where the
// guard and the time limit step in.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "core/net/host.h"
#include "outbound/outbound.h"
#include "support/peers.h"
#include "support/rig.h"
#include "support/sockets.h"
#include "webhook/webhook.h"

namespace quorix::testing {
namespace {

using outbound::HttpRequest;
using outbound::sendHttp;

class HttpSend : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
  }
  // The status, or "error: " and the reason.
  static std::string outcome(const HttpRequest& req) {
    try {
      return std::to_string(sendHttp(req));
    } catch (const std::runtime_error& e) {
      return std::string("error: ") + e.what();
    }
  }
  static HttpRequest to(const std::string& url) {
    HttpRequest req;
    req.url = url;
    return req;
  }
};

TEST_F(HttpSend, TheAnswersStatusIsTheOutcome) {
  Peer hook = Peer::webhook(8091);
  const std::string base = "http://10.99.1.2:8091";
  struct Case {
    std::string path, outcome;
  } cases[] = {
      {"/status/204", "204"},
      {"/status/500", "500"},
      {"/redirect", "302"},  // the redirect itself, not followed
      {"/slow", "200"},      // an endless body is never read
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(to(base + c.path)), c.outcome) << c.path;
  EXPECT_EQ(hook.records().size(), 4u) << "one request each, the redirect not followed";
  HttpRequest hang = to(base + "/hang");
  hang.limit = std::chrono::milliseconds(1500);
  std::string hung = outcome(hang);
  EXPECT_EQ(hung.rfind("error: ", 0), 0u) << hung;
  EXPECT_NE(hung.find("imed out"), std::string::npos) << hung;
}

TEST_F(HttpSend, SendsExactlyTheRequestAndNoProxySeesIt) {
  Peer hook = Peer::webhook(8092);
  setenv("http_proxy", "http://10.99.1.2:9", 1);
  setenv("HTTP_PROXY", "http://10.99.1.2:9", 1);
  HttpRequest req = to("http://10.99.1.2:8092/in?a=1");
  req.headers = {{"Content-Type", "application/json"}, {"X-Token", "s3cret"}, {"X-Empty", ""}};
  req.body = R"({"event":"device_down","params":{"name":"laptop"}})";
  EXPECT_EQ(outcome(req), "204");
  auto records = hook.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/in?a=1");
  EXPECT_EQ(r["body"], req.body);
  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& h : r["headers"]) seen[h[0].get<std::string>()].push_back(h[1]);
  EXPECT_EQ(seen["Content-Type"], std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen["X-Token"], std::vector<std::string>{"s3cret"});
  EXPECT_EQ(seen["X-Empty"], std::vector<std::string>{""});
  EXPECT_EQ(seen.count("Expect"), 0u);
  HttpRequest get = to("http://10.99.1.2:8092/q?event=x");
  get.method = "GET";
  EXPECT_EQ(outcome(get), "204");
  records = hook.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["method"], "GET");
  EXPECT_EQ(records[1]["body"], "");
}

TEST_F(HttpSend, HttpsTrustsTheSystemsRootsOnly) {
  TestCa ca;
  Peer hook = Peer::webhook(8093, &ca);
  const std::string url = "https://hook.test:8093/status/204";
  ca.trustInThisProcess();
  EXPECT_EQ(outcome(to(url)), "204");
  // Another CA's certificate is refused.
  TestCa other;
  other.trustInThisProcess();
  std::string refused = outcome(to(url));
  EXPECT_EQ(refused.rfind("error: ", 0), 0u) << refused;
}

// What a webhook attempt records: 2xx is success, any other answer its
// status and "unexpected status N".
TEST_F(HttpSend, AWebhookTryRecordsTheStatus) {
  Peer hook = Peer::webhook(8095);
  struct Case {
    std::string path;
    long code;
    std::string error;
  } cases[] = {
      {"/status/204", 204, ""},
      {"/status/500", 500, "unexpected status 500"},
      {"/redirect", 302, "unexpected status 302"},
  };
  for (const Case& c : cases) {
    webhook::Target t;
    t.url = "http://10.99.1.2:8095" + c.path;
    webhook::Outcome o = webhook::sendHttp("device_down", {{"name", "laptop"}}, t);
    EXPECT_EQ(o.code, c.code) << c.path;
    EXPECT_EQ(o.error, c.error) << c.path;
  }
}

// A name that resolves to a blocked address and an allowed one is reached
// through the allowed one.
TEST_F(HttpSend, TheGuardSkipsOnlyTheBlockedAddressesOfAName) {
  Peer hook = Peer::webhook(8094);
  writeFile("/etc/hosts", "127.0.0.1 both.test\n10.99.1.2 both.test\n127.0.0.1 loop.test\n");
  EXPECT_EQ(outcome(to("http://both.test:8094/status/204")), "204");
  EXPECT_EQ(outcome(to("http://loop.test:8094/status/204")),
            "error: connections to 127.0.0.1 are not allowed");
}

// The server's services listen on its own addresses as on loopback: a
// webhook or relay pointed at one of them, by address or by name, never
// reaches them. The addresses are the node's real interfaces.
TEST_F(HttpSend, TheServersOwnAddressesAreRefusedAtEachAttempt) {
  std::vector<std::string> own;
  for (const net::Prefix& p : net::localAddresses()) own.push_back(net::ruleString(p));
  // (Not wg0's 10.8.0.1: other tests take wg0 down and up.)
  for (const char* a : {"127.0.0.1", "10.99.0.1", "10.99.1.1"})
    EXPECT_NE(std::find(own.begin(), own.end(), a), own.end()) << a;
  EXPECT_EQ(std::find(own.begin(), own.end(), "10.99.1.2"), own.end()) << "lan's, not ours";

  writeFile("/etc/hosts", "10.99.1.1 own.test\n");
  struct Case {
    const char *listen, *host;
  } cases[] = {{"10.99.0.1", "10.99.0.1"}, {"10.99.1.1", "10.99.1.1"}, {"10.99.1.1", "own.test"}};
  for (const Case& c : cases) {
    UniqueFd listener = listenOn(c.listen, 8096);
    const std::string refused = std::string("connections to ") + c.listen + " are not allowed";
    HttpRequest req = to(std::string("http://") + c.host + ":8096/");
    req.limit = std::chrono::milliseconds(2000);
    EXPECT_EQ(outcome(req), "error: " + refused) << c.host;
    std::string mailed;
    try {
      outbound::sendMail({c.host, 8096, "none", "", ""}, "panel@example.net", "ops@example.net",
                         "Subject: x\r\n\r\nx\n");
    } catch (const std::runtime_error& e) {
      mailed = e.what();
    }
    EXPECT_EQ(mailed, std::string("connecting to ") + c.host + ":8096: " + refused);
    pollfd waiting{listener.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << c.host << ": the listener was reached";
  }
}

}  // namespace
}  // namespace quorix::testing
