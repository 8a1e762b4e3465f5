#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file.h"
#include "fail2ban/fail2ban.h"

namespace quorix::fail2ban {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::optional<long long> number(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  return store::signedField(field);
}

// fail2ban reads only jail.d/*.conf and *.local, and the temporary name
// begins with a dot and has no such ending: a reload never sees it half
// written.
void write(const std::string& text) {
  std::string dir = std::filesystem::path(kOverridesPath).parent_path();
  writeTemporary(dir + "/.zz-quorix-ipban-XXXXXX", text, 0644,
                 [](const std::string& temporary) { renameFile()(temporary, kOverridesPath); });
}

}  // namespace

std::string renderOverrides(const std::vector<Override>& rows) {
  std::string text =
      "# managed by quorix \u2014 do not edit by hand, see `quorix ipban configure`\n";
  for (const Override& row : rows) {
    text += "\n[" + row.jail + "]\n";
    if (row.maxretry) text += "maxretry = " + std::to_string(*row.maxretry) + "\n";
    if (row.findtime) text += "findtime = " + std::to_string(*row.findtime) + "\n";
    if (row.bantime) text += "bantime = " + std::to_string(*row.bantime) + "\n";
  }
  return text;
}

RenameFn& renameFile() {
  static RenameFn fn = [](const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename " + from + " to " + to);
  };
  return fn;
}

void sync(store::Db& db) {
  store::Result r =
      db.query("SELECT jail, maxretry, findtime, bantime FROM ipban_overrides ORDER BY jail");
  std::vector<Override> rows;
  for (const auto& row : r.rows)
    rows.push_back({row[0].value_or(""), number(row[1]), number(row[2]), number(row[3])});
  write(renderOverrides(rows));
}

}  // namespace quorix::fail2ban
