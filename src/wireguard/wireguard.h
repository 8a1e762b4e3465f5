#pragma once
// The wg0 interface: keys, tunnel addresses, the device listing, the server
// and client configuration texts, live synchronisation and live status. The
// database is the only source of truth; the interface is regenerated from it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/skipped_rows.h"
#include "store/store.h"
#include "wireguard/constants.h"

namespace quorix::wireguard {

// A peer as listed.
struct Device {
  std::string id;
  std::string name;
  std::string address;
  std::string address6;  // "" when none
  std::string account;   // owner's username, "" when none
  std::string lastSeen;  // "YYYY-MM-DD hh:mm:ss", "" when never seen
  std::string disabledBy;
  std::string publicKey, privateKey, presharedKey;
  bool enabled = false;
  std::string package;           // the account's package name, "" when none
  int ownDown = -1, ownUp = -1;  // -1: follows the package
  int effDown = 0, effUp = 0;    // caps in force, 0 unlimited
};

// A peer's live state.
struct PeerStatus {
  std::string endpoint;  // source address without port, "" when none
  int64_t latestHandshake = 0;
  uint64_t rxBytes = 0, txBytes = 0;
  std::string allowedIps;  // as the dump lists them: comma separated, or "(none)"
};

struct LiveStatus {
  bool up = false;
  std::map<std::string, PeerStatus> peers;  // by public key
};

struct Keys {
  std::string privateKey, publicKey, presharedKey;
};

// The package's fixed failures; every other failure is a plain error whose
// text says what went wrong.
enum class Failure { InvalidName, DeviceMissing, SubnetFull, NoEndpoint, BadEndpoint };

class Error : public std::runtime_error {
 public:
  explicit Error(Failure f);
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

// The operations that touch the system, replaceable for tests.
struct Ops {
  std::function<Keys()> newKeys;
  std::function<std::string()> serverPublicKey;
  std::function<void(store::Db&)> sync;
  std::function<LiveStatus()> status;
};
Ops& ops();
Ops defaultOps();

// 1 to 50 ASCII letters, digits, "-" or "_".
bool validName(std::string_view name);
// A host name or an IP address, without port.
bool validEndpoint(std::string_view s);
// fd42:42:42:: followed by the last number of the IPv4 address.
std::string address6For(std::string_view address4);

// The lowest free address of 10.8.0.2 … 10.8.0.254. Throws Error(SubnetFull).
std::string nextAddress(store::Db& db);
std::vector<Device> listDevices(store::Db& db);

// The tunnel addresses wg0 routes to a device: its IPv4 /32, and its IPv6
// /128 when the server runs IPv6 and the device has one.
std::vector<std::string> allowedIps(const Device& device, bool ipv6);

// What keeps a stored device out of the files root's tools read (wg0.conf,
// the ruleset, the tc batch): "" when the checks the device commands make
// hold, else a fixed reason. The name lands in a comment line and the keys
// and addresses in lines of their own, so a line feed in any of them would
// add a peer or an option of the row writer's choosing.
std::string deviceProblem(const Device& device);
// The tunnel addresses alone: a host of 10.8.0.0/24 other than the server's
// and the broadcast address, and "" or a host of fd42:42:42::/64 other than
// the server's, each in its canonical text.
std::string tunnelAddressProblem(std::string_view address, std::string_view address6);
// The devices wg0.conf may carry: the enabled ones failing deviceProblem are
// dropped and, when `left` is given, added to it.
std::vector<Device> renderable(std::vector<Device> devices, std::vector<skipped::Row>* left);

std::string renderServerConfig(const std::string& privateKey, const std::vector<Device>& devices,
                               bool ipv6);
// Uses the configured public endpoint; throws Error(NoEndpoint) without one.
std::string renderDeviceConfig(const std::string& serverPublicKey, const Device& device);

// The configuration without the lines only wg-quick understands, as
// `wg-quick strip` prints it, for `wg syncconf`.
std::string stripConfig(std::string_view config);

bool ipv6Available();
// The server's private key, created on first need and never replaced.
std::string serverKey();
// The key file's key; nullopt when there is none yet. A file that cannot be
// read or holds no key is an error: replacing the server's key would cut off
// every device.
std::optional<std::string> storedServerKey();
// Reads `wg show wg0 dump` output.
LiveStatus parseDump(std::string_view dump);
// How the live peers differ from the enabled devices.
struct PeerDrift {
  int missing = 0;  // enabled devices wg0 does not carry
  int extra = 0;    // peers of no enabled device
  int changed = 0;  // peers whose allowed addresses differ from the device's
  bool any() const { return missing || extra || changed; }
};
PeerDrift peerDrift(const std::vector<Device>& devices, bool ipv6,
                    const std::map<std::string, PeerStatus>& peers);

// Whether wg0 (as `live` read it) and wg0.conf hold what the database
// renders now. Runs no tool. A down interface is not judged: bringing it up
// is the operator's call, and the down alert tells them.
struct Drift {
  PeerDrift peers;
  bool file = false;       // wg0.conf differs from the rendered text
  int enabledDevices = 0;  // as the database holds them
  bool any() const { return peers.any() || file; }
  // For the journal: "1 missing, 0 extra, 0 changed peer(s); wg0.conf rewritten".
  std::string describe() const;
};
Drift drift(store::Db& db, const LiveStatus& live);

// Records handshake times as last-seen times, never moving them backwards;
// returns how many devices changed. One statement for all peers.
int collectSeen(store::Db& db);
int collectSeen(store::Db& db, const LiveStatus& live);

// Traffic history. Counters restart from zero with the interface: a counter
// below its baseline is counted whole, never as a negative difference.
struct Traffic {
  uint64_t rx = 0, tx = 0;
};
Traffic trafficSince(uint64_t lastRx, uint64_t lastTx, uint64_t rx, uint64_t tx);

// A device's latest session as stored.
struct Session {
  unsigned long long id = 0;
  int64_t lastSeen = 0;  // Unix seconds
  std::string endpoint;
};
inline constexpr int64_t kSessionGap = 600;
enum class SessionStep { None, Extend, Start };
// What a handshake does to the latest session: nothing when it was already
// counted, a new session after a gap of more than kSessionGap seconds or from
// another address, else the session goes on.
SessionStep sessionStep(const std::optional<Session>& latest, int64_t handshake,
                        std::string_view endpoint);

// Turns the live counters and handshakes into hourly traffic, monthly
// account usage and sessions. Everything one run writes commits in one
// transaction with the new baselines, so a failure never counts a byte
// twice. Returns the number of sessions started. Throws store::DbError.
int collectHistory(store::Db& db, const LiveStatus& live);
int collectHistory(store::Db& db);

// Deletes sessions, hourly traffic and monthly usage older than `days`
// (at least kMinHistoryDays). Returns the rows deleted; throws on failure
// (std::invalid_argument for too few days).
inline constexpr int kMinHistoryDays = 30;
unsigned long long pruneHistory(store::Db& db, int days);

// Runs the wg tool; a failure reads "wg <first arg>: <run error>: <stderr>"
// with every key in it hidden.
std::string runWG(std::string_view input, const std::vector<std::string>& args);
// Replaces anything shaped like a WireGuard key, so no error message, audit
// row or log ever carries one.
std::string hideKeys(std::string_view text);

}  // namespace quorix::wireguard
