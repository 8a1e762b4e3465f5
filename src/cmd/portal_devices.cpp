#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  store::Db db = store::openDb();
  std::string owner = requireEnabledAccount(db, args.str("account"));
  // One reading of wg0 serves both the last-seen times and the figures.
  wireguard::LiveStatus live = wireguard::ops().status();
  std::vector<wireguard::Device> listed = devices::listSeen(db, live);
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& d : listed) {
    // The stored username, from the same row the listing joins: the match
    // is the database's own, whatever case the session was signed for.
    if (d.account != owner) continue;
    wireguard::PeerStatus peer;
    if (auto it = live.peers.find(d.publicKey); live.up && it != live.peers.end())
      peer = it->second;
    std::string state = d.enabled ? "enable" : "disable";
    rows.push_back(Row{{"id", d.id},
                       {"address", d.address},
                       {"address6", d.address6},
                       {"disabled_by", d.disabledBy},
                       {"down_kbps", d.effDown},
                       {"up_kbps", d.effUp},
                       {"last_seen_at", d.lastSeen},
                       {"latest_handshake", peer.latestHandshake},
                       {"name", d.name},
                       {"public_key", d.publicKey},
                       {"rx_bytes", peer.rxBytes},
                       {"tx_bytes", peer.txBytes},
                       {"state", state}});
    lines.push_back(d.name + "\t" + d.address + "\t" + state);
  }
  printSuccess("devices", rows, lines);
}

}  // namespace

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"}};

extern constexpr Command kPortalDevices{"portal devices",
                                        "List one account's devices (never any key)", kFlags, run};

}  // namespace quorix::cmd
