#pragma once
// The speed caps on wg0. Download (towards a device) is shaped by an HTB class
// of the device's own; upload (from the device) is policed at the ingress.
// The tree holds nothing worth keeping: every apply deletes it and rebuilds it
// whole from the database.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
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

// The enabled devices with a cap in at least one direction, in the numeric
// order of their IPv4 addresses. One query.
std::vector<Limit> limits(store::Db& db);

using Command = std::vector<std::string>;  // the arguments of one tc call

// The tc calls that build the tree for `limits`; none for an empty list.
// Class numbers follow the position in the list, so they move as devices come
// and go.
std::vector<Command> commands(const std::vector<Limit>& limits);

// The calls that remove the tree; they fail when there is nothing to remove.
std::vector<Command> deleteCommands();

// Commands as tc's batch input: words joined by spaces, one line each.
std::string batchText(const std::vector<Command>& commands);

// The system's side, replaceable in tests.
struct Ops {
  // Runs tc on a batch, continuing past failing lines; combined output.
  std::function<proc::Output(const std::string& batch)> runBatch;
  // Whether wg0 exists.
  std::function<bool()> interfaceUp;
  // The qdiscs on wg0 as tc lists them; combined output.
  std::function<proc::Output()> show;
};

// tc and ip on this machine.
Ops systemOps();
// The operations the program uses; systemOps() unless a test replaced them.
Ops& ops();

// Rebuilds the tree now: one tc batch of deleteCommands() then commands().
// Does nothing while wg0 is down. Throws store::DbError before wg0 is touched,
// or Error naming the first failing line with tc's output for it.
void apply(store::Db& db, const Ops& ops = shaping::ops());

// Rebuilds the tree only when caps are due and the htb root or the ingress
// qdisc is missing.
void ensure(store::Db& db, const Ops& ops = shaping::ops());

}  // namespace quorix::shaping
