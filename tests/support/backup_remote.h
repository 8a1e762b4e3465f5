#pragma once
// Running the `backup remote` commands from the backup copy's tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run.h"

namespace quorix::testing {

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
