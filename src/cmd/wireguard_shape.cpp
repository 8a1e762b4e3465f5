#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "shaping/shaping.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void shape(const Args&) {
  store::Db db = store::openDb();
  {
    // wg-quick runs this while bringing wg0 up; when the process holding
    // the lock is that very start, it applies the caps itself afterwards.
    auto lock = network::Lock::unlessStartingInterface(db);
    if (lock) network::applyRatesHoldingLock(db);
  }
  size_t count = 0;
  try {
    count = shaping::limits(db).size();
  } catch (const std::exception&) {
  }
  printSuccess("wireguard", std::vector<Row>{Row{{"limited_devices", count}}},
               "speed caps applied");
}

}  // namespace

extern constexpr Command kWireguardShape{
    "wireguard shape",
    "Apply the devices' speed caps to wg0 (run by wg-quick when the interface comes up)",
    {},
    shape};

}  // namespace quorix::cmd
