/*
 * Tests country lookup over range files written to a temporary directory named after the process
 * id. The files are an IPv4 table, an IPv6 table and a JSON map of localized names, loaded through
 * setDataDir. lookup maps an address to a country code. addCountry adds the code and the names to
 * a JSON object. Missing or malformed files make lookups return nothing instead of failing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "geoip/geoip.h"
#include "support/geo_ranges.h"
#include "support/rig.h"

namespace quorix::geoip {
namespace {

class Geo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorix-geo-" + std::to_string(::getpid()));
    // The IPv4 table leaves a gap between the FR and DE ranges and ends in bytes that are not a
    // whole record. Lookups over the whole records still work.
    testing::writeFile((dir_ / "country_ipv4.bin").string(),
                       testing::v4Range("1.0.0.0", "1.0.0.255", "AU") +
                           testing::v4Range("2.0.0.0", "2.0.0.10", "FR") +
                           testing::v4Range("2.0.0.20", "2.0.0.30", "DE") + "trailing");
    testing::writeFile((dir_ / "country_ipv6.bin").string(),
                       testing::v6Range("2001:db8::", "2001:db8::ffff", "JP"));
    // Names exist only for FR and DE, so AU gets a code with no names.
    testing::writeFile(
        (dir_ / "country_names.json").string(),
        R"({"FR":{"fr":"France","en":"France"},"DE":{"fr":"Allemagne","en":"Germany"}})");
    setDataDir(dir_.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Geo, Lookups) {
  struct Case {
    const char* address;
    const char* code;  // nullptr: not found
  } cases[] = {
      {"1.0.0.5", "AU"},
      {"2.0.0.0", "FR"},
      {"2.0.0.10", "FR"},
      {"2.0.0.11", nullptr},
      {"2.0.0.20", "DE"},
      {"2.0.0.31", nullptr},
      {"0.255.255.255", nullptr},
      {"::ffff:2.0.0.5", "FR"},
      {"2001:db8::1", "JP"},
      {"2001:db9::", nullptr},
      {"", nullptr},
      {"not an address", nullptr},
      {"200.0.0.1", nullptr},
  };
  // Both ends of a range match, and one address past either end does not. An IPv4-mapped IPv6
  // address is answered from the IPv4 table.
  for (const auto& c : cases) {
    auto got = lookup(c.address);
    if (c.code) {
      EXPECT_EQ(got.value_or("none"), c.code) << c.address;
    } else {
      EXPECT_FALSE(got) << c.address << " -> " << *got;
    }
  }
}

// Names are added only when the names file has the code. An address with no country, or an empty
// one, leaves the object null.
TEST_F(Geo, AddCountry) {
  nlohmann::json de, au, none, empty;
  addCountry(de, "2.0.0.25");
  EXPECT_EQ(de.dump(), R"({"country_code":"DE","country_name":{"en":"Germany","fr":"Allemagne"}})");
  addCountry(au, "1.0.0.1");
  EXPECT_EQ(au.dump(), R"({"country_code":"AU"})");
  addCountry(none, "9.9.9.9");
  addCountry(empty, "");
  EXPECT_TRUE(none.is_null());
  EXPECT_TRUE(empty.is_null());
}

// Removing the IPv4 file stops only IPv4 lookups. A name entry that is a string instead of an
// object gives no name. A directory with no files finds nothing.
TEST_F(Geo, MissingOrBrokenFilesFindNothing) {
  std::filesystem::remove(dir_ / "country_ipv4.bin");
  testing::writeFile((dir_ / "country_names.json").string(), R"({"FR": "France"})");
  setDataDir(dir_.string());
  EXPECT_FALSE(lookup("2.0.0.5"));
  EXPECT_FALSE(nameOf("FR"));
  EXPECT_EQ(lookup("2001:db8::2").value_or(""), "JP");
  setDataDir((dir_ / "absent").string());
  EXPECT_FALSE(lookup("2001:db8::2"));
}

}  // namespace
}  // namespace quorix::geoip
