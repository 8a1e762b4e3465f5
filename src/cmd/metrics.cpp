/*
 * Implements the "metrics" command. It reads the server state once and renders it to exposition
 * text with metrics::render. It then either prints that text or hands it to metrics::writeTextfile
 * for the given path.
 */
#include "metrics/metrics.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"

namespace quorix::cmd {

namespace {

constexpr Flag kFlags[] = {
    {"textfile", FlagType::String, "",
     "write to this file atomically (for node_exporter's textfile collector, e.g. "
     "/var/lib/prometheus/node-exporter/quorix.prom) instead of standard output"}};

void run(const Args& args) {
  std::string text = metrics::render(metrics::read());
  const std::string& path = args.str("textfile");
  // args.given tells an absent flag apart from an empty one. Absent means print; --textfile "" is
  // rejected below.
  if (!args.given("textfile")) {
    if (settings().output == "json")
      return printSuccess("metrics", std::vector<Row>{Row{{"text", text}}}, "");
    // Text mode writes the exposition unchanged to descriptor 1. It bypasses printSuccess, so
    // there is no control-character escaping and no skipped-rows check.
    return writeAll(1, text);
  }
  if (path.empty())
    throw AppError(code::kValidation, "invalid_textfile", "--textfile needs a file path");
  try {
    metrics::writeTextfile(path, text);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "textfile_write_failed", e.what());
  }
  printSuccess("metrics", std::vector<Row>{Row{{"path", path}}}, "metrics written to " + path);
}

}  // namespace

extern constexpr Command kMetrics{
    "metrics",
    "Print the server's state for Prometheus (text exposition format 0.0.4): wg0, devices, "
    "accounts, packages, webhook queue, inboxes, the newest backup, fail2ban bans",
    kFlags, run};

}  // namespace quorix::cmd
