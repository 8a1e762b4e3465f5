// The broker's log as the real journal holds it: a unit named like the
// broker's, run by a systemd booted in a container, read back through
// `log tail` and `log search`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class BrokerJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    std::string why = container.boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  }
  void TearDown() override { EXPECT_TRUE(container.stop()) << "the container is still running"; }
  // The lines of `quorix log ARGS` run inside, or the error key.
  json log(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/local/bin/quorix", "--output=json", "log"});
    RunResult r = container.run(args);
    json out = json::parse(r.out, nullptr, false);
    if (out.is_discarded()) return "unparsed: " + r.out + r.err;
    if (!out.value("success", false)) return out["errors"]["key"];
    return out["results"]["log"][0];
  }
  SystemdContainer container;
};

// The text after "host sh[pid]: " of each line.
std::vector<std::string> messages(const json& lines) {
  std::vector<std::string> out;
  if (!lines.is_array()) return out;
  for (const std::string line : lines) {
    size_t at = line.find("]: ");
    out.push_back(at == line.npos ? line : line.substr(at + 3));
  }
  return out;
}

TEST_F(BrokerJournal, TailAndSearchReadTheBrokerUnitsJournal) {
  EXPECT_EQ(log({"tail", "--source=broker"})["lines"], nullptr) << "nothing logged yet";

  // From a script: systemd logs the command line of the unit it starts.
  writeFile("/etc/quorix-test-broker.sh",
            "echo 'broker starting'\necho 'serving admin.sock'\necho 'broker stopping'\n");
  RunResult ran = container.run({"systemd-run", "--wait", "--quiet", "--unit=quorix-broker",
                                 "/bin/sh", "/etc/quorix-test-broker.sh"});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;

  // journald may file the lines a moment after the unit has ended.
  json tail;
  for (int i = 0; i < 100; i++) {
    tail = log({"tail", "--source=broker", "--lines=100"});
    std::vector<std::string> got = messages(tail["lines"]);
    if (std::find(got.begin(), got.end(), "broker stopping") != got.end()) break;
    usleep(50000);
  }
  std::vector<std::string> got = messages(tail["lines"]);
  std::vector<std::string> printed;
  for (const std::string& m : got)
    if (m.rfind("broker ", 0) == 0 || m.rfind("serving ", 0) == 0) printed.push_back(m);
  EXPECT_EQ(printed,
            (std::vector<std::string>{"broker starting", "serving admin.sock", "broker stopping"}))
      << tail.dump();

  json found = log({"search", "--source=broker", "--query=admin.sock"});
  EXPECT_EQ(messages(found["matches"]), std::vector<std::string>{"serving admin.sock"})
      << found.dump();
}

}  // namespace
}  // namespace quorix::testing
