// The updater without a network: the release server is a table of answers,
// the final migration a recorder; everything else (extraction, checks,
// installation, the tree copy) is the real code on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/secret/secret.h"
#include "selfupdate/selfupdate.h"
#include "support/file_tree.h"
#include "support/run.h"

namespace quorix::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::fileTree;
using testing::inode;
using testing::slurp;

// chmod after writing sets the given mode exactly, whatever the process's umask.
void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// A zip made by Python's zipfile from entries as make_zip.py reads them.
std::string makeZip(const nlohmann::json& entries) {
  // mkstemp only reserves a unique name; the script writes the archive there and the bytes are
  // read back before the file is removed.
  char tmpl[] = "/tmp/quorix-zip-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ::close(fd);
  testing::RunResult r = testing::runProgram(
      {"/usr/bin/python3", std::string(QUORIX_TEST_DATA) + "/support/make_zip.py", tmpl},
      entries.dump());
  std::string zip = slurp(tmpl);
  ::unlink(tmpl);
  // The temporary file is already gone when a failing status is reported, so no file is left
  // behind either way.
  if (r.status != 0) throw std::runtime_error("make_zip.py: " + r.err);
  return zip;
}

// Returns what() of any std::exception thrown by f, or "" when it returns normally; tests treat ""
// as success.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each case is also checked with the arguments swapped and the sign reversed; a part that is not
// all digits ("3-beta", "x", "+1") counts as zero, missing parts count as zero, and only the first
// three parts are compared.
TEST(SelfUpdate, CompareVersions) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0},     {"1.2.3-beta", "1.2.0", 0},
      {"0.9.5", "0.9.6", -1}, {"2.0.0", "10.0.0", -1}, {"1.2.3.9", "1.2.3", 0},
      {"", "0.0.0", 0},       {"1.x.1", "1.0.1", 0},   {"+1.0.0", "0.0.0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// A leading "/" is dropped, "." and empty parts vanish, and ".." removes the previous part but
// never climbs above the target: "a/../../../b" becomes "b".
TEST(SelfUpdate, EntryNamesStayInsideTheTarget) {
  struct Case {
    const char *name, *path;
  } cases[] = {
      {"../../etc/x", "etc/x"},
      {"/etc/passwd", "etc/passwd"},
      {"a/./b/../c", "a/c"},
      {"a//b///c", "a/b/c"},
      {"..", ""},
      {"webapp/", "webapp"},
      {"./quorix", "quorix"},
      {"a/../../../b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(entryPath(c.name), c.path) << c.name;
}

// Extraction goes into root_/in, so an entry that escaped would show up in root_ itself.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorix-extract-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    dir_ = root_ + "/in";
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_, dir_;
};

TEST_F(Extract, EntriesLandInsideWithTheirModesAndLinksLeftOut) {
  ::umask(077);  // the entries' modes are set whatever the mask
  std::string zip = makeZip(nlohmann::json::array({
      {{"name", "../../escape"}, {"data", "up"}, {"mode", 0644}},
      {{"name", "/abs"}, {"data", "abs"}},
      {{"name", "webapp/"}, {"mode", 0755}},
      {{"name", "webapp/run.sh"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}, {"stored", true}},
      {{"name", "webapp/deep/a/b.txt"}, {"data", std::string(100000, 'z')}, {"mode", 0600}},
      {{"name", "webapp/link"}, {"data", "/etc/passwd"}, {"link", true}},
      {{"name", "dup"}, {"data", "first, longer"}},
      {{"name", "dup"}, {"data", "second"}},
  }));
  // The link entry is left out, and the second "dup" replaces the longer first one entirely rather
  // than overwriting its start.
  extract(zip, dir_);
  ::umask(022);
  std::map<std::string, std::string> want = {
      {"escape", "up"},
      {"abs", "abs"},
      {"webapp", "<dir>"},
      {"webapp/run.sh", "#!/bin/sh\n"},
      {"webapp/deep", "<dir>"},
      {"webapp/deep/a", "<dir>"},
      {"webapp/deep/a/b.txt", std::string(100000, 'z')},
      {"dup", "second"},
  };
  EXPECT_EQ(fileTree(dir_), want);
  // "../../escape" lands inside as dir_/escape, not two levels up.
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
  EXPECT_EQ(fs::status(dir_ + "/webapp/run.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ + "/webapp/deep/a/b.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir_ + "/abs").permissions(), fs::perms(0644));  // no mode given
}

TEST_F(Extract, DamagedArchivesAreRefused) {
  std::string good = makeZip(nlohmann::json::array(
      {{{"name", "quorix"}, {"data", std::string(5000, 'q') + "tail"}, {"stored", true}}}));
  std::string flipped = good;
  // The entry is stored uncompressed, so changing one data byte keeps the archive readable and
  // only the CRC check fails.
  flipped[good.find("tail")] = 'T';  // the CRC no longer matches
  EXPECT_NE(failure([&] { extract(flipped, dir_); }).find("fails its CRC check"),
            std::string::npos);
  // Half an archive must fail with some message; its wording is not checked.
  EXPECT_NE(failure([&] { extract(good.substr(0, good.size() / 2), dir_); }), "");
  EXPECT_NE(failure([&] { extract("not a zip at all", dir_); }).find("not a zip archive"),
            std::string::npos);
}

// A release server held in a table, and an installed program in a
// directory of the test.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped without root because installed files are given to root.
    if (::geteuid() != 0) GTEST_SKIP() << "installing gives files to root: needs root";
    char tmpl[] = "/tmp/quorix-apply-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    fs::create_directories(root_ + "/tmp");
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    u_.product = "quorix";
    u_.latestUrl = "https://release.test/api/release/quorix/latest";
    u_.binaryPath = root_ + "/bin/quorix";
    u_.webappPath = root_ + "/app/webapp";
    u_.dataPath = root_ + "/app/data";
    u_.preUpdate = [this] { preUpdates_++; };
    put(u_.binaryPath, "old binary", 0750);
    put(u_.webappPath + "/index.php", "old index");
    put(u_.webappPath + "/local.txt", "kept");
    // operations() holds the fetch and run hooks used by apply; the real ones are kept and
    // restored in TearDown.
    saved_ = operations();
    // Records every URL asked for and answers from served_, with 404 for anything not registered.
    operations().fetch = [this](const std::string& url, std::chrono::milliseconds, size_t) {
      fetched_.push_back(url);
      auto it = served_.find(url);
      if (it == served_.end()) return netutil::Fetched{404, ""};
      return netutil::Fetched{200, it->second};
    };
    // Records each command and fakes the migration: a nonzero migrateStatus_ is returned along
    // with padded text, otherwise "{}".
    operations().run = [this](const std::vector<std::string>& args) {
      runs_.push_back(args);
      proc::Output out;
      out.started = true;
      out.status = migrateStatus_;
      out.out = migrateStatus_ ? "  migration exploded\n" : "{}";
      return out;
    };
  }
  void TearDown() override {
    // root_ is empty when SetUp skipped before creating it, so there is nothing to restore or
    // remove.
    if (root_.empty()) return;
    operations() = saved_;
    ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  // Serves `zip` as release `version` with `checksum` (default: its digest).
  Info release(const std::string& version, const std::string& zip,
               std::optional<std::string> checksum = std::nullopt) {
    // Registers the archive and its checksum under URLs built from the version; the default
    // checksum file is the hex digest followed by a newline.
    Info info;
    info.version = version;
    info.file = "https://release.test/files/quorix-" + version + ".zip";
    info.hash = info.file + ".sha256";
    served_[info.file] = zip;
    served_[info.hash] = checksum ? *checksum : secret::hash(zip) + "\n";
    return info;
  }

  // The archive modes (0700, 0777, 0666, 0775) differ from the installed ones that
  // InstallsBinaryWebappAndDataThenMigrates expects (0755 and 0644).
  static nlohmann::json standardEntries(const std::string& binary = "new binary") {
    return nlohmann::json::array({
        {{"name", "quorix"}, {"data", binary}, {"mode", 0700}},
        {{"name", "webapp/"}, {"mode", 0777}},
        {{"name", "webapp/index.php"}, {"data", "new index"}, {"mode", 0666}},
        {{"name", "webapp/assets/app.js"}, {"data", "js"}, {"mode", 0775}},
        {{"name", "data/geo.dat"}, {"data", "geo"}},
    });
  }

  // Nothing installed changed and nothing was left behind.
  void expectUntouched(ino_t binaryInode, const std::map<std::string, std::string>& before) {
    // An unchanged inode shows the binary was not even replaced by another file.
    EXPECT_EQ(inode(u_.binaryPath), binaryInode);
    EXPECT_EQ(fileTree(root_ + "/bin"),
              (std::map<std::string, std::string>{{"quorix", "old binary"}}));
    EXPECT_EQ(fileTree(root_ + "/app"), before);
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
    // No command ran, so the migration never started.
    EXPECT_TRUE(runs_.empty());
  }

  std::string root_;
  Updater u_;
  Operations saved_;
  std::map<std::string, std::string> served_;
  std::vector<std::string> fetched_;
  std::vector<std::vector<std::string>> runs_;
  int preUpdates_ = 0;
  int migrateStatus_ = 0;
};

TEST_F(Apply, InstallsBinaryWebappAndDataThenMigrates) {
  ino_t before = inode(u_.binaryPath);
  ::chown((u_.webappPath).c_str(), 1234, 1234);
  ::chmod(u_.webappPath.c_str(), 0777);
  Info info = release("0.9.6", makeZip(standardEntries()));
  apply(u_, info, "0.9.5");

  // A new inode shows the binary was replaced by a new file; the old one survives as .bak-<old
  // version> with its old mode 0750, and no .new file remains.
  EXPECT_NE(inode(u_.binaryPath), before);
  EXPECT_EQ(slurp(u_.binaryPath), "new binary");
  EXPECT_EQ(fs::status(u_.binaryPath).permissions(), fs::perms(0755));
  EXPECT_EQ(slurp(u_.binaryPath + ".bak-0.9.5"), "old binary");
  EXPECT_EQ(fs::status(u_.binaryPath + ".bak-0.9.5").permissions(), fs::perms(0750));
  EXPECT_FALSE(fs::exists(u_.binaryPath + ".new"));
  // local.txt is not in the release and is kept: the copy adds and overwrites but never deletes.
  EXPECT_EQ(fileTree(root_ + "/app"), (std::map<std::string, std::string>{
                                          {"webapp", "<dir>"},
                                          {"webapp/index.php", "new index"},
                                          {"webapp/local.txt", "kept"},
                                          {"webapp/assets", "<dir>"},
                                          {"webapp/assets/app.js", "js"},
                                          {"data", "<dir>"},
                                          {"data/geo.dat", "geo"},
                                      }));
  struct Want {
    const char* path;
    mode_t mode;
  } wants[] = {{"webapp", 0755},
               {"webapp/index.php", 0644},
               {"webapp/assets", 0755},
               {"webapp/assets/app.js", 0755},
               {"data/geo.dat", 0644}};
  for (const Want& w : wants) {
    struct stat st;
    ASSERT_EQ(::lstat((root_ + "/app/" + w.path).c_str(), &st), 0) << w.path;
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
    EXPECT_EQ(st.st_uid, 0u) << w.path;
    EXPECT_EQ(st.st_gid, 0u) << w.path;
  }
  // The safety hook runs once, and the migration runs once through the newly installed binary.
  EXPECT_EQ(preUpdates_, 1);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0], (std::vector<std::string>{u_.binaryPath, "db", "migrate", "--output=json"}));
  EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
}

TEST_F(Apply, TwoUpdatesLeaveOneBackupOfTheVersionReplacedLast) {
  // An older backup, .bak-0.9.1, is gone after the updates; only the backup of the version
  // replaced last remains.
  put(u_.binaryPath + ".bak-0.9.1", "ancient");
  apply(u_, release("0.9.6", makeZip(standardEntries("binary 0.9.6"))), "0.9.5");
  apply(u_, release("0.9.7", makeZip(standardEntries("binary 0.9.7"))), "0.9.6");
  EXPECT_EQ(fileTree(root_ + "/bin"), (std::map<std::string, std::string>{
                                          {"quorix", "binary 0.9.7"},
                                          {"quorix.bak-0.9.6", "binary 0.9.6"},
                                      }));
}

TEST_F(Apply, ChecksumFileForms) {
  std::string zip = makeZip(standardEntries());
  std::string digest = secret::hash(zip);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& file :
       {upper, digest + "  quorix-0.9.6.zip\n", "\n\t" + digest + "\n", upper + " *quorix.zip"}) {
    // Cleared per form so each one is shown to reach the migration step.
    runs_.clear();
    EXPECT_EQ(failure([&] { apply(u_, release("0.9.6", zip, file), "0.9.5"); }), "") << file;
    EXPECT_EQ(runs_.size(), 1u) << file;
  }
}

TEST_F(Apply, RefusalsChangeNothing) {
  std::string zip = makeZip(standardEntries());
  std::string changed = zip;
  // Flips the lowest bit of the middle byte, while the checksum served below is still that of the
  // original archive.
  changed[changed.size() / 2] ^= 1;
  nlohmann::json noBinary = standardEntries();
  // Removes the first entry, the "quorix" binary.
  noBinary.erase(0);
  nlohmann::json noWebapp = nlohmann::json::array(
      {{{"name", "quorix"}, {"data", "x"}}, {{"name", "webapp.txt"}, {"data", "not a dir"}}});
  nlohmann::json binaryIsDir =
      nlohmann::json::array({{{"name", "quorix/"}}, {{"name", "webapp/"}}});
  nlohmann::json linkedBinary = nlohmann::json::array(
      {{{"name", "quorix"}, {"data", "/bin/sh"}, {"link", true}}, {{"name", "webapp/"}}});

  struct Case {
    std::string name;
    std::function<Info()> info;
    std::string error;  // the start of the message
    // Whether the safety hook throws; it is expected to run only in that case, so every other
    // refusal happens before it is called.
    bool preUpdate = false;
  } cases[] = {
      {"mismatch", [&] { return release("0.9.6", changed, secret::hash(zip)); },
       "checksum mismatch: expected " + secret::hash(zip) + ", got " + secret::hash(changed) +
           " — refusing to install"},
      {"empty checksum file", [&] { return release("0.9.6", zip, ""); },
       "checksum file https://release.test/files/quorix-0.9.6.zip.sha256 holds no digest"},
      {"blank checksum file", [&] { return release("0.9.6", zip, " \n\t\n"); },
       "checksum file https://release.test/files/quorix-0.9.6.zip.sha256 holds no digest"},
      {"no binary", [&] { return release("0.9.6", makeZip(noBinary)); },
       "release zip has no \"quorix\" binary at its root: "},
      {"binary is a directory", [&] { return release("0.9.6", makeZip(binaryIsDir)); },
       "release zip has no \"quorix\" binary at its root: "},
      {"binary is a link", [&] { return release("0.9.6", makeZip(linkedBinary)); },
       "release zip has no \"quorix\" binary at its root: "},
      {"no webapp", [&] { return release("0.9.6", makeZip(noWebapp)); },
       "release zip has no \"webapp\" directory at its root"},
      {"min_from above",
       [&] {
         Info i = release("1.0.0", zip);
         i.minFrom = "0.9.8";
         return i;
       },
       "version 0.9.5 cannot update directly to 1.0.0: update to 0.9.8 (or later) first"},
      {"zip over http",
       [&] {
         Info i = release("0.9.6", zip);
         i.file = "http://release.test/files/quorix-0.9.6.zip";
         return i;
       },
       "release address http://release.test/files/quorix-0.9.6.zip is not https"},
      {"checksum over http",
       [&] {
         Info i = release("0.9.6", zip);
         // An upper-case scheme is refused as well.
         i.hash = "HTTP://release.test/x.sha256";
         return i;
       },
       "release address HTTP://release.test/x.sha256 is not https"},
      {"zip missing",
       [&] {
         Info i = release("0.9.6", zip);
         i.file += ".gone";
         return i;
       },
       "downloading release: https://release.test/files/quorix-0.9.6.zip.gone returned HTTP 404"},
      {"safety step fails", [&] { return release("0.9.6", zip); },
       "pre-update safety step failed, nothing was changed: dump refused", true},
  };
  ino_t binary = inode(u_.binaryPath);
  auto before = fileTree(root_ + "/app");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetched_.clear();
    preUpdates_ = 0;
    // Replaced for each case so the count starts at zero and only the safety-step case throws.
    u_.preUpdate = [&] {
      preUpdates_++;
      if (c.preUpdate) throw std::runtime_error("dump refused");
    };
    Info info = c.info();
    std::string error = failure([&] { apply(u_, info, "0.9.5"); });
    // Only the start is compared, since some messages go on with details after it.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_EQ(preUpdates_, c.preUpdate ? 1 : 0);
    // The version gate and the https checks refuse before any download.
    if (c.name == "min_from above" || c.name.find("http") != std::string::npos) {
      EXPECT_TRUE(fetched_.empty()) << "nothing is downloaded";
    }
    // After every refusal the binary, the app tree and the temporary directory are as before, and
    // no command ran.
    expectUntouched(binary, before);
  }
}

// The installed tree may hold links planted by the apps' users: the copy
// replaces a link to a file and refuses to descend a link to a directory,
// and writes nothing outside either way.
TEST_F(Apply, LinksInTheInstalledTreeAreNeverFollowed) {
  // A file outside the install tree, reached through a link planted in the webapp.
  put(root_ + "/outside/secret", "untouched");
  fs::remove(u_.webappPath + "/index.php");
  fs::create_symlink(root_ + "/outside/secret", u_.webappPath + "/index.php");
  apply(u_, release("0.9.6", makeZip(standardEntries())), "0.9.5");
  // The link to a file was replaced by a regular file holding the new content.
  EXPECT_FALSE(fs::is_symlink(u_.webappPath + "/index.php"));
  EXPECT_EQ(slurp(u_.webappPath + "/index.php"), "new index");

  fs::remove_all(u_.webappPath + "/assets");
  // Replaces the assets directory with a link to a directory outside the tree.
  fs::create_symlink(root_ + "/outside", u_.webappPath + "/assets");
  std::string error =
      failure([&] { apply(u_, release("0.9.7", makeZip(standardEntries())), "0.9.6"); });
  // The binary is already installed when the copy refuses, and the message says so; the link is
  // left in place and nothing outside is written.
  EXPECT_EQ(error.rfind("new binary installed, but webapp sync failed: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_symlink(u_.webappPath + "/assets"));
  EXPECT_EQ(fileTree(root_ + "/outside"),
            (std::map<std::string, std::string>{{"secret", "untouched"}}));
  EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
}

TEST_F(Apply, FailedMigrationSaysWhatIsInstalled) {
  // The fake migration exits with status 3 and padded output; the message trims it, adds the exit
  // status, and the new binary stays installed.
  migrateStatus_ = 3;
  std::string error =
      failure([&] { apply(u_, release("0.9.6", makeZip(standardEntries())), "0.9.5"); });
  EXPECT_EQ(error,
            "binary and webapp installed, but `quorix db migrate` failed: migration exploded: "
            "exit status 3");
  EXPECT_EQ(slurp(u_.binaryPath), "new binary");
}

}  // namespace
}  // namespace quorix::selfupdate
