#pragma once
// What tests need of the rig: a private copy of the program's directories,
// a database of their own, and the real binary.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/store.h"

namespace quorix::testing {

// True inside a rig node (tools/test runs the suite there).
bool inRig();

// Skips the test outside the rig, or fails it when QUORIX_REQUIRE_RIG is set
// (as tools/test does), so a missing rig can never pass as a skip in CI.
#define QUORIX_REQUIRE_RIG()                                                     \
  do {                                                                           \
    if (!::quorix::testing::inRig()) {                                           \
      if (std::getenv("QUORIX_REQUIRE_RIG")) FAIL() << "the test rig is not up"; \
      GTEST_SKIP() << "needs the test rig: run tools/test";                      \
    }                                                                            \
  } while (0)

// Gives this process its own mount namespace with empty tmpfs over the
// program's fixed directories. Called once per test process, inside the rig.
void privateDirectories();

// Writes a file, creating its directories.
void writeFile(const std::string& path, const std::string& text, int mode = 0644);

// A test with a database of its own (QUORIX_DB_NAME points at it, so the
// binary and store::open() use it too), dropped afterwards.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  store::Db& db() { return *db_; }
  // Creates the schema with the compiled-in migrations.
  void migrate();
  std::string dbName() const { return name_; }
  // The rows of a query, each row's fields joined by tabs, rows by newlines.
  std::string text(const std::string& sql);

 private:
  std::string name_;
  config::Config admin_;  // as at the start: a test may point the environment elsewhere
  std::unique_ptr<store::Db> db_;
};

}  // namespace quorix::testing
