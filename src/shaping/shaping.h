#pragma once
// The speed caps on wg0. Download (towards a device) is shaped by an HTB class
// of the device's own; upload (from the device) is policed at the ingress.
// The tree holds nothing worth keeping: every apply deletes it and rebuilds it
// whole from the database. Kernels without fq_codel, flower or police (many
// virtual servers) get the same caps from htb, u32, mirred and an ifb device.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/skipped_rows.h"
#include "store/store.h"

namespace quorix::shaping {

// A failure of tc; database failures stay store::DbError.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One capped device. Speeds in kbit/s, 0 meaning no cap in that direction.
struct Limit {
  std::string address;   // tunnel IPv4 address
  std::string address6;  // tunnel IPv6 address, "" when none
  int down = 0;
  int up = 0;
  bool operator==(const Limit&) const = default;
};

// The speed in force in one direction, from the device's own value (nullopt:
// follow the package) and its package's (nullopt: no package). An own value
// only narrows a capped package; without a package cap it stands alone.
// 0 means unlimited.
int effective(std::optional<int> own, std::optional<int> package);

// The same rule as an SQL expression over two column expressions (trusted SQL,
// spliced as given; each may be NULL). The device listing computes its
// effective speeds with it so the two cannot disagree.
std::string effectiveSql(std::string_view own, std::string_view package);

// The highest speed the commands accept, in kbit/s.
inline constexpr long long kMaxKbps = 10000000;

// Where the rows left out of the caps are said to be missing.
inline constexpr const char* kCapsName = "wg0's speed caps";

// The enabled devices with a cap in at least one direction, in the numeric
// order of their IPv4 addresses. One query. A device whose addresses are no
// tunnel addresses or whose speeds lie outside 0 to kMaxKbps is left out
// and, when `left` is given, added to it.
std::vector<Limit> limits(store::Db& db, std::vector<skipped::Row>* left = nullptr);

using Command = std::vector<std::string>;  // the arguments of one tc call

// Which of the tree's optional pieces this kernel has. Each missing one has a
// stand-in that caps at the same speed:
struct Kernel {
  bool fqCodel = true;  // else the htb leaf keeps the kernel's default queue
  bool flower = true;   // else u32 matches the same addresses
  bool police = true;   // else uploads are redirected to kIfb and shaped there
  bool operator==(const Kernel&) const = default;
};

// The device that shapes wg0's uploads when police is missing: ingress
// traffic cannot be queued, so it is redirected to an ifb device, whose
// egress can.
inline constexpr const char* kIfb = "ifb-wg0";

// The tc calls that build the tree for `limits` on `kernel`; none for an
// empty list. Class numbers follow the position in the list, so they move as
// devices come and go. The ifb device must exist and be up when the kernel
// lacks police and some limit caps uploads (see needsIfb).
std::vector<Command> commands(const std::vector<Limit>& limits, const Kernel& kernel = {});

// Whether commands(limits, kernel) shape on kIfb.
bool needsIfb(const std::vector<Limit>& limits, const Kernel& kernel);

// The calls that remove the tree; they fail when there is nothing to remove.
std::vector<Command> deleteCommands();

// deleteCommands(), the ifb's tree too, then lines that add and remove
// scratch pieces on the bare wg0 to learn which kinds the kernel has. Run as
// one batch; it leaves wg0 without any tree.
std::vector<Command> probeCommands();

// What the probe batch's answer says.
struct Probe {
  Kernel kernel;
  bool ifbPresent = false;  // kIfb exists (true when in doubt)
  bool operator==(const Probe&) const = default;
};

// Reads the combined output of `tc -force -batch` over probeCommands().
// Throws Error when tc itself failed rather than some of its lines.
Probe readProbe(const proc::Output& answer);

// ip's batch lines that create kIfb and bring it up (the first fails when
// it exists already), and the one that deletes it.
std::vector<Command> ifbUpCommands();
std::vector<Command> ifbDeleteCommands();

// Commands as tc's batch input: words joined by spaces, one line each.
std::string batchText(const std::vector<Command>& commands);

// The system's side, replaceable in tests.
struct Ops {
  // Runs tc on a batch, continuing past failing lines; combined output.
  std::function<proc::Output(const std::string& batch)> runBatch;
  // Whether wg0 exists.
  std::function<bool()> interfaceUp;
  // Every device's qdiscs as tc lists them; combined output.
  std::function<proc::Output()> show;
  // Runs ip on a batch, continuing past failing lines; combined output.
  std::function<proc::Output(const std::string& batch)> runIp;
};

// tc and ip on this machine.
Ops systemOps();
// The operations the program uses; systemOps() unless a test replaced them.
Ops& ops();

// Rebuilds the tree now: one tc batch of probeCommands(), then, when caps are
// due, one of commands() for what the kernel has; one ip batch more when
// kIfb has to be made or removed. Does nothing while wg0 is down. Throws
// store::DbError before wg0 is touched, or Error naming the first failing
// line with the tool's output for it.
void apply(store::Db& db, const Ops& ops = shaping::ops());

// Rebuilds the tree only when caps are due and the htb root or the ingress
// qdisc of wg0 is missing, or kIfb is there for uploads without its htb
// root.
void ensure(store::Db& db, const Ops& ops = shaping::ops());

}  // namespace quorix::shaping
