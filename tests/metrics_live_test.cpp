// quorix metrics as a monitoring system sees it: a real node_exporter reads
// the textfile, and the counters it serves for a device grow by the traffic
// sent through the device's tunnel from the cli node.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/file.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNodeExporter = "/usr/bin/prometheus-node-exporter";

// node_exporter with only its textfile collector, on a loopback port of
// srv; ended by its pid.
class NodeExporter {
 public:
  explicit NodeExporter(const std::string& dir) : port_(freeLoopbackPort()) {
    pid_ = startDaemon({kNodeExporter, "--collector.disable-defaults", "--collector.textfile",
                        "--collector.textfile.directory=" + dir,
                        "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                       dir + "/../node_exporter.log");
    for (auto end = std::chrono::steady_clock::now() + 10s;
         page().empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(50ms);
  }
  ~NodeExporter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;

  // Its /metrics page, "" while it does not answer.
  std::string page() const {
    RunResult r = runProgram({"curl", "-sf", "--max-time", "5",
                              "http://127.0.0.1:" + std::to_string(port_) + "/metrics"});
    return r.status == 0 ? r.out : "";
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The value of a series on the page whose labels include `label`, -1 when
// it is not there. node_exporter sorts the labels and may print a value in
// exponent form.
double valueOf(const std::string& page, const std::string& name, const std::string& label) {
  for (std::string_view line : split(page, '\n')) {
    if (!startsWith(line, name + "{") || line.find(label) == std::string_view::npos) continue;
    return std::stod(std::string(line.substr(line.rfind(' ') + 1)));
  }
  return -1;
}

class MetricsLive : public LiveNetwork {};

TEST_F(MetricsLive, NodeExporterServesTheTunnelsCountersAsTheyGrow) {
  if (!fs::exists(kNodeExporter))
    GTEST_SKIP() << "node_exporter (Debian package prometheus-node-exporter) is not installed";
  alice();
  ok({"device", "create", "--name=laptop", "--account=alice"});
  tunnel("cli", "laptop");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));

  const std::string dir = "/run/quorix/metrics/textfile", file = dir + "/quorix.prom";
  fs::create_directories(dir);
  NodeExporter exporter(dir);
  auto scrape = [&] {
    RunResult r = quorix({"metrics", "--textfile=" + file});
    EXPECT_EQ(r.status, 0) << r.err;
    return exporter.page();
  };
  const std::string label = "device=\"laptop\"";
  std::string before = scrape();
  ASSERT_NE(before, "") << "node_exporter does not answer";
  EXPECT_NE(before.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << before;
  EXPECT_NE(before.find("\nquorix_wireguard_up 1\n"), std::string::npos) << before;
  const double rx = valueOf(before, "quorix_device_received_bytes_total", label);
  const double tx = valueOf(before, "quorix_device_sent_bytes_total", label);
  ASSERT_GT(rx, 0) << before;
  ASSERT_GT(tx, 0) << before;
  EXPECT_GT(valueOf(before, "quorix_device_latest_handshake_timestamp_seconds", label), 0);
  EXPECT_EQ(valueOf(before, "quorix_device_enabled", label), 1);

  // About 1.1 MB each way.
  RunResult flood =
      inNode("cli", {"ping", "-q", "-f", "-c", "800", "-s", "1400", "-I", "wg0", "10.8.0.1"});
  ASSERT_EQ(flood.status, 0) << flood.out << flood.err;
  std::string after = scrape();
  EXPECT_GE(valueOf(after, "quorix_device_received_bytes_total", label) - rx, 800.0 * 1400)
      << after;
  EXPECT_GE(valueOf(after, "quorix_device_sent_bytes_total", label) - tx, 800.0 * 1400) << after;

  // The same text passes promtool's checks with the live series in it.
  if (runProgram({"sh", "-c", "command -v promtool"}).status == 0) {
    RunResult check = runProgram({"promtool", "check", "metrics"}, *readFile(file));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");
  }
}

}  // namespace
}  // namespace quorix::testing
