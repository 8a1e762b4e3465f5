#pragma once
// Monthly quotas as the commands enforce them: the switching pass, its
// audit rows and events, the 80 % warnings and the live network.
#include <ctime>
#include <functional>

#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

// Switches off the devices that reached a quota and back on those under it
// again, audits and notifies each switch, warns near a quota, and re-applies
// the network when anything changed. Failures are AppErrors.
void enforceQuotas(store::Db& db);

// Warns the administrators once per month and subject at 80 % of a quota.
// Never fails.
void notifyQuotaNear(store::Db& db);
// The same over rows already read.
void notifyQuotaNear(store::Db& db, const std::vector<quota::Row>& rows);

// The clock whose month keys the quota events; tests replace it.
std::function<std::time_t()>& quotaClock();

}  // namespace quorix::cmd
