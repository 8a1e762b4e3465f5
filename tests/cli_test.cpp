// The executable as its callers see it: exact bytes, streams and statuses.
#include <gtest/gtest.h>

#include "support/run.h"

namespace quorix::testing {
namespace {

// The exact bytes that version prints in JSON mode.
const char* kVersionJson =
    "{\n  \"success\": true,\n  \"results\": {\n    \"version\": [\n      {\n"
    "        \"version\": \"0.9.5\"\n      }\n    ]\n  }\n}\n";

// Builds the unknown_error envelope that JSON mode prints on stdout for a usage error. msg is
// inserted unescaped, so callers write quotes as \".
std::string unexpected(const std::string& msg) {
  return "{\n  \"success\": false,\n  \"errors\": {\n    \"code\": \"unknown_error\",\n"
         "    \"key\": \"unexpected_error\",\n    \"msg\": \"" +
         msg + "\"\n  }\n}\n";
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// In JSON mode an error goes to stdout as an envelope with stderr empty. In text mode it goes to
// stderr after "Error: ". Both exit with status 1.
TEST(Cli, ExactOutputs) {
  const std::string kSeeHelp =
      " (see quorix version --help for the flags, each written --name=value)";
  // The --output value must match exactly: "JSON" and an empty value are both rejected.
  const std::string badOutput = "Error: --output must be \"text\" or \"json\"\n";
  const Case cases[] = {
      {{"version"}, 0, "quorix version 0.9.5\n", ""},
      {{"--version"}, 0, "quorix version 0.9.5\n", ""},
      {{"--output=json", "version"}, 0, kVersionJson, ""},
      {{"version", "--output=json"}, 0, kVersionJson, ""},
      {{"version", "positional", "words"}, 0, "quorix version 0.9.5\n", ""},
      {{"--output=JSON", "version"}, 1, "", badOutput},
      {{"--output=", "version"}, 1, "", badOutput},
      {{"--output=json", "--bogus", "version"},
       1,
       unexpected("unknown flag: --bogus" + kSeeHelp),
       ""},
      // The mode is what was read before the failing word.
      {{"version", "--bogus", "--output=json"},
       1,
       "",
       "Error: unknown flag: --bogus" + kSeeHelp + "\n"},
      {{"--output=json", "audit", "list", "--limit=x"},
       1,
       unexpected(R"(invalid argument \"x\" for \"--limit\" flag: not an integer (write )"
                  R"(--limit=N with N a whole number))"),
       ""},
      {{"--output=json", "audit", "list", "--action", "--actor=admin:x"},
       1,
       unexpected("flag needs a value: write --action=VALUE as one word"),
       ""},
      {{"--output=json", "audit", "list", "--", "--output=text"},
       1,
       unexpected(R"(\"--\" is not accepted: every flag is written --name=value)"),
       ""},
      {{"--output=json", "nosuch"},
       1,
       unexpected(R"(unknown command \"nosuch\" for \"quorix\")"),
       ""},
  };
  for (const auto& c : cases) {
    // Runs the executable with these arguments and captures its status, stdout and stderr.
    RunResult r = quorix(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// No arguments, a group with no command, and --help all print usage with status 0.
TEST(Cli, GroupsPrintHelp) {
  for (auto args :
       std::vector<std::vector<std::string>>{{}, {"audit"}, {"audit", "list", "--help"}}) {
    RunResult r = quorix(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    // The hidden --client-ip flag must not show in any help text.
    EXPECT_EQ(r.out.find("client-ip"), std::string::npos) << "hidden flags stay hidden";
  }
}

TEST(Cli, UnreachableDatabaseIsConnectionFailed) {
  // Port 1 on the local host is used as a database that cannot be reached.
  RunResult r = quorix({"--output=json", "audit", "list"}, "",
                       {{"QUORIX_DB_HOST", "127.0.0.1"}, {"QUORIX_DB_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"code\": \"db_error\",\n    \"key\": \"connection_failed\""),
            std::string::npos)
      << r.out;
  // The same failure in text mode reaches stderr only.
  r = quorix({"audit", "prune"}, "", {{"QUORIX_DB_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, 7), "Error: ");
}

}  // namespace
}  // namespace quorix::testing
