/*
 * Checks that load() turns embedded migration files into records sorted by version and split into
 * version, name and SQL. It also checks that gaps, duplicates, a missing 0001 and badly spelled
 * names are refused with an Error whose text the tests compare exactly. loadError runs load and
 * returns the message, or an empty string when nothing is thrown.
 */
#include <gtest/gtest.h>

#include "core/dbmigrate/dbmigrate.h"

namespace quorix::dbmigrate {
namespace {

std::string loadError(const std::vector<EmbeddedFile>& files) {
  try {
    load(files);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Load, SortsAndNames) {
  // Given out of order, the files come back sorted: 0001_initial.sql becomes version 1, named
  // without its prefix or suffix.
  auto m = load({{"0002_second.sql", "B"}, {"0001_initial.sql", "A"}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].version, 1);
  EXPECT_EQ(m[0].name, "initial");
  EXPECT_EQ(m[0].sql, "A");
  EXPECT_EQ(m[1].name, "second");
}

TEST(Load, Refusals) {
  EXPECT_EQ(loadError({{"0001_a.sql", ""}, {"0003_b.sql", ""}}),
            "migration versions must be contiguous from 0001: expected 0002, found 0003_b");
  EXPECT_EQ(loadError({{"0002_a.sql", ""}}),
            "migration versions must be contiguous from 0001: expected 0001, found 0002_a");
  // A second 0001 is reported where 0002 was expected, so duplicates fail the same contiguity rule
  // as gaps.
  EXPECT_EQ(loadError({{"0001_a.sql", ""}, {"0001_b.sql", ""}}),
            "migration versions must be contiguous from 0001: expected 0002, found 0001_b");
  for (const char* bad : {"0001_Initial.sql", "001_a.sql", "0001-a.sql", "0001_a.SQL", "README"})
    EXPECT_EQ(loadError({{bad, ""}}),
              std::string("migration file \"") + bad +
                  "\" must be named NNNN_name.sql (lowercase, digits, underscores)");
}

TEST(Load, TheCompiledInMigrations) {
  auto m = load(quorix_migrations());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].version, 1);
  EXPECT_EQ(m[0].name, "initial");
  EXPECT_EQ(m[1].version, 2);
  EXPECT_EQ(m[1].name, "sealed_secrets");
}

}  // namespace
}  // namespace quorix::dbmigrate
