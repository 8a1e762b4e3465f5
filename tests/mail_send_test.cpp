// One e-mail through the relay in the lan node, in each of its modes, and
// every way the conversation can fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "outbound/outbound.h"
#include "support/peers.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
using outbound::MailRelay;

// The body mixes header lines that already end in CR LF with bare LF line ends and has a line that
// begins with a dot. Comparing it with kOnTheWire checks that bare LFs gain a CR, existing CR LFs
// are not doubled, and the dot line arrives as written.
const std::string kMessage =
    "To: ops@example.net\r\nFrom: panel@example.net\r\nSubject: [quorix] device_down\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nEvent: device_down\n\n.name: laptop\n";
// What the relay must receive: every line end CR LF once.
const std::string kOnTheWire =
    "To: ops@example.net\r\nFrom: panel@example.net\r\nSubject: [quorix] device_down\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nEvent: device_down\r\n\r\n.name: laptop\r\n";

// Each SMTP peer is built with ca_, so SetUp trusts ca_ in this process before any test connects.
// That lets the peers' certificates verify during TLS.
class MailSend : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    ca_.trustInThisProcess();
  }
  static MailRelay relay(const std::string& encryption, int port, const std::string& user = "",
                         const std::string& password = "") {
    // The host is always "relay.test", so only the port decides which peer answers.
    return MailRelay{"relay.test", port, encryption, user, password};
  }
  // "" when sent, else the reason.
  static std::string send(const MailRelay& r, const std::string& to = "ops@example.net") {
    // Only std::runtime_error is turned into a reason; any other exception escapes and fails the
    // test. The empty string stands for success, so callers compare the result with "".
    try {
      outbound::sendMail(r, "panel@example.net", to, kMessage);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
  // Records without an "event" field count as "" and are never returned.
  static std::vector<json> events(const Peer& p, const std::string& kind) {
    std::vector<json> out;
    for (const json& r : p.records())
      if (r.value("event", "") == kind) out.push_back(r);
    return out;
  }
  TestCa ca_;
};

TEST_F(MailSend, EachModeDeliversTheMessageAsMeant) {
  struct Case {
    std::string mode, encryption;
    int port;
    std::string user;
    bool tls;
  } cases[] = {
      {"starttls", "starttls", 2530, "relay-user", true},
      {"tls", "tls", 2531, "relay-user", true},
      {"plain", "none", 2532, "", false},
  };
  // Each case starts its own peer on its own port, so records from one mode cannot mix with
  // another's.
  for (const Case& c : cases) {
    Peer p = Peer::smtp(c.mode, c.port, ca_);
    // A password goes with a user name only; the plain case sends no credentials at all, since a
    // password without encryption is refused (see FailuresSayWhatWentWrong).
    EXPECT_EQ(send(relay(c.encryption, c.port, c.user, c.user.empty() ? "" : "relay-pass")), "")
        << c.mode << "\n"
        << p.errors();
    auto data = events(p, "data");
    ASSERT_EQ(data.size(), 1u) << c.mode;
    EXPECT_EQ(data[0]["ehlo"], "localhost") << c.mode;
    EXPECT_EQ(data[0]["tls"], c.tls) << c.mode;
    // Without a login the record may lack "user" or hold null; either way it is compared as "".
    EXPECT_EQ(data[0].value("user", json()).is_null() ? "" : data[0]["user"].get<std::string>(),
              c.user)
        << c.mode;
    EXPECT_EQ(data[0]["mail_from"], "panel@example.net");
    EXPECT_EQ(data[0]["rcpt_to"], json::array({"ops@example.net"}));
    // The peer records the data in base64, which keeps the CR bytes intact through JSON for the
    // exact comparison.
    EXPECT_EQ(base64Decode(data[0]["data_b64"]), kOnTheWire) << c.mode;
  }
}

// The three peers differ in what they offer. "plain" on 2534 offers no STARTTLS, and "noauth" on
// 2535 offers no login.
TEST_F(MailSend, FailuresSayWhatWentWrong) {
  Peer starttls = Peer::smtp("starttls", 2533, ca_);
  Peer plain = Peer::smtp("plain", 2534, ca_);
  Peer noauth = Peer::smtp("noauth", 2535, ca_);
  // rfind(p, 0) == 0 is true only when p matches at the start of s.
  auto startsWith = [](const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; };

  std::string wrong = send(relay("starttls", 2533, "relay-user", "wrong"));
  EXPECT_TRUE(startsWith(wrong, "smtp auth: 535")) << wrong;

  std::string refused = send(relay("starttls", 2533, "relay-user", "relay-pass"), "nobody@x.y");
  EXPECT_TRUE(startsWith(refused, "550 5.1.1 Destinataire refus\xc3\xa9")) << refused;
  // The reason must keep more than 600 bytes of the relay's reply rather than a short prefix of
  // it.
  EXPECT_GT(refused.size(), 600u);
  EXPECT_TRUE(events(starttls, "data").empty());

  EXPECT_EQ(send(relay("starttls", 2534, "relay-user", "relay-pass")),
            "the server does not offer STARTTLS");
  // When STARTTLS is missing, the client must stop before sending any AUTH over the unencrypted
  // link.
  EXPECT_TRUE(events(plain, "auth").empty()) << "no login before TLS";

  // libcurl would mail unauthenticated when the relay offers no login.
  EXPECT_EQ(send(relay("starttls", 2535, "relay-user", "relay-pass")),
            "smtp auth: the server offers no login");
  EXPECT_TRUE(events(noauth, "data").empty());
  EXPECT_TRUE(events(noauth, "rcpt").empty()) << "no MAIL FROM without the login";

  // The same plain peer is refused again, this time because credentials were given with encryption
  // "none".
  EXPECT_EQ(send(relay("none", 2534, "relay-user", "relay-pass")),
            "refusing to send a password without encryption");
  MailRelay loop{"127.0.0.1", 2534, "none", "", ""};
  // The loopback address is refused by the client itself, and the reason names the host and port
  // it tried.
  EXPECT_EQ(send(loop), "connecting to 127.0.0.1:2534: connections to 127.0.0.1 are not allowed");
}

TEST_F(MailSend, AnUntrustedCertificateEndsTheConversation) {
  Peer tls = Peer::smtp("tls", 2536, ca_);
  TestCa other;
  // The peer's certificate was made by ca_. After trusting `other`, the client is expected to
  // reject that certificate.
  other.trustInThisProcess();
  std::string failed = send(relay("tls", 2536, "relay-user", "relay-pass"));
  // The reason is prefixed "smtp client: ", and the peer recorded no AUTH, so the credentials
  // never left the client.
  EXPECT_EQ(failed.rfind("smtp client: ", 0), 0u) << failed;
  EXPECT_TRUE(events(tls, "auth").empty());
}

}  // namespace
}  // namespace quorix::testing
