/*
 * Installs a release. It checks the version floor, downloads the zip and its checksum over https,
 * compares the SHA-256, extracts into a temporary directory and checks that the binary and webapp
 * tree are there, all before touching the installation. Then it runs the pre-update step, backs up
 * the current executable, replaces it by rename, prunes other backups, copies the webapp and
 * optional data trees, and runs the installed binary's migration. Each failure is rethrown as a
 * runtime_error whose text names the step that failed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/file.h"
#include "core/secret/secret.h"
#include "core/strings.h"
#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

namespace {

constexpr std::chrono::seconds kDownloadLimit{180};
// The largest release body accepted: 512 shifted left by 20 bits, that is 512 MiB.
constexpr size_t kMaxRelease = size_t{512} << 20;
constexpr size_t kMaxChecksumFile = 64 << 10;

[[noreturn]] void fail(const std::string& what) {
  // Captures errno at the moment of the throw, so it is called right after the call that failed.
  throw std::system_error(errno, std::generic_category(), what);
}

// A runtime_error whose text is `context` + ": " + the cause's own.
[[noreturn]] void wrap(const std::string& context, const std::exception& cause) {
  throw std::runtime_error(context + ": " + cause.what());
}

std::string download(const std::string& url) {
  netutil::Fetched got = operations().fetch(url, kDownloadLimit, kMaxRelease);
  if (got.status != 200)
    throw std::runtime_error(fmt::format("{} returned HTTP {}", url, got.status));
  return std::move(got.body);
}

// The first white-space separated word, lowered: "HEX  name" as sha256sum
// prints it, or the digest alone.
std::string expectedDigest(std::string_view checksumFile) {
  // Trimmed first, so an empty or blank file gives "". For "ABC123  release.zip" the result is
  // "abc123".
  std::string_view text = trim(checksumFile);
  size_t end = 0;
  while (end < text.size() && !isSpace(text[end])) end++;
  std::string word(text.substr(0, end));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// A directory of our own under the system's temporary directory, removed
// with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& product) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base && *base ? base : "/tmp") + "/" + product + "-update-XXXXXX";
    // mkdtemp replaces the six X's in place, so on success tmpl holds the created path.
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Errors are ignored because a destructor must not throw, including while apply() is
    // unwinding.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool isDirectory(const std::string& path) {
  struct stat st;
  // lstat is used, so a link to a directory does not count as one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void requireFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) fail("stat " + path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("stat " + path + ": not a regular file");
}

void writeWhole(const std::string& path, std::string_view data, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the path is a symbolic link; O_TRUNC empties an existing
  // file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("open " + path);
  UniqueFd guard(fd);
  writeAllOrThrow(fd, data, path);
  // fchmod sets the exact mode: the mode given to open is reduced by the umask and ignored for an
  // existing file.
  if (::fchmod(fd, mode) != 0) fail("chmod " + path);
}

void backUp(const std::string& binary, const std::string& backup) {
  struct stat st;
  if (::stat(binary.c_str(), &st) != 0) fail("stat " + binary);
  // st_mode & 07777 keeps the permission and special bits and drops the file type; the copy is
  // read whole into memory.
  writeWhole(backup, readFileOrThrow(binary), st.st_mode & 07777);
}

void install(const std::string& from, const std::string& binary) {
  // Written beside the target so the rename stays within one directory and replaces the executable
  // in one step.
  std::string fresh = binary + ".new";
  try {
    writeWhole(fresh, readFileOrThrow(from), 0755);
  } catch (...) {
    ::unlink(fresh.c_str());
    throw;
  }
  if (::rename(fresh.c_str(), binary.c_str()) != 0) fail("rename " + fresh);
}

// Every "BINARY.bak-*" beside the executable but `keep`; failures ignored.
void dropOtherBackups(const std::string& binary, const std::string& keep) {
  std::filesystem::path p(binary);
  std::string prefix = p.filename().string() + ".bak-";
  std::string dir = p.parent_path().string();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  std::string keepName = std::filesystem::path(keep).filename().string();
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // unlinkat works relative to the open directory, so names are never joined back onto dir.
    if (startsWith(name, prefix) && name != keepName) ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
}

void refuseUnlessHttps(const std::string& url) {
  if (!startsWith(url, "https://"))
    throw std::runtime_error(fmt::format(
        "release address {} is not https — refusing to download over an unchecked channel", url));
}

}  // namespace

void apply(const Updater& u, const Info& info, const std::string& currentVersion) {
  // A result below 0 means the running version is older than the release's floor.
  if (!info.minFrom.empty() && compareVersions(currentVersion, info.minFrom) < 0)
    throw std::runtime_error(
        fmt::format("version {} cannot update directly to {}: update to {} (or later) first",
                    currentVersion, info.version, info.minFrom));
  // A digest fetched over plain http proves nothing about a zip fetched
  // over it.
  refuseUnlessHttps(info.file);
  refuseUnlessHttps(info.hash);

  std::string zip;
  try {
    zip = download(info.file);
  } catch (const std::exception& e) {
    wrap("downloading release", e);
  }
  std::string expected;
  try {
    expected = expectedDigest(download(info.hash));
  } catch (const std::exception& e) {
    wrap("downloading checksum", e);
  }
  // Checked on its own so that an empty checksum file gets its own message instead of a mismatch.
  if (expected.empty())
    throw std::runtime_error(
        fmt::format("checksum file {} holds no digest — refusing to install", info.hash));
  std::string actual = secret::hash(zip);
  if (actual != expected)
    throw std::runtime_error(fmt::format(
        "checksum mismatch: expected {}, got {} — refusing to install", expected, actual));

  // Kept in an optional so creation can sit inside a try while the object lives until apply()
  // returns, removing the directory on every exit.
  std::optional<TempDir> temp;
  try {
    temp.emplace(u.product);
  } catch (const std::exception& e) {
    wrap("creating temp dir", e);
  }
  const std::string& dir = temp->path();
  try {
    extract(zip, dir);
  } catch (const std::exception& e) {
    wrap("extracting release", e);
  }
  // The zip, up to kMaxRelease bytes, is freed before the copies begin.
  zip.clear();
  zip.shrink_to_fit();
  std::string newBinary = dir + "/" + u.product;
  try {
    requireFile(newBinary);
  } catch (const std::exception& e) {
    wrap(fmt::format("release zip has no \"{}\" binary at its root", u.product), e);
  }
  if (!isDirectory(dir + "/webapp"))
    throw std::runtime_error("release zip has no \"webapp\" directory at its root");

  // The last point at which a failure leaves the installation untouched.
  if (u.preUpdate) {
    try {
      u.preUpdate();
    } catch (const std::exception& e) {
      wrap("pre-update safety step failed, nothing was changed", e);
    }
  }
  std::string backup = u.binaryPath + ".bak-" + currentVersion;
  try {
    backUp(u.binaryPath, backup);
  } catch (const std::exception& e) {
    wrap(fmt::format("backing up current binary to {}", backup), e);
  }
  try {
    install(newBinary, u.binaryPath);
  } catch (const std::exception& e) {
    wrap("installing new binary", e);
  }
  // Runs only after the new binary is in place, so the backup just made is the one kept.
  dropOtherBackups(u.binaryPath, backup);
  try {
    copyTree(dir + "/webapp", u.webappPath);
  } catch (const std::exception& e) {
    wrap("new binary installed, but webapp sync failed", e);
  }
  if (isDirectory(dir + "/data")) {
    try {
      copyTree(dir + "/data", u.dataPath);
    } catch (const std::exception& e) {
      wrap("webapp synced, but data sync failed", e);
    }
  }
  // The migration is run through the newly installed executable, after the webapp and data are in
  // place.
  proc::Output migrated = operations().run({u.binaryPath, "db", "migrate", "--output=json"});
  if (!migrated.ok())
    throw std::runtime_error(
        fmt::format("binary and webapp installed, but `{} db migrate` failed: {}: {}", u.product,
                    proc::trimmed(migrated.out), migrated.failure()));
}

}  // namespace quorix::selfupdate
