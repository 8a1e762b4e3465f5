/*
 * Gives the commands database access whose failures surface as AppError: opening, querying,
 * duplicate-key inserts, and LIKE prefixes.
 */
#include "store/store.h"

namespace quorix::store {

namespace {

template <class Open>
store::Db openOrFail(Open open) {
  try {
    // Any exception from opening becomes code::kDb "connection_failed", keeping its message.
    return open();
  } catch (const std::exception& e) {
    throw AppError(code::kDb, "connection_failed", e.what());
  }
}

}  // namespace

store::Db openDb() {
  return openOrFail([] { return store::open(); });
}
store::Db openDbForMigration() {
  return openOrFail([] { return store::openForMigration(); });
}

AppError dbError(const std::string& key, const std::exception& e) {
  return AppError(code::kDb, key, e.what());
}

Result queryOrFail(Db& db, std::string_view sql, const std::vector<Param>& params) {
  try {
    return db.query(sql, params);
  } catch (const std::exception& e) {
    throw dbError("query_failed", e);
  }
}

AppError asDuplicate(const std::exception& e, const std::string& key, const std::string& message) {
  auto* db = dynamic_cast<const store::DbError*>(&e);
  // Only a DbError with the duplicate-entry number becomes a conflict with the caller's key and
  // message; everything else is insert_failed.
  if (db && db->number() == store::kDuplicateEntry) return AppError(code::kConflict, key, message);
  return dbError("insert_failed", e);
}

std::string likePrefix(std::string_view prefix) {
  // The prefix's wildcards are escaped before % is appended, so "a_b" becomes a\_b% and matches
  // only text starting with a literal "a_b".
  return store::likeLiteral(prefix) + "%";
}

}  // namespace quorix::store
