#include <fmt/format.h>

#include "core/uuid.h"
#include "panelcron/panelcron.h"

namespace quorix::panelcron {

const std::vector<Job>& defaults() {
  static const std::vector<Job> jobs = {
      {"collect", "* * * * *", "wireguard collect", "enable"},
      {"database-backup", "15 3 * * *", "backup database create", "enable"},
      {"backup-remote-sync", "20 3 * * *", "backup remote sync", "enable"},
      {"audit-prune", "30 3 * * *", "audit prune --days=365", "enable"},
      {"history-prune", "40 3 * * *", "history prune --days=365", "enable"},
      {"update-check", "50 4 * * *", "update check", "enable"},
      {"webhook-deliver", "* * * * *", "webhook deliverPending", "enable"},
  };
  return jobs;
}

const std::vector<LegacyCommand>& legacyCommands() {
  static const std::vector<LegacyCommand> table = {
      {"database-backup", "backup database create --keep=14", "backup database create"},
  };
  return table;
}

std::string logPath(std::string_view name) {
  return fmt::format("{}/panel-cron-{}.log", kLogDir, name);
}

std::vector<std::string> seed(store::Db& db) {
  for (const LegacyCommand& l : legacyCommands())
    db.exec("UPDATE panel_cron SET command = ? WHERE name = ? AND command = ?",
            {l.newCommand, l.name, l.oldCommand});
  std::vector<std::string> created;
  // An existing row of that name stays as the operator left it; a deleted
  // default comes back.
  for (const Job& j : defaults())
    if (db.exec("INSERT IGNORE INTO panel_cron (id, name, schedule, command) VALUES (?, ?, ?, ?)",
                {newUuid(), j.name, j.schedule, j.command}) > 0)
      created.push_back(j.name);
  return created;
}

std::string render(const std::vector<Job>& jobs) {
  std::string text =
      "# Managed by quorix (database table panel_cron): do not edit, use `quorix panelCron` or "
      "the panel.\n"
      "# Rewritten in full on every change.\n";
  for (const Job& j : jobs)
    text +=
        fmt::format("{} root {} {} >>{} 2>&1\n", j.schedule, kBinary, j.command, logPath(j.name));
  return text;
}

}  // namespace quorix::panelcron
