/*
 * Lists the devices the devices package returns when it is given the WireGuard interface's current
 * status alongside the database. Each device yields one structured row of its identity, its own
 * and effective rates and its last-seen time, and one tab-separated text line of name, address and
 * state.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  std::vector<wireguard::Device> listed = devices::listSeen(db, wireguard::ops().status());
  std::vector<Row> rows;
  rows.reserve(listed.size());
  std::vector<std::string> lines;
  for (const auto& d : listed) {
    // The boolean is turned into the same "enable"/"disable" words that device enable and device
    // disable write, so every output uses one vocabulary.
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

extern constexpr Command kDeviceList{
    "device list", "List devices (never includes any private or preshared key)", {}, run};

}  // namespace quorix::cmd
