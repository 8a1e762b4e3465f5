#pragma once
// A real systemd, booted with systemd-nspawn over this test's own root and
// sharing the server node's network namespace, for the steps that talk to
// systemd. It sees the test's /etc, /quorix and a copy of the binary as
// /usr/local/bin/quorix; its /run and /var are its own. With a network
// namespace of its own it may run the services the node already runs
// (MariaDB on 3306, wg0).
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

namespace quorix::testing {

struct ContainerOptions {
  // A network namespace file (such as /run/netns/NAME) for the container
  // instead of the test's own; mariadb.service is then left unmasked.
  std::string netns;
  // Whether /usr/local/bin starts with a copy of the binary, or empty.
  bool binary = true;
  // "SOURCE:TARGET" host paths it sees, read-only and writable.
  std::vector<std::string> readOnlyBinds;
  std::vector<std::string> binds;
};

class SystemdContainer {
 public:
  SystemdContainer() = default;
  explicit SystemdContainer(ContainerOptions options) : options_(std::move(options)) {}
  SystemdContainer(const SystemdContainer&) = delete;
  SystemdContainer& operator=(const SystemdContainer&) = delete;
  // Powers the container off and waits until it is gone.
  ~SystemdContainer();

  // Boots to basic.target. Returns "" once systemd runs, else why this
  // machine cannot boot it (the container is then gone).
  std::string boot();
  // Runs a program inside (in its namespaces, network too), with the
  // test's environment.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "");
  // A path of the container's own tree, as seen from the test.
  std::string path(const std::string& inside) const;
  // Stops it and tells whether both nspawn and the container's init are gone.
  bool stop();

 private:
  ContainerOptions options_;
  pid_t nspawn_ = -1;
  pid_t init_ = -1;
  std::string log_;
};

}  // namespace quorix::testing
