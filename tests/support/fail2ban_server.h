#pragma once
// A real fail2ban server for one test case, inside the test process's own
// mount namespace: tmpfs over /etc/fail2ban (Debian's files without their
// jail defaults, plus the test's jails), /run/fail2ban and /var/lib/fail2ban,
// so the program's fail2ban-client talks to it and to nothing else.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {

struct Fail2banJail {
  std::string name;
  // More lines of its section ("maxretry = 3"); by default it bans with the
  // dummy action, which touches nothing.
  std::string settings;
};

class Fail2banServer {
 public:
  // Writes the configuration and starts `fail2ban-server -f -x`; up once
  // `fail2ban-client status` lists the jails.
  explicit Fail2banServer(const std::vector<Fail2banJail>& jails);
  // Stops the server by its pid (SIGTERM, as its init script would), so its
  // actions take their firewall entries with them.
  ~Fail2banServer();
  Fail2banServer(const Fail2banServer&) = delete;
  Fail2banServer& operator=(const Fail2banServer&) = delete;

  // Why the server is not up, or "".
  const std::string& failure() const { return failure_; }
  // The log the jail watches.
  std::string logOf(const std::string& jail) const;
  // Appends `count` failed SSH logins of `ip`, stamped now, to the jail's log.
  void failLogins(const std::string& jail, const std::string& ip, int count) const;
  RunResult client(std::vector<std::string> args) const;

 private:
  void start(const std::vector<Fail2banJail>& jails);
  std::string serverLog() const;

  pid_t pid_ = -1;
  std::string failure_;
};

// A test with the schema and its own server running the jails it names.
class Fail2banTest : public DbTest {
 protected:
  virtual std::vector<Fail2banJail> jails() const = 0;
  void SetUp() override;
  void TearDown() override;
  Fail2banServer& server() { return *server_; }

 private:
  std::unique_ptr<Fail2banServer> server_;
};

}  // namespace quorix::testing
