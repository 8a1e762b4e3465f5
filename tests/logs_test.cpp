// Reading logs: the sources listed, and the files read through real tail and
// grep in this process's private /quorix/logs and /var/log.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/file.h"
#include "logs/logs.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// The fake journalctl appends each call's arguments here, one line per call, so a test can check
// which flags the broker source passes and in what order.
const char* kJournalArgs = "/run/quorix-test/journalctl.args";

// Each test gets private directories, empty tmpfs mounts over /var/log and /usr/local/sbin, and an
// emptied logs::kDir, so the only sources seen are the files the test itself writes.
class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    // The server's own logs stay out of sight: /var/log is this test's.
    ASSERT_EQ(::mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755"), 0);
    // This mount hides whatever /usr/local/sbin held for the length of the test; TearDown unmounts
    // it before /var/log, the reverse of the mount order.
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    // Removing and recreating the directory drops leftovers from an earlier test, which would
    // otherwise show up in listings.
    std::filesystem::remove_all(logs::kDir);
    std::filesystem::create_directories(logs::kDir);
  }
  void TearDown() override {
    ::umount("/usr/local/sbin");
    ::umount("/var/log");
  }
  // Joins a file name onto logs::kDir, e.g. dir("app.log") gives kDir + "/app.log".
  static std::string dir(const std::string& file) { return std::string(logs::kDir) + "/" + file; }

  // The result item of a JSON run, or the error key.
  json run(std::vector<std::string> args) {
    // The result is kept in last_ for later status and output checks. On failure it returns the
    // error key, or "?" if there is none, or "unparsed: " plus the output if that is not an
    // object. On success it returns results.log, so callers compare against either a key string or
    // an array.
    args.insert(args.begin(), "--output=json");
    last_ = quorix(args);
    json j = json::parse(last_.out, nullptr, false);
    if (!j.value("success", false))
      return j.is_object() ? j["errors"].value("key", "?") : "unparsed: " + last_.out;
    return j["results"]["log"];
  }
  // A journalctl that records its arguments and prints `out`.
  void journalctl(const std::string& out, int status = 0) {
    // Writes the canned output first, then a script that logs "$*", prints that output and exits
    // with `status`.
    writeFile("/run/quorix-test/journal.out", out);
    writeFile("/usr/local/bin/journalctl",
              std::string("#!/bin/sh\necho \"$*\" >>") + kJournalArgs +
                  "\ncat /run/quorix-test/journal.out\nexit " + std::to_string(status) + "\n",
              0755);
  }
  // The most recent JSON run, read by later assertions and failure messages.
  RunResult last_;
};

// Item names in the order given, which is the order the listing returned.
std::vector<std::string> names(const json& items) {
  std::vector<std::string> out;
  for (const json& i : items) out.push_back(i["name"]);
  return out;
}

// With nothing written, only the journal is listed. Afterwards the names that start with an
// uppercase letter or a dash, the .txt file, the symlink, the FIFO and the directory are all left
// out. The empty file stays, and /var/log/nginx/error.log appears as "nginx-error".
TEST_F(Logs, ListsRegularFilesWithGoodNamesAndTheBrokerJournal) {
  EXPECT_EQ(names(run({"log", "list"})), std::vector<std::string>{"broker"})
      << "no nginx, no fail2ban: only the journal";

  writeFile(dir("panel-cron-collect.log"), "one\ntwo\n");
  writeFile(dir("empty.log"), "");
  writeFile(dir("Upper.log"), "x\n");
  writeFile(dir("-x.log"), "x\n");
  writeFile(dir("notes.txt"), "x\n");
  // The target is a readable regular file, yet x.log must still not be listed because it is a
  // link.
  writeFile("/run/quorix-test/secret", "SECRET\n", 0600);
  std::filesystem::create_symlink("/run/quorix-test/secret", dir("x.log"));
  ASSERT_EQ(::mkfifo(dir("fifo.log").c_str(), 0644), 0);
  std::filesystem::create_directories(dir("folder.log"));
  writeFile("/var/log/nginx/error.log", "nginx says\n");
  ::utimensat(AT_FDCWD, dir("panel-cron-collect.log").c_str(),
              std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{1714564987, 0}}.data(), 0);

  json items = run({"log", "list"});
  ASSERT_TRUE(items.is_array()) << last_.out;
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"broker", "empty", "nginx-error", "panel-cron-collect"}));
  EXPECT_EQ(items[0], json::parse(R"({"kind": "journal", "modified_at": "", "name": "broker",
                                      "size_bytes": 0})"));
  // size_bytes 8 is the byte length of "one\ntwo\n".
  EXPECT_EQ(items[3], json::parse(R"({"kind": "file", "modified_at": "2024-05-01T12:03:07Z",
                                      "name": "panel-cron-collect", "size_bytes": 8})"));
  // Plain output prints only the count of the four items.
  EXPECT_EQ(quorix({"log", "list"}).out, "4 log(s)\n");
}

// The bounds checked are 1 to 2000 lines, a limit of 1 to 1000, and a query of up to 200
// characters with no newline. A missing query and a malformed one share the key query_required,
// and every rejected source name, the symlink included, gives log_not_found.
TEST_F(Logs, RefusesBadSourcesAndBadNumbers) {
  writeFile(dir("app.log"), "a\n");
  writeFile(dir("Upper.log"), "a\n");
  std::filesystem::create_symlink("/etc/shadow", dir("x.log"));
  struct Case {
    std::vector<std::string> args;
    std::string key;
  } cases[] = {
      {{"log", "tail"}, "source_required"},
      {{"log", "tail", "--source=Upper"}, "log_not_found"},
      {{"log", "tail", "--source=-x"}, "log_not_found"},
      {{"log", "tail", "--source=../etc/passwd"}, "log_not_found"},
      {{"log", "tail", "--source=x"}, "log_not_found"},
      {{"log", "search", "--query=a"}, "source_required"},
      {{"log", "search", "--source=Upper", "--query=a"}, "log_not_found"},
      {{"log", "search", "--source=../etc/passwd", "--query=a"}, "log_not_found"},
      {{"log", "tail", "--source=app", "--lines=0"}, "invalid_lines"},
      {{"log", "tail", "--source=app", "--lines=2001"}, "invalid_lines"},
      {{"log", "search", "--source=app", "--query=a", "--limit=0"}, "invalid_limit"},
      {{"log", "search", "--source=app", "--query=a", "--limit=1001"}, "invalid_limit"},
      {{"log", "search", "--source=app"}, "query_required"},
      {{"log", "search", "--source=app", "--query=" + std::string(201, 'a')}, "query_required"},
      {{"log", "search", "--source=app", "--query=a\nb"}, "query_required"},
  };
  // The failure message names each case by its last argument.
  for (const Case& c : cases) EXPECT_EQ(run(c.args), c.key) << c.args.back();
  // Only the last case's status is checked: a refused request exits with 1.
  EXPECT_EQ(last_.status, 1);
  // 200 characters is the largest query accepted; the case above shows that 201 is refused.
  json ok = run({"log", "search", "--source=app", "--query=" + std::string(200, 'a')});
  EXPECT_TRUE(ok.is_array()) << last_.out;
  // Plain output reports the error on stderr, with the source quoted exactly as given.
  std::string err = quorix({"log", "tail", "--source=../etc/passwd"}).err;
  EXPECT_EQ(err, "Error: no log source named \"../etc/passwd\"\n");
}

// Two of four lines keeps the last two. For an empty file "lines" is null rather than an array,
// and plain output is a single newline.
TEST_F(Logs, TailsTheLastLinesOfAFile) {
  writeFile(dir("app.log"), "one\ntwo\nthree\nfour\n");
  writeFile(dir("empty.log"), "");
  json items = run({"log", "tail", "--source=app", "--lines=2"});
  EXPECT_EQ(items, json::parse(R"([{"lines": ["three", "four"], "name": "app"}])")) << last_.out;
  EXPECT_EQ(quorix({"log", "tail", "--source=app", "--lines=2"}).out, "three\nfour\n");
  EXPECT_EQ(run({"log", "tail", "--source=empty"}),
            json::parse(R"([{"lines": null, "name": "empty"}])"));
  EXPECT_EQ(quorix({"log", "tail", "--source=empty"}).out, "\n");
}

TEST_F(Logs, SearchesForTheTextLiterallyAndKeepsTheLastMatches) {
  std::string log;
  for (int i = 1; i <= 10; i++) log += "match " + std::to_string(i) + "\nother\n";
  log += "a -e flag\nabc\na.c\n";
  // A crash can leave a NUL byte: grep would then answer only "binary file
  // matches".
  log += std::string("torn\0line\n", 10) + "match 11\n";
  writeFile(dir("app.log"), log);
  struct Case {
    std::string query;
    std::string limit;
    json matches;
  } cases[] = {
      {"match", "3", json::array({"17:match 9", "19:match 10", "25:match 11"})},
      {"-e", "100", json::array({"21:a -e flag"})},
      {"a.c", "100", json::array({"23:a.c"})},
      {"line", "100", json::array({std::string("24:torn\0line", 12)})},
      {"nowhere", "100", nullptr},
  };
  // Each query is also echoed back in the item's "query" field.
  for (const Case& c : cases) {
    json items = run({"log", "search", "--source=app", "--query=" + c.query, "--limit=" + c.limit});
    ASSERT_TRUE(items.is_array()) << c.query << ": " << last_.out;
    EXPECT_EQ(items[0]["matches"], c.matches) << c.query;
    EXPECT_EQ(items[0]["query"], c.query);
  }
  // No match prints a zero count followed by an empty line.
  EXPECT_EQ(quorix({"log", "search", "--source=app", "--query=nowhere"}).out, "0 match(es)\n\n");
  EXPECT_EQ(quorix({"log", "search", "--source=app", "--query=a.c"}).out, "1 match(es)\n23:a.c\n");
  // In JSON the NUL stays a raw byte, 12 bytes in all for "24:torn\0line", while plain output
  // escapes it as \x00.
  EXPECT_EQ(quorix({"log", "search", "--source=app", "--query=line"}).out,
            "1 match(es)\n24:torn\\x00line\n");
}

// grep's output arrives in pieces that cut lines anywhere: the matches kept
// are whole lines, the last ones, with their numbers.
TEST_F(Logs, KeepsTheLastMatchesOfALongOutputWhole) {
  std::string log;
  for (int i = 1; i <= 200000; i++) log += "line " + std::to_string(i) + " of the log\n";
  writeFile(dir("big.log"), log);
  // Calls logs::search directly rather than through the command line; every one of the 200000
  // lines matches.
  std::vector<std::string> found = logs::search(logs::find("big"), "of the", 1000);
  ASSERT_EQ(found.size(), 1000u);
  for (int i = 0; i < 1000; i++) {
    // i = 0 gives 199001 and i = 999 gives 200000, the last thousand lines.
    int n = 199001 + i;
    ASSERT_EQ(found[i], std::to_string(n) + ":line " + std::to_string(n) + " of the log");
  }
}

// Between the listing and the reading a writer of the directory may swap the
// file for a link or a FIFO: neither is read, and nothing waits for a writer.
TEST_F(Logs, ReadsNeitherALinkNorAFifoPutInPlaceOfTheFile) {
  writeFile("/run/quorix-test/secret", "SECRET\n", 0600);
  std::filesystem::create_symlink("/run/quorix-test/secret", dir("link.log"));
  ASSERT_EQ(::mkfifo(dir("fifo.log").c_str(), 0644), 0);
  for (const char* name : {"link", "fifo"}) {
    // Builds the source by hand with the link or FIFO path, so the filtering done by the listing
    // is not involved; only the name and path are filled.
    logs::Source s{name, dir(std::string(name) + ".log"), "", 0, ""};
    for (int what = 0; what < 2; what++) {
      try {
        if (what == 0) logs::tail(s, 10);
        if (what == 1) logs::search(s, "SECRET", 10);
        // Reached only if tail or search returned instead of throwing logs::Error.
        ADD_FAILURE() << name << " was read";
      } catch (const logs::Error& e) {
        // The error text must not carry the file's content.
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
      }
    }
  }
}

TEST_F(Logs, ReadsTheBrokerJournalWithJournalctl) {
  std::string out;
  // Odd i ends with " ok" and even i with " refused", so requests 2, 4 and 6 are refused.
  for (int i = 1; i <= 6; i++)
    out += "2026-01-0" + std::to_string(i) + "T10:00:00+0000 srv quorix[1]: request " +
           std::to_string(i) + (i % 2 ? " ok" : " refused") + "\n";
  journalctl(out);
  json tail = run({"log", "tail", "--source=broker", "--lines=5"});
  ASSERT_TRUE(tail.is_array()) << last_.out;
  // Six lines come back for --lines=5: journalctl's output is passed through as printed, and the
  // count only reaches it as -n.
  EXPECT_EQ(tail[0]["lines"].size(), 6u);
  json found = run({"log", "search", "--source=broker", "--query=refused", "--limit=2"});
  ASSERT_TRUE(found.is_array()) << last_.out;
  // Search asks journalctl for 20000 lines, then filters them itself and keeps the last two of the
  // three refusals.
  EXPECT_EQ(found[0]["matches"],
            json::array({"2026-01-04T10:00:00+0000 srv quorix[1]: request 4 refused",
                         "2026-01-06T10:00:00+0000 srv quorix[1]: request 6 refused"}))
      << "journal matches carry no line number";
  // The two calls in order: tail passes -n 5 and search passes -n 20000.
  EXPECT_EQ(*readFile(kJournalArgs),
            "-q -u quorix-broker --no-pager -o short-iso -n 5\n"
            "-q -u quorix-broker --no-pager -o short-iso -n 20000\n");

  // A failing journalctl makes tail answer tail_failed with the exit status and its output, minus
  // the trailing newline, and makes search answer search_failed.
  journalctl("No journal files were found.\n", 1);
  EXPECT_EQ(run({"log", "tail", "--source=broker"}), "tail_failed");
  EXPECT_EQ(json::parse(last_.out)["errors"]["msg"],
            "journalctl: exit status 1: No journal files were found.");
  EXPECT_EQ(run({"log", "search", "--source=broker", "--query=x"}), "search_failed");
}

}  // namespace
}  // namespace quorix::testing
