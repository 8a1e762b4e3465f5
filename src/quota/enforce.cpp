/*
 * Reads all devices once, then switches off enabled ones that have reached a quota and back on
 * those marked "quota" that no longer have, listing each switch in the returned Pass. A database
 * error ends the pass early and is stored in the Pass, not thrown; switches made before it stay.
 */
#include "quota/quota.h"

namespace quorix::quota {

Pass enforce(store::Db& db) {
  Pass pass;
  try {
    pass.rows = rows(db);
  } catch (const store::DbError& e) {
    pass.error = e;
    return pass;
  }
  for (const Row& row : pass.rows) {
    const std::string reason = row.reason();
    try {
      if (!reason.empty() && row.state == "enable") {
        // Keyed by id: a name lookup would compare case-insensitively.
        db.exec(
            "UPDATE devices SET state = 'disable', disabled_by = 'quota'"
            " WHERE id = ? AND state = 'enable'",
            {row.id});
        const bool byAccount = reason == "account";
        // The reported figures are those of the quota that decided: the account's when it
        // prevails, else the device's. Usage is truncated to whole MB, so 2,500,000 bytes gives 2.
        const std::uint64_t used = byAccount ? row.accountUsed : row.deviceUsed;
        pass.changes.push_back({row.name, row.account, "disable", reason, used / kBytesPerMb,
                                byAccount ? row.packageQuotaMb : row.deviceQuotaMb});
      } else if (reason.empty() && row.state == "disable" && row.disabledBy == "quota") {
        db.exec(
            "UPDATE devices SET state = 'enable', disabled_by = NULL"
            " WHERE id = ? AND disabled_by = 'quota'",
            {row.id});
        pass.changes.push_back({row.name, row.account, "enable", "", 0, 0});
      }
    } catch (const store::DbError& e) {
      pass.error = e;
      return pass;
    }
  }
  return pass;
}

}  // namespace quorix::quota
