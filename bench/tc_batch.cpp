// Prints the tc batch that builds the speed caps for the database in the
// environment (QUORIX_DB_*) on this kernel, so the benchmark can run the same
// tree directly as the floor. Learning the kernel removes wg0's tree.
#include <cstdio>

#include "shaping/shaping.h"
#include "store/store.h"

int main() {
  using namespace quorix;
  store::Db db = store::open();
  const shaping::Ops ops = shaping::systemOps();
  shaping::Kernel kernel =
      shaping::readProbe(ops.runBatch(shaping::batchText(shaping::probeCommands()))).kernel;
  auto limits = shaping::limits(db);
  auto cmds = shaping::deleteCommands();
  if (shaping::needsIfb(limits, kernel))
    cmds.push_back({"qdisc", "del", "dev", shaping::kIfb, "root"});
  for (auto& c : shaping::commands(limits, kernel)) cmds.push_back(c);
  std::fputs(shaping::batchText(cmds).c_str(), stdout);
  return 0;
}
