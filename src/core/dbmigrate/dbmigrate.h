#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "core/embedded.h"
#include "store/store.h"

namespace quorix::dbmigrate {

struct Migration {
  int version = 0;
  std::string name;
  std::string sql;
};

// A refused or failed migration; the text says which and why.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The migrations named NNNN_name.sql, sorted, numbered 1, 2, 3 … without a
// gap. Throws Error.
std::vector<Migration> load(const std::vector<EmbeddedFile>& files);

// Applies the migrations not yet recorded in schema_migrations, holding the
// server's named lock `lockName` throughout (waiting up to 60 s for it).
// Refuses a database recorded at a newer version than it knows. Returns the
// versions applied; on failure throws Error, and `applied` keeps those done
// before it.
std::vector<int> apply(store::Db& db, const std::string& lockName,
                       const std::vector<Migration>& migrations,
                       std::vector<int>* applied = nullptr);

}  // namespace quorix::dbmigrate
