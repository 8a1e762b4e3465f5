// Every broker request and cron task starts the program afresh: what runs
// before main, and every shared object loaded, is paid by all of them. The
// start is timed in bench/; these tests keep its known costs out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "support/run.h"

namespace quorix {
namespace {

std::string toolOutput(const std::vector<std::string>& argv) {
  testing::RunResult r = testing::runProgram(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.out;
}

bool haveTool(const char* path) {
  return access(path, X_OK) == 0;
}

// libm, libstdc++, libcurl …: each shared object costs a start its mapping,
// its relocations and its symbol lookups.
TEST(Startup, OnlyTheCLibraryIsLoaded) {
  if (!haveTool("/usr/bin/readelf")) GTEST_SKIP() << "readelf (binutils) is not installed";
  std::istringstream dynamic(toolOutput({"/usr/bin/readelf", "-d", QUORIX_BINARY}));
  const std::set<std::string> allowed = {"libc.so.6", "ld-linux-x86-64.so.2"};
  int needed = 0;
  for (std::string line; std::getline(dynamic, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    needed++;
    size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(close, std::string::npos) << line;
    std::string lib = line.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.count(lib)) << lib << " is loaded at every start";
  }
  EXPECT_GT(needed, 0);
}

// What a header builds before main, in every process that links it.
TEST(Startup, NothingHeavyIsBuiltBeforeMain) {
  if (!haveTool("/usr/bin/nm")) GTEST_SKIP() << "nm (binutils) is not installed";
  const std::string symbols = toolOutput({"/usr/bin/nm", "-C", QUORIX_BINARY});
  const struct {
    const char* symbol;
    const char* why;
  } absent[] = {
      {"std::ios_base::Init::Init()", "<iostream> builds the standard streams and the locales"},
      {"CLI::detail::ExistingFileValidator", "CLI11's headers build their validators"},
  };
  for (const auto& a : absent) {
    EXPECT_EQ(symbols.find(a.symbol), std::string::npos) << a.symbol << ": " << a.why;
  }
}

// The program's own constructors run before every command; a new one is a
// cost every process pays, so it is added here only with a measure.
TEST(Startup, OnlyTheKnownConstructorsOfTheProgramRunBeforeMain) {
  if (!haveTool("/usr/bin/nm")) GTEST_SKIP() << "nm (binutils) is not installed";
  std::istringstream symbols(toolOutput({"/usr/bin/nm", QUORIX_BINARY}));
  // firewall::loadRuleset, a replaceable operation held in a std::function.
  const std::set<std::string> known = {"_GLOBAL__sub_I__ZN6quorix8firewall11loadRulesetB5cxx11E"};
  for (std::string line; std::getline(symbols, line);) {
    std::string name = line.substr(line.rfind(' ') + 1);
    if (name.rfind("_GLOBAL__sub_I_", 0) != 0) continue;
    bool ours = name.find("quorix") != std::string::npos || name.find(".cpp") != std::string::npos;
    if (ours) {
      EXPECT_TRUE(known.count(name)) << name << " runs before main in every process";
    }
  }
}

}  // namespace
}  // namespace quorix
