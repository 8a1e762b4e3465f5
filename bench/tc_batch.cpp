// Prints the tc batch that applying the speed caps runs for the database in
// the environment (QUORIX_DB_*), so the benchmark can run the same batch
// directly as the floor.
#include <cstdio>

#include "shaping/shaping.h"
#include "store/store.h"

int main() {
  using namespace quorix;
  store::Db db = store::open();
  auto cmds = shaping::deleteCommands();
  for (auto& c : shaping::commands(shaping::limits(db))) cmds.push_back(c);
  std::fputs(shaping::batchText(cmds).c_str(), stdout);
  return 0;
}
