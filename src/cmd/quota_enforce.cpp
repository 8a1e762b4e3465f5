/*
 * Registers quota enforce, which opens the database, runs quota::enforceAndApply once and prints
 * an empty result. Any failure surfaces from that call.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void enforce(const Args&) {
  store::Db db = store::openDb();
  quota::enforceAndApply(db);
  printSuccess("quota", std::vector<Row>{}, "quotas enforced");
}

}  // namespace

extern constexpr Command kQuotaEnforce{
    "quota enforce",
    "Switch off the devices that reached a quota and back on those under it again (also "
    "done by wireguard collect)",
    {},
    enforce};

}  // namespace quorix::cmd
