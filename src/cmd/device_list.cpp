#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  try {
    wireguard::collectSeen(db);
  } catch (const std::exception&) {
    // Last-seen times are a courtesy here; the list stands without them.
  }
  std::vector<wireguard::Device> devices;
  try {
    devices = wireguard::listDevices(db);
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  rows.reserve(devices.size());
  std::vector<std::string> lines;
  for (const auto& d : devices) {
    std::string state = d.enabled ? "enable" : "disable";
    rows.push_back(Row{{"id", d.id},
                       {"account", d.account},
                       {"address", d.address},
                       {"address6", d.address6},
                       {"disabled_by", d.disabledBy},
                       {"down_kbps", d.ownDown},
                       {"up_kbps", d.ownUp},
                       {"effective_down_kbps", d.effDown},
                       {"effective_up_kbps", d.effUp},
                       {"last_seen_at", d.lastSeen},
                       {"name", d.name},
                       {"package", d.package},
                       {"public_key", d.publicKey},
                       {"state", state}});
    lines.push_back(d.name + "\t" + d.address + "\t" + state);
  }
  printSuccess("devices", rows, lines);
}

}  // namespace

Command deviceListCommand() {
  return {"device list", "List devices (never includes any private or preshared key)", {}, run};
}

}  // namespace quorix::cmd
