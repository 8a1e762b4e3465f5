/*
 * Provides what each test process needs in the rig: the check for being in it, a private mount
 * namespace, a file writer, and the per-test database behind DbTest. privateDirectories gives the
 * process its own mounts once: a private /etc overlay and empty tmpfs over the program's
 * directories, plus a link to the binary under test. DbTest::SetUp makes a uniquely named database
 * through an admin connection, points both the environment and the configuration file at it, and
 * only then opens the test's connection; TearDown drops it with the admin settings saved in SetUp.
 */
#include "support/rig.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "core/uuid.h"

namespace quorix::testing {

bool inRig() {
  const char* v = std::getenv("QUORIX_RIG");
  return v && std::string(v) == "1";
}

void privateDirectories() {
  // The namespace is made once per process: later tests in the same process keep using it, and
  // outside the rig nothing is mounted at all.
  static bool done = false;
  if (done || !inRig()) return;
  done = true;
  // After unshare, mounts made by this process are no longer seen by other processes; carrying on
  // without it would mount over the real directories, hence the abort.
  if (unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
    std::abort();
  }
  // Marking every mount private stops the tmpfs and overlay mounts below from propagating back
  // through shared mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::abort();
  // /etc gets a private writable layer: the program writes files there
  // (/etc/nftables-quorix.conf, …) that parallel tests must not share.
  const char* scratch = "/run/quorix-test";
  std::filesystem::create_directories(scratch);
  // The 0700 tmpfs holds the overlay's upper and work directories, which overlayfs needs on one
  // filesystem.
  if (mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") != 0) std::abort();
  std::filesystem::create_directories("/run/quorix-test/etc-upper");
  std::filesystem::create_directories("/run/quorix-test/etc-work");
  // lowerdir is the real /etc under the mount point, so files stay readable while every write goes
  // to the upper layer in tmpfs.
  if (mount(
          "overlay", "/etc", "overlay", 0,
          "lowerdir=/etc,upperdir=/run/quorix-test/etc-upper,workdir=/run/quorix-test/etc-work") !=
      0) {
    std::fprintf(stderr, "overlay /etc: %s\n", std::strerror(errno));
    std::abort();
  }
  for (const char* dir : {"/quorix", "/etc/wireguard", "/run/quorix", "/usr/local/bin"}) {
    std::filesystem::create_directories(dir);
    // Each directory is hidden behind an empty tmpfs; /etc/wireguard is created after the overlay,
    // so even its creation lands in the upper layer.
    if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
      std::fprintf(stderr, "mount %s: %s\n", dir, std::strerror(errno));
      std::abort();
    }
  }
  // What runs /usr/local/bin/quorix (the broker's children, wg-quick's
  // PostUp) runs the build under test, whichever tree the rig was started from.
  std::filesystem::create_symlink(QUORIX_BINARY, "/usr/local/bin/quorix");
}

// An existing file is truncated; the mode is set only after the stream is closed, and a failed
// write throws before the chmod.
void writeFile(const std::string& path, const std::string& text, int mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void DbTest::SetUp() {
  QUORIX_REQUIRE_RIG();
  privateDirectories();
  std::string id = newUuid();
  // "qt_" plus the UUID's first eight hex digits and the four after the first dash:
  // "3f2a91c0-7b4e-..." gives "qt_3f2a91c07b4e".
  name_ = "qt_" + id.substr(0, 8) + id.substr(9, 4);
  admin_ = config::load();
  // The database does not exist yet, so the admin connection is opened with no database name.
  admin_.dbName = "";
  store::Db server = store::openWith(admin_, false);
  server.exec("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4");
  // Set before store::open() below, which the header says follows QUORIX_DB_NAME, as do the
  // programs the test spawns.
  setenv("QUORIX_DB_NAME", name_.c_str(), 1);
  // Processes that get no environment of ours (the broker's children, cron's
  // jobs) find the test's database through the configuration file.
  writeFile(config::kPath,
            "DB_HOST=" + admin_.dbHost + "\nDB_PORT=" + admin_.dbPort + "\nDB_USER=" +
                admin_.dbUser + "\nDB_PASS=" + admin_.dbPass + "\nDB_NAME=" + name_ + "\n",
            0600);
  db_ = std::make_unique<store::Db>(store::open());
}

void DbTest::TearDown() {
  // An empty name means SetUp stopped at the rig check, so there is no database to drop.
  if (name_.empty()) return;
  // The test's own connection is closed first; the drop then goes through a fresh admin
  // connection.
  db_.reset();
  store::openWith(admin_, false).exec("DROP DATABASE IF EXISTS " + name_);
}

void DbTest::migrate() {
  store::Db m = store::openForMigration();
  store::migrate(m);
}

std::string DbTest::text(const std::string& sql) {
  std::string out;
  for (const auto& row : db().query(sql).rows) {
    for (size_t i = 0; i < row.size(); i++) {
      if (i) out += '\t';
      // A NULL field is shown as the text NULL.
      out += row[i].value_or("NULL");
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorix::testing
