// The completion scripts in the real shells, and the manual page as its
// readers see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "cmd/command.h"
#include "core/file.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

// Directory of the built binary: QUORIX_BINARY cut at its last slash, so /src/build/quorix gives
// /src/build. The man page and the API description are read from beside it.
std::string buildDir() {
  std::string bin = QUORIX_BINARY;
  return bin.substr(0, bin.rfind('/'));
}

// The built quorix first on PATH, as the scripts call it by name.
std::map<std::string, std::string> withQuorix() {
  // The build directory comes before the standard system directories, so a quorix installed in
  // those directories is not the one that runs.
  return {{"PATH", buildDir() + ":/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
}

// Turns shell output into sorted candidates, one per line. Anything from the first tab on is cut
// off, and empty lines are dropped. Sorting makes the shell's order irrelevant, so each expected
// list must itself be written sorted.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('\t'));  // fish appends a description
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Typed {
  std::string line;
  std::vector<std::string> offered;
};

// A trailing space asks for the next word, as with all five database actions. Otherwise the
// partial last word is completed, as dev to device or --na to --name=.
const Typed kTyped[] = {
    {"quorix dev", {"device"}},
    {"quorix device cr", {"create"}},
    {"quorix device create --na", {"--name="}},
    {"quorix backup database ", {"create", "delete", "export", "list", "restore"}},
    {"quorix device list --out", {"--output="}},
};

// Each case appends the typed line as the last argument, for the script to complete. A non-zero
// exit stops the loop, while a wrong list only fails that case. A shell that is not installed
// skips the test.
void expectShell(const std::string& shell, const std::vector<std::string>& argvBeforeLine) {
  if (access(shell.c_str(), X_OK) != 0) GTEST_SKIP() << shell << " is not installed";
  for (const Typed& t : kTyped) {
    std::vector<std::string> argv = argvBeforeLine;
    argv.push_back(t.line);
    RunResult r = runProgram(argv, "", withQuorix());
    ASSERT_EQ(r.status, 0) << t.line << "\n" << r.out << r.err;
    EXPECT_EQ(words(r.out), t.offered) << t.line << "\n" << r.err;
  }
}

// Bash also needs the bash-completion library. --norc and --noprofile keep the user's startup
// files out.
TEST(Completion, Bash) {
  if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
    GTEST_SKIP() << "bash-completion is not installed";
  expectShell("/usr/bin/bash", {"/usr/bin/bash", "--norc", "--noprofile",
                                QUORIX_TEST_DATA "/completion/bash_complete.sh"});
}

// Only zsh itself is checked for being installed; timeout wraps the run with a 30-second limit.
TEST(Completion, Zsh) {
  // A pseudo-terminal that never shows the end marker must fail, not hang.
  expectShell("/usr/bin/zsh", {"/usr/bin/timeout", "30", "/usr/bin/zsh", "-f",
                               QUORIX_TEST_DATA "/completion/zsh_complete.zsh"});
}

// Fish needs no script file: the binary's own fish completion is sourced, and complete -C
// completes the line passed as $argv[1].
TEST(Completion, Fish) {
  if (access("/usr/bin/fish", X_OK) != 0) GTEST_SKIP() << "fish is not installed";
  for (const Typed& t : kTyped) {
    RunResult r = runProgram({"/usr/bin/fish", "--no-config", "-c",
                              "quorix completion fish | source; complete -C $argv[1]", t.line},
                             "", withQuorix());
    ASSERT_EQ(r.status, 0) << t.line << "\n" << r.out << r.err;
    EXPECT_EQ(words(r.out), t.offered) << t.line << "\n" << r.err;
  }
}

// If the page cannot be opened, the result is empty, which the flag test reports as not built.
std::string manSource() {
  std::ifstream in(buildDir() + "/quorix.1");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hyphens are written as minus signs in the page.
std::string roffWord(const std::string& word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Lint must exit 0 and print nothing, so any mandoc warning fails the test. The page is then
// rendered with cat as pager at a fixed width of 80, and the text must hold EXIT STATUS and the
// /etc/nftables-quorix.conf path.
TEST(ManPage, LintsCleanAndRenders) {
  if (access("/usr/bin/mandoc", X_OK) != 0) GTEST_SKIP() << "mandoc is not installed";
  std::string page = buildDir() + "/quorix.1";
  RunResult lint = runProgram({"/usr/bin/mandoc", "-Tlint", page});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out + lint.err, "");
  if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man-db is not installed";
  RunResult man =
      runProgram({"/usr/bin/man", "-l", page}, "", {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}});
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos) << man.out;
  EXPECT_NE(man.out.find("/etc/nftables-quorix.conf"), std::string::npos) << man.out;
}

// A group's heading is its path alone, and a command's heading is quorix followed by its path. A
// flag counts only when it is set in bold inside its own command's section. That section runs to
// the next .SS or to the end, so a flag named under another command does not count.
TEST(ManPage, NamesEveryActionAndFlag) {
  std::string src = manSource();
  ASSERT_FALSE(src.empty()) << "build/quorix.1 was not built";
  for (const cmd::Group& g : cmd::allGroups())
    EXPECT_NE(src.find(".SS " + roffWord(std::string(g.path)) + "\n"), std::string::npos) << g.path;
  for (const cmd::Command* c : cmd::allCommands()) {
    size_t at = src.find(".SS " + roffWord("quorix " + std::string(c->path)) + "\n");
    ASSERT_NE(at, std::string::npos) << c->path;
    size_t next = src.find(".SS ", at + 1);
    std::string section = src.substr(at, next == std::string::npos ? std::string::npos : next - at);
    for (const cmd::Flag& f : c->flags)
      EXPECT_NE(section.find("\\fB" + roffWord("--" + std::string(f.name)) + "\\fR"),
                std::string::npos)
          << c->path << " --" << f.name;
  }
}

// The API's description is written from the table: a real validator judges
// it, and every command a token can be scoped to stands in it with each of
// its flags.
TEST(OpenApi, IsValidAndDescribesEveryScopedCommandWithItsFlags) {
  // Each allowed action must be a POST at /api/v1/<command>/<action> and must match the command
  // whose path is the two joined by a space. Each of that command's flags must appear in the
  // description after a backquote and inside the args item pattern.
  const std::string file = buildDir() + "/openapi.json";
  std::string text = readFile(file).value_or("");
  ASSERT_FALSE(text.empty()) << "build/openapi.json was not built";
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  RunResult valid =
      runProgram({"/usr/bin/node", QUORIX_TEST_DATA "/node/validate_openapi.mjs", file});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err
                             << "(tools/install-deps installs the validator)";
  EXPECT_EQ(valid.out, "valid OpenAPI 3.1\n");

  nlohmann::json doc = nlohmann::json::parse(text);
  size_t operations = 0;
  for (const auto& [command, actions] : api::allowed()) {
    for (const std::string& action : actions) {
      operations++;
      // doc is not const, so operator[] adds a null for a missing path. The assertion below ends
      // the test before the final count could see it.
      const nlohmann::json& op = doc["paths"]["/api/v1/" + command + "/" + action]["post"];
      ASSERT_TRUE(op.is_object()) << command << " " << action;
      const cmd::Command* c = nullptr;
      for (const cmd::Command* each : cmd::allCommands())
        if (each->path == command + " " + action) c = each;
      ASSERT_NE(c, nullptr) << command << " " << action;
      std::string pattern =
          op["requestBody"]["content"]["application/json"]["schema"]["properties"]["args"]["items"]
              .value("pattern", "");
      for (const cmd::Flag& f : c->flags) {
        EXPECT_NE(op.value("description", "").find("`--" + std::string(f.name)), std::string::npos)
            << c->path << " --" << f.name;
        EXPECT_NE(pattern.find(std::string(f.name)), std::string::npos)
            << c->path << " --" << f.name;
      }
    }
  }
  // With 4 allowed actions in all, 5 paths are expected; the extra path is the document's own.
  EXPECT_EQ(doc["paths"].size(), operations + 1) << "one path per command, and the document's own";
}

}  // namespace
}  // namespace quorix::testing
