#pragma once
// The server's one nftables table, rendered whole from the database and
// loaded in one step after every change to its inputs.
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/net/prefix.h"
#include "core/skipped_rows.h"
#include "store/store.h"

namespace quorix::firewall {

// A failure of the firewall itself (writing the file, loading it); database
// errors come through as store::DbError.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A port the firewall can open or close by name.
struct KnownPort {
  std::string_view name;
  int portStart = 0;
  int portEnd = 0;  // equal to portStart for a single port
  std::string_view protocol;
};

// In the order the commands list them and the closed-port rules are written.
std::span<const KnownPort> knownPorts();

struct PortState : KnownPort {
  bool enabled = true;
};

// One entry of the global allow/deny list.
struct IPRule {
  std::string id;
  std::string ip;  // canonical text (net::canonicalRule)
  std::string action;
  std::string note;
};

// The destination filter of one enabled device.
struct DeviceFilter {
  std::string addr4;
  std::string addr6;  // "" when the device has none
  std::vector<net::Prefix> deny;
  // Traffic must fall inside every group: the package's first, then the
  // device's own; each already holds the resolvers.
  std::vector<std::vector<net::Prefix>> allows;
};

inline constexpr const char* kRulesetPath = "/etc/nftables-quorix.conf";

// Every known port, enabled unless a firewall_ports row says otherwise.
std::vector<PortState> listPorts(store::Db& db);
// The global list, newest first.
std::vector<IPRule> listIPs(store::Db& db);
// One filter per enabled device that has any access rule, in address order.
// Two queries whatever the number of devices. Rules and devices that fail
// the checks their commands make are left out and, when `left` is given,
// added to it.
std::vector<DeviceFilter> loadDeviceFilters(store::Db& db,
                                            std::vector<skipped::Row>* left = nullptr);
// What keeps a rule of the global list out of the ruleset: "" when its
// address parses and its action is "allow" or "deny", else a fixed reason.
std::string ipRuleProblem(const IPRule& rule);

// Drops every block another block of the list covers; the rest sorted
// broadest first (net::broadestFirst).
std::vector<net::Prefix> mergePrefixes(std::vector<net::Prefix> blocks);

// The complete nftables script: it replaces the table in one transaction.
std::string renderRuleset(const std::vector<PortState>& ports, const std::vector<IPRule>& ips,
                          const std::vector<DeviceFilter>& filters);

// The ruleset the database asks for now. Throws store::DbError.
std::string currentRuleset(store::Db& db);
// Whether the ruleset file, which holds what the kernel last accepted,
// differs from currentRuleset(). Runs no tool.
bool rulesetDrifted(store::Db& db);

// Reads the inputs, renders the ruleset and loads it; the file at
// kRulesetPath is replaced only once the kernel has accepted the new text.
// The rows left out of it are recorded (core/skipped_rows.h). Throws Error
// or store::DbError.
void sync(store::Db& db);

// Loads a ruleset file into the kernel (by default `nft -f PATH`); throws
// Error with the tool's output. Replaceable so tests can make it fail.
extern std::function<void(const std::string& path)> loadRuleset;

// The refusals of the changes below; each is made before anything is
// written.
enum class Failure {
  PortNotFound,
  WouldLockOut,
  IPAlreadyExists,
  IPOverlaps,
  IPRuleNotFound,
  InvalidIPOrCIDR,
  InvalidIPAction,
};
class Refused : public std::runtime_error {
 public:
  explicit Refused(Failure f);
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

// A failure of the changes below as the commands report it: each refusal
// with its own key, anything else "firewall_operation_failed".
AppError resolveError(const std::exception& e);

// The ports whose closing could cut the administrator off: "ssh", "admin".
std::span<const std::string_view> criticalPortNames();

// Whether `ip` (one address; IPv4-mapped IPv6 read as IPv4) falls inside a
// stored allow rule of its own family, so that the kernel lets it in. False
// for a text that is no address.
bool isAllowListed(store::Db& db, std::string_view ip);

// Each change below ends in sync(). The caller holds network::Lock around
// the whole call, so the change and its reload are one step among the
// server's other network changes.

// Opens or closes a known port. Closing ssh or admin needs `currentIP` on
// the allow list. A failed reload keeps the stored state for a later sync.
void setPort(store::Db& db, std::string_view name, bool enabled, std::string_view currentIP);
// Adds a rule; answers its id. A deny may not cover `currentIP`; rules of one
// action may not overlap. A failed reload removes the rule again.
std::string addIP(store::Db& db, std::string_view ip, std::string_view action,
                  std::string_view note, std::string_view currentIP);
// A failed reload keeps the rule removed.
void removeIP(store::Db& db, std::string_view id);

}  // namespace quorix::firewall
