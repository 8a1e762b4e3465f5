#pragma once
// A machine to copy backups to: an SSH server in the lan node with a login
// account of its own, both gone with the object.
#include <optional>
#include <string>
#include <vector>

#include "support/peers.h"

namespace quorix::testing {

class SshHost {
 public:
  // The account is "bkp" followed by the port, so tests running side by side
  // (each on its own port) never share one.
  explicit SshHost(int port);
  ~SshHost();
  SshHost(const SshHost&) = delete;
  SshHost& operator=(const SshHost&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& home() const { return home_; }
  // The base64 part of the server's host public key.
  const std::string& hostKey() const { return hostKey_; }

  // Lets `publicKey` log in: the account's ~/.ssh/authorized_keys.
  void authorize(const std::string& publicKey) const;
  // Restarts the server under a host key it never had.
  void newHostKey();

  // Writes a file of the account's, under its home.
  void put(const std::string& name, const std::string& content) const;
  // A file under the home, "" when missing.
  std::string read(const std::string& name) const;
  // The names directly in the home, sorted.
  std::vector<std::string> files() const;
  // The server's log.
  std::string log() const;

 private:
  void start();
  // Runs a shell script in lan as root; throws when it fails.
  std::string shell(const std::string& script, const std::string& input = "") const;

  int port_;
  std::string user_, home_, hostKey_;
  std::optional<Peer> server_;
};

}  // namespace quorix::testing
