/*
 * Hands the loaded quorix migrations to dbmigrate::apply under the name quorix_migrate.
 */
#include "core/dbmigrate/dbmigrate.h"
#include "store/store.h"

namespace quorix::store {

std::vector<int> migrate(Db& db) {
  return dbmigrate::apply(db, "quorix_migrate", dbmigrate::load(quorix_migrations()));
}

}  // namespace quorix::store
