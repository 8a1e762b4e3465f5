// Each web app has its own PHP-FPM instance, configured once per installed
// PHP version. Every pool gets the hardening block; the app's unit runs the
// highest version whose pool holds it, and the app is reloaded or restarted
// once, whatever the number of versions.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "sysmigrate/steps.h"

namespace quorix::sysmigrate {

namespace {

// "8.2" before "8.10": the numbers of a version compared one by one.
bool olderVersion(const std::string& a, const std::string& b) {
  auto numbers = [](const std::string& v) {
    std::vector<long long> out;
    for (std::string_view part : split(v, '.')) out.push_back(parseInt(part).value_or(-1));
    return out;
  };
  std::vector<long long> x = numbers(a), y = numbers(b);
  if (x != y) return x < y;
  return a < b;
}

// The version directories under /etc/php holding a pool of `app`, oldest
// first.
std::vector<std::string> poolVersions(const std::string& app) {
  std::vector<std::string> versions;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kPhpDir, ec)) {
    std::string v = e.path().filename().string();
    if (v.empty() || v[0] == '.') continue;
    std::string pool = e.path().string() + "/fpm-quorix-" + app + "/pool.d/quorix-" + app + ".conf";
    struct stat st;
    if (::stat(pool.c_str(), &st) == 0) versions.push_back(v);
  }
  std::sort(versions.begin(), versions.end(), olderVersion);
  return versions;
}

std::string confDir(const std::string& version, const std::string& app) {
  return std::string(kPhpDir) + "/" + version + "/fpm-quorix-" + app;
}

struct PoolOutcome {
  bool hardened = false;  // the pool holds the current block
  bool changed = false;   // it was written (and passed the test) just now
};

PoolOutcome hardenPool(Result& r, const std::string& app, const std::string& version) {
  std::string conf = confDir(version, app);
  std::string path = conf + "/pool.d/quorix-" + app + ".conf";
  std::string old;
  struct stat st;
  try {
    old = readFileOrThrow(path);
    if (::stat(path.c_str(), &st) != 0)
      throw std::system_error(errno, std::generic_category(), path);
  } catch (const std::exception& e) {
    r.warnings.push_back(e.what());
    return {};
  }
  std::string hardened = withHardening(old, app);
  if (hardened == old) return {true, false};
  int mode = static_cast<int>(st.st_mode & 07777);
  try {
    replaceFile(path, hardened, mode);
  } catch (const std::exception& e) {
    r.warnings.push_back(e.what());
    return {};
  }
  CommandResult test =
      ops().command("php-fpm" + version, {"-t", "--fpm-config", conf + "/php-fpm.conf"});
  if (!test.error.empty()) {
    try {
      replaceFile(path, old, mode);
    } catch (const std::exception&) {
    }
    r.warnings.push_back("PHP-FPM pool " + app + " left as it was: " + test.error);
    return {};
  }
  return {true, true};
}

void updateApp(Result& r, const App& app) {
  bool poolChanged = false;
  std::string newest;
  for (const std::string& version : poolVersions(app.name)) {
    PoolOutcome pool = hardenPool(r, app.name, version);
    poolChanged = poolChanged || pool.changed;
    if (pool.hardened) newest = version;
  }
  if (newest.empty()) return;

  std::string service = std::string("quorix-") + app.name + "-fpm";
  std::string unitPath = std::string(kUnitDir) + "/" + service + ".service";
  bool unitChanged = false;
  struct stat st;
  if (::stat(unitPath.c_str(), &st) == 0) {
    try {
      unitChanged = writeFile(unitPath, phpFpmUnit(app.name, app.user, newest), 0644);
    } catch (const std::exception& e) {
      r.warnings.push_back(e.what());
    }
    if (unitChanged) runReported(r, "systemctl", {"daemon-reload"});
  }

  if (unitChanged) {
    std::string timer = "--unit=quorix-restart-" + std::string(app.name) + "-" +
                        std::to_string(static_cast<long long>(std::time(nullptr)));
    if (runReported(r, "systemd-run", {"--on-active=5s", timer, "systemctl", "restart", service}))
      r.applied.push_back("PHP-FPM unit and pool " + std::string(app.name) +
                          " (restart scheduled)");
  } else if (poolChanged) {
    if (runReported(r, "systemctl", {"reload", service}))
      r.applied.push_back("PHP-FPM pool hardening " + std::string(app.name));
  }
}

}  // namespace

void updatePhpFpm(Result& r) {
  for (const App& app : kApps) updateApp(r, app);
}

}  // namespace quorix::sysmigrate
