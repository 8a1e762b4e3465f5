#pragma once
// The database as the commands see it: every failure becomes an AppError.
#include <string>

#include "core/app_error.h"
#include "store/store.h"

namespace quorix::cmd {

// Opens the database; a failure is "db_error" / "connection_failed".
store::Db openDb();
store::Db openDbForMigration();

// A failed statement as "db_error" with `key` and the driver's text.
AppError dbError(const std::string& key, const std::exception& e);

// A failed insert or update of a row whose name must be unique: a duplicate
// becomes "conflict" with `key` and `message`, anything else "insert_failed".
AppError asDuplicate(const std::exception& e, const std::string& key, const std::string& message);

// Escapes LIKE's wildcards so the prefix matches only itself, then appends %.
std::string likePrefix(std::string_view prefix);

}  // namespace quorix::cmd
