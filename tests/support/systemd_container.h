#pragma once
// A real systemd, booted with systemd-nspawn over this test's own root and
// sharing the server node's network namespace, for the steps that talk to
// systemd. It sees the test's /etc, /quorix and a copy of the binary as
// /usr/local/bin/quorix; its /run and /var are its own.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace quorix::testing {

class SystemdContainer {
 public:
  SystemdContainer() = default;
  SystemdContainer(const SystemdContainer&) = delete;
  SystemdContainer& operator=(const SystemdContainer&) = delete;
  // Powers the container off and waits until it is gone.
  ~SystemdContainer();

  // Boots to basic.target. Returns "" once systemd runs, else why this
  // machine cannot boot it (the container is then gone).
  std::string boot();
  // Runs a program inside, with the test's environment.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "");
  // A path of the container's own tree, as seen from the test.
  std::string path(const std::string& inside) const;
  // Stops it and tells whether both nspawn and the container's init are gone.
  bool stop();

 private:
  pid_t nspawn_ = -1;
  pid_t init_ = -1;
  std::string log_;
};

}  // namespace quorix::testing
