/*
 * Prints one row of host figures. sysinfo::collect fills the system values, and the panel domain,
 * TLS mode and WireGuard endpoint are added beside them. Only a sysinfo::Error from collect is
 * mapped to sysinfo_failed. Failures reading the panel domain or the certificate fall back to an
 * empty name or "self-signed".
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "config/config.h"
#include "core/app_error.h"
#include "panelhost/panelhost.h"
#include "sysinfo/sysinfo.h"

namespace quorix::cmd {

namespace {

// Unreadable site files or certificate leave the dashboard's other figures
// standing: the domain shows empty, the certificate as not renewed.
std::string panelHostname() {
  try {
    return panelhost::currentPanelHostname();
  } catch (const std::exception&) {
    return "";
  }
}

std::string tlsMode() {
  try {
    // Only two values come out: "acme" or "self-signed".
    return panelhost::isACMECert() ? "acme" : "self-signed";
  } catch (const std::exception&) {
    return "self-signed";
  }
}

void info(const Args&) {
  sysinfo::Info i;
  try {
    sysinfo::collect(i);
  } catch (const sysinfo::Error& e) {
    throw AppError(code::kSystem, "sysinfo_failed", e.what());
  }
  // wg_port is the fixed value 51820 here, while the endpoint is reread from the configuration on
  // each call.
  Row row{
      {"architecture", i.architecture},
      {"cpu_cores", i.cpuCores},
      {"cpu_model", i.cpuModel},
      {"cpu_percent", i.cpuPercent},
      {"disk_total_bytes", i.diskTotalBytes},
      {"disk_used_bytes", i.diskUsedBytes},
      {"hostname", i.hostname},
      {"ip", i.ip},
      {"ipv6", i.ipv6},
      {"kernel", i.kernel},
      {"load_avg_1", i.loadAvg1},
      {"load_avg_15", i.loadAvg15},
      {"load_avg_5", i.loadAvg5},
      {"mem_total_bytes", i.memTotalBytes},
      {"mem_used_bytes", i.memUsedBytes},
      {"os", i.os},
      {"panel_hostname", panelHostname()},
      {"platform", i.platform},
      {"product_version", QUORIX_VERSION},
      {"server_time", i.serverTime},
      {"tls_mode", tlsMode()},
      {"uptime_seconds", i.uptimeSeconds},
      {"wg_endpoint", config::load().wgEndpoint},
      {"wg_port", 51820},
  };
  printSuccess("server", std::vector<Row>{row}, "");
}

}  // namespace

extern constexpr Command kServerInfo{
    "server info", "Hostname, addresses, system, CPU, uptime, load and usage", {}, info};

}  // namespace quorix::cmd
