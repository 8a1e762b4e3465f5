#pragma once
// The far ends of outbound delivery and of the backup copy: an SMTP relay,
// a webhook receiver and an SSH server, run in the lan node as children of
// the test, with a CA of the test's own.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorix::testing {

// Where the peers listen: lan's address, which the certificate also names.
inline constexpr const char* kPeerAddress = "10.99.1.2";

// A throwaway CA and a certificate for relay.test, hook.test, release.test
// and 10.99.1.2
// signed by it, in a temporary directory removed with the object.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& dir() const { return dir_; }
  std::string caCert() const { return dir_ + "/ca.crt"; }
  std::string cert() const { return dir_ + "/leaf.crt"; }
  std::string key() const { return dir_ + "/leaf.key"; }

  // Makes the CA the only one this test process trusts and maps relay.test,
  // hook.test and release.test to the peers, in the process's private /etc; other tests
  // and the rig's own processes keep the system's trust and names.
  void trustInThisProcess() const;

 private:
  std::string dir_;
};

// One daemon in the lan node, ended (and reaped) with the object.
class Peer {
 public:
  // MODE is starttls, tls, plain or noauth (see smtp_relay.py).
  static Peer smtp(const std::string& mode, int port, const TestCa& ca);
  // HTTPS when `ca` is given.
  static Peer webhook(int port, const TestCa* ca = nullptr);
  // An HTTPS release server on every address of lan, serving the files
  // under `root` (see release_server.py).
  static Peer release(int port, const std::string& root, const TestCa& ca);
  // An SSH server run with the configuration file `config`; `dir` (holding
  // it) is removed with the peer.
  static Peer sshd(const std::string& config, const std::string& dir, int port);

  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&&) = delete;
  Peer(const Peer&) = delete;
  ~Peer();

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // What the daemon has logged so far, one object per line of its log.
  std::vector<nlohmann::json> records() const;
  // The daemon's stderr, for failure messages.
  std::string errors() const;

 private:
  // What the daemon writes once it serves: on its standard output, or in
  // its log on standard error.
  struct ReadyMark {
    std::string text;
    bool onStderr;
  };
  // Ready when it prints "ready".
  Peer(std::vector<std::string> argv, std::string dir, int port);
  Peer(std::vector<std::string> argv, std::string dir, int port, ReadyMark mark);
  void stop();

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string dir_;
};

// Decodes the relay's data_b64 field.
std::string base64Decode(const std::string& text);

}  // namespace quorix::testing
