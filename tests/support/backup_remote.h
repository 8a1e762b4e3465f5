#pragma once
// Running the `backup remote` commands from the backup copy's tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {

// The destination's name the tests configure, and the address it stands
// for (a documentation address: another machine, never this one). The
// commands resolve it, so it goes into the process's private /etc/hosts.
inline constexpr const char* kBackupHost = "backup.example.net";
inline void nameTheBackupHost(const std::string& more = "") {
  writeFile("/etc/hosts",
            std::string("127.0.0.1 localhost\n192.0.2.10 ") + kBackupHost + "\n" + more);
}

// Runs `backup remote ARGS...` in JSON mode: its envelope.
inline nlohmann::json remoteCommand(std::vector<std::string> args) {
  args.insert(args.begin(), {"--output=json", "backup", "remote"});
  RunResult r = quorix(args);
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
  return j;
}

// "ok", or the failure's key and message.
inline std::string outcome(const nlohmann::json& envelope) {
  if (envelope.value("success", false)) return "ok";
  return envelope["errors"].value("key", "?") + ": " + envelope["errors"].value("msg", "?");
}

}  // namespace quorix::testing
