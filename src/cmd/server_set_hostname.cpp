/*
 * Moves the panels to a new domain. It validates the name, reads the current one, backs up the
 * hostname state, rewrites each vhost, issues a self-signed certificate, then tests and reloads
 * nginx. Any failure in that move calls rollBack, which restores the backup, reloads nginx and
 * throws. SavedState removes the backup directory at scope exit unless a rollback was incomplete.
 * Syncing the Linux hostname comes last and at worst adds a warning.
 */
#include <filesystem>
#include <string>

#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "core/strings.h"
#include "panelhost/panelhost.h"

namespace quorix::cmd {

namespace {

// The saved files, removed on every way out unless a rollback could not put
// them all back: then they hold the only copy of the old key.
struct SavedState {
  explicit SavedState(std::string d) : dir(std::move(d)) {}
  // Copying is deleted so only one destructor removes the directory; saveState's return and run's
  // initialisation rely on guaranteed copy elision.
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;
  std::string dir;
  // Set only by rollBack when restoring failed.
  bool keep = false;
  ~SavedState() {
    // Removal errors are swallowed, since the destructor runs while exceptions may be propagating.
    std::error_code ignored;
    if (!keep) std::filesystem::remove_all(dir, ignored);
  }
};

// Puts the old files back and has nginx serve them again, then fails with
// `key`: `cause` and how far the rollback got.
[[noreturn]] void rollBack(SavedState& saved, const char* key, const std::string& cause,
                           const std::string& previous) {
  std::string incomplete;
  try {
    // A restore failure is recorded rather than thrown, so nginx is still reloaded and the error
    // can say where the copies are.
    panelhost::restoreHostnameState(saved.dir);
  } catch (const std::exception& e) {
    incomplete = e.what();
  }
  // The reload's result is ignored; the rollback throws with its own key anyway.
  panelhost::runCommand()("nginx", {"-s", "reload"});
  if (incomplete.empty())
    throw AppError(code::kSystem, key,
                   cause + " — rolled back, panels still reachable at " + quote(previous));
  // Set before throwing because the throw runs ~SavedState as the stack unwinds.
  saved.keep = true;
  throw AppError(code::kSystem, key,
                 cause + " — rollback incomplete: " + incomplete + "; saved files in " + saved.dir);
}

std::string validHostname(const Args& args) {
  // The name is trimmed first, so " vpn.example.com " passes and an all-blank value counts as
  // missing.
  std::string name(trim(args.str("hostname")));
  if (name.empty())
    throw AppError(code::kValidation, "hostname_required", "--hostname is required");
  // FullMatch requires the whole name to match the pattern, not just part of it.
  if (!re2::RE2::FullMatch(name, panelhost::hostnameRe()))
    throw AppError(code::kValidation, "invalid_hostname", "--hostname must be a valid domain name");
  return name;
}

std::string currentHostname() {
  try {
    return panelhost::currentPanelHostname();
  } catch (const std::exception& e) {
    // Failing to read the current domain stops the command before anything is backed up.
    throw AppError(code::kSystem, "hostname_detect_failed", e.what());
  }
}

SavedState saveState() {
  try {
    // SavedState takes ownership of the directory that the backup returns.
    return SavedState{panelhost::backupHostnameState()};
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "backup_failed", e.what());
  }
}

// nginx serving the new name, or the old one again after a failure.
void moveNginx(SavedState& saved, const std::string& name, const std::string& previous) {
  // The first vhost that fails rolls back all of them from the backup, including those already
  // rewritten.
  for (const char* site : panelhost::kVhostFiles) {
    try {
      panelhost::replaceServerName(site, name);
    } catch (const std::exception& e) {
      rollBack(saved, "vhost_update_failed", std::string("updating ") + site + ": " + e.what(),
               previous);
    }
  }
  try {
    // A certificate error still rolls back the vhost edits made above.
    panelhost::generateSelfSignedCert(name);
  } catch (const std::exception& e) {
    rollBack(saved, "tls_failed", e.what(), previous);
  }
  // nginx -t checks the configuration before the reload, so an invalid one is never loaded; its
  // output becomes the error text.
  proc::Output test = panelhost::runCommand()("nginx", {"-t"});
  if (!test.ok()) rollBack(saved, "nginx_config_invalid", proc::trimmed(test.out), previous);
  proc::Output reload = panelhost::runCommand()("nginx", {"-s", "reload"});
  if (!reload.ok())
    rollBack(saved, "nginx_reload_failed",
             "nginx -s reload: " + reload.failure() + ": " + proc::trimmed(reload.out), previous);
}

void run(const Args& args) {
  std::string name = validHostname(args);
  std::string previous = currentHostname();
  // An unchanged name is refused before any backup, so nothing on disk changes.
  if (name == previous)
    throw AppError(code::kValidation, "hostname_unchanged",
                   "the panels are already served at " + quote(previous));
  // saved lives until run returns, so the backup is removed after success too.
  SavedState saved = saveState();
  moveNginx(saved, name, previous);
  // A failed hostname sync is not fatal, because nginx already serves the new name and nothing is
  // rolled back past this point.
  bool synced = true;
  try {
    panelhost::syncSystemHostname(name);
  } catch (const std::exception&) {
    synced = false;
  }
  std::string line =
      "panels now served at " + quote(name) + " (previously " + quote(previous) + ")";
  if (!synced) line += " — warning: could not sync the Linux system hostname, check it manually";
  printSuccess(
      "server",
      std::vector<Row>{Row{
          {"hostname", name}, {"previous_hostname", previous}, {"system_hostname_synced", synced}}},
      line);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"hostname", FlagType::String, "", "the new domain name, e.g. vpn.example.com"}};

extern constexpr Command kServerSetHostname{
    "server setHostname", "Serve the panels at another domain with a new self-signed certificate",
    kFlags, run};

}  // namespace quorix::cmd
