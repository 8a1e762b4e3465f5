// The relay and the receiver are what delivery tests judge quorix by, so
// each must behave as documented against a client known to be right: the
// curl command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peers.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
  }

  // The time limit only keeps a peer that stops answering from holding the
  // test until ctest's timeout; a row may set a shorter one of its own.
  static RunResult curl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"curl", "-sS", "--max-time", "30"});
    return runProgram(args, input);
  }

  static std::vector<json> only(const std::vector<json>& records, const std::string& event) {
    std::vector<json> out;
    for (const json& r : records)
      if (r.value("event", "") == event) out.push_back(r);
    return out;
  }
};

// A leading dot and bare CRLFs: what the relay logs must be byte for byte
// what the client meant to send.
const std::string kMessage = "Subject: test\r\nTo: x@y.z\r\n\r\nfirst line\r\n.leading dot\r\n";

TEST_F(Peers, EachRelayModeDelivers) {
  struct Case {
    std::string mode;
    int port;
    std::string scheme;
    std::vector<std::string> extra;
    bool tls;
    bool authOffered;
    std::string user;  // empty: unauthenticated
  };
  const std::vector<std::string> login = {"--user", "relay-user:relay-pass"};
  const std::vector<Case> cases = {
      {"starttls", 2525, "smtp", {"--ssl-reqd", "--user", "relay-user:relay-pass"}, true, true,
       "relay-user"},
      {"tls", 2526, "smtps", login, true, true, "relay-user"},
      {"plain", 2527, "smtp", {}, false, false, ""},
      // curl sends the mail although it was given a login and none was
      // offered: exactly the client mistake this mode is there to expose.
      {"noauth", 2528, "smtp", {"--ssl-reqd", "--user", "relay-user:relay-pass"}, true, false, ""},
  };
  TestCa ca;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Peer relay = Peer::smtp(c.mode, c.port, ca);
    std::vector<std::string> args = {
        "-v", "--url", c.scheme + "://" + kPeerAddress + ":" + std::to_string(c.port) + "/localhost",
        "--mail-from", "a@b.c", "--mail-rcpt", "x@y.z", "--upload-file", "-", "--cacert",
        ca.caCert()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = curl(args, kMessage);
    ASSERT_EQ(r.status, 0) << r.err << relay.errors();

    // AUTH must never be advertised in the clear: a client would be right
    // to send the password before TLS.
    std::string beforeTls = r.err.substr(0, r.err.find("> STARTTLS"));
    bool offered = r.err.find("< 250-AUTH PLAIN") != std::string::npos ||
                   r.err.find("< 250 AUTH PLAIN") != std::string::npos;
    EXPECT_EQ(offered, c.authOffered) << r.err;
    if (c.mode != "tls") {
      EXPECT_EQ(beforeTls.find("AUTH"), std::string::npos) << r.err;
    }

    auto records = relay.records();
    auto ehlos = only(records, "ehlo");
    ASSERT_FALSE(ehlos.empty());
    EXPECT_EQ(ehlos.back()["name"], "localhost");
    EXPECT_EQ(ehlos.back()["tls"], c.tls);
    auto auths = only(records, "auth");
    if (c.user.empty()) {
      EXPECT_TRUE(auths.empty()) << auths.size();
    } else {
      ASSERT_EQ(auths.size(), 1u);
      EXPECT_EQ(auths[0]["user"], c.user);
      EXPECT_EQ(auths[0]["success"], true);
      EXPECT_EQ(auths[0]["tls"], true);
    }
    auto data = only(records, "data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["ehlo"], "localhost");
    EXPECT_EQ(data[0]["tls"], c.tls);
    EXPECT_EQ(data[0]["user"], c.user.empty() ? json(nullptr) : json(c.user));
    EXPECT_EQ(data[0]["mail_from"], "a@b.c");
    EXPECT_EQ(data[0]["rcpt_to"], json::array({"x@y.z"}));
    EXPECT_EQ(base64Decode(data[0]["data_b64"]), kMessage);
  }
}

TEST_F(Peers, RelayRefusesWithoutDelivering) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string rcpt;
    int curlStatus;
    std::string reply;  // in curl's verbose output
  };
  const int port = 2529;
  const std::vector<Case> cases = {
      {"unknown recipient",
       {"--ssl-reqd", "--user", "relay-user:relay-pass"},
       "nobody@y.z",
       55,
       "< 550 5.1.1 "},
      // A wrong login must be answered, not left hanging.
      {"wrong password", {"--ssl-reqd", "--user", "relay-user:wrong"}, "x@y.z", 67, "< 535 "},
      {"no TLS", {}, "x@y.z", 55, "< 530 "},
  };
  TestCa ca;
  Peer relay = Peer::smtp("starttls", port, ca);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "-v", "--url", std::string("smtp://") + kPeerAddress + ":" + std::to_string(port) +
                           "/localhost",
        "--mail-from", "a@b.c", "--mail-rcpt", c.rcpt, "--upload-file", "-", "--cacert",
        ca.caCert()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = curl(args, kMessage);
    EXPECT_EQ(r.status, c.curlStatus) << r.err;
    EXPECT_NE(r.err.find(c.reply), std::string::npos) << r.err;
  }
  EXPECT_TRUE(only(relay.records(), "data").empty());

  // The refusal is one long UTF-8 line: a client that cuts replies at 512
  // bytes or at a byte boundary mangles it.
  RunResult r = curl({"-v", "--url",
                      std::string("smtp://") + kPeerAddress + ":" + std::to_string(port) +
                          "/localhost",
                      "--mail-from", "a@b.c", "--mail-rcpt", "nobody@y.z", "--upload-file", "-",
                      "--cacert", ca.caCert(), "--ssl-reqd", "--user", "relay-user:relay-pass"},
                     kMessage);
  auto at = r.err.find("< 550 ");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string line = r.err.substr(at + 2, r.err.find('\n', at) - at - 2);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_GE(line.size(), 600u) << line;
  EXPECT_NE(line.find("é"), std::string::npos) << line;
  EXPECT_NE(line.find("—"), std::string::npos) << line;
  EXPECT_EQ(r.err.find("< 550-"), std::string::npos) << "not one line: " << r.err;
}

TEST_F(Peers, ReceiverAnswersByPath) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    int curlStatus;
    std::string written;  // curl's -w output
  };
  const int port = 8080;
  const std::string base = std::string("http://") + kPeerAddress + ":" + std::to_string(port);
  const std::vector<Case> cases = {
      {"/status/500", {}, 0, "500"},
      {"/status/418?x=1", {}, 0, "418"},
      {"/redirect", {}, 0, "302 " + base + "/status/200"},
      {"/anything", {}, 0, "204"},
      // Never answers: only the client's own limit ends it.
      {"/hang", {"--max-time", "2"}, 28, "000"},
  };
  Peer hook = Peer::webhook(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = {"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                                     base + c.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = curl(args);
    EXPECT_EQ(r.status, c.curlStatus) << r.err;
    std::string written = r.out;
    while (!written.empty() && written.back() == ' ') written.pop_back();
    EXPECT_EQ(written, c.written);
  }

  // /slow never ends: a reader that stops after 200 kB is the one to hang up.
  RunResult slow = runProgram(
      {"sh", "-c", "curl -sS " + base + "/slow | head -c 200000 | wc -c"});
  EXPECT_EQ(slow.out, "200000\n") << slow.err;

  // A POST is logged as sent: header order and repeats kept, body exact.
  const std::string body = std::string("{\"event\":\"é\"}\n") + std::string(3000, 'x');
  RunResult post = curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Second: 2", "-H",
                         "X-First: 1", "-H", "X-Second: again", "-H",
                         "Content-Type: application/json", "--data-binary", "@-",
                         base + "/hooks/a?b=c"},
                        body);
  EXPECT_EQ(post.out, "204") << post.err;
  json last = hook.records().back();
  EXPECT_EQ(last["method"], "POST");
  EXPECT_EQ(last["path"], "/hooks/a?b=c");
  EXPECT_EQ(base64Decode(last["body_b64"]), body);
  std::vector<std::string> mine;
  for (const json& h : last["headers"]) {
    std::string name = h[0];
    if (name.rfind("X-", 0) == 0 || name == "Content-Type")
      mine.push_back(name + ": " + h[1].get<std::string>());
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"X-Second: 2", "X-First: 1", "X-Second: again",
                                            "Content-Type: application/json"}));
}

TEST_F(Peers, ReceiverServesHttpsTrustedOnlyByThisTest) {
  const int port = 8081;
  const std::string p = std::to_string(port);
  TestCa ca;
  Peer hook = Peer::webhook(port, &ca);
  ca.trustInThisProcess();
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"name from /etc/hosts", {"https://hook.test:" + p + "/status/201"}},
      {"name pinned", {"--resolve", "hook.test:" + p + ":" + kPeerAddress,
                       "https://hook.test:" + p + "/status/201"}},
      {"address", {std::string("https://") + kPeerAddress + ":" + p + "/status/201"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = curl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "201");
  }
  auto records = hook.records();
  ASSERT_EQ(records.size(), cases.size());
  EXPECT_EQ(records[0]["headers"][0], json::array({"Host", "hook.test:" + p}));

  // Anything else in srv keeps the system's trust: the test CA stays this
  // process's secret, and an untrusted client never reaches the handler.
  RunResult other =
      inNode("srv", {"curl", "-sS", "-o", "/dev/null",
                     std::string("https://") + kPeerAddress + ":" + p + "/status/201"});
  EXPECT_EQ(other.status, 60) << other.err;
  EXPECT_EQ(hook.records().size(), cases.size());
}

}  // namespace
}  // namespace quorix::testing
