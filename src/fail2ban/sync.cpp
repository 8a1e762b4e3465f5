#include <re2/re2.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file.h"
#include "core/skipped_rows.h"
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

std::string overrideProblem(const Override& row) {
  static const RE2 jailName("[A-Za-z0-9][A-Za-z0-9_.-]{0,49}");
  if (!RE2::FullMatch(row.jail, jailName) || strcasecmp(row.jail.c_str(), "DEFAULT") == 0 ||
      strcasecmp(row.jail.c_str(), "INCLUDES") == 0)
    return "invalid jail name";
  auto within = [](const std::optional<long long>& v, long long limit) {
    return !v || (*v >= 1 && *v <= limit);
  };
  if (!within(row.maxretry, kMaxRetryLimit)) return "maxretry out of bounds";
  if (!within(row.findtime, kSecondsLimit)) return "findtime out of bounds";
  if (!within(row.bantime, kSecondsLimit)) return "bantime out of bounds";
  return "";
}

RenameFn& renameFile() {
  static RenameFn fn = [](const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename " + from + " to " + to);
  };
  return fn;
}

void sync(store::Db& db) {
  store::Result r =
      db.query("SELECT id, jail, maxretry, findtime, bantime FROM ipban_overrides ORDER BY jail");
  std::vector<Override> rows;
  std::vector<skipped::Row> left;
  for (const auto& row : r.rows) {
    Override o{row[1].value_or(""), number(row[2]), number(row[3]), number(row[4])};
    if (std::string why = overrideProblem(o); !why.empty())
      left.push_back({"ipban_overrides", row[0].value_or(""), why});
    else
      rows.push_back(std::move(o));
  }
  write(renderOverrides(rows));
  skipped::leftOut(kOverridesPath, left);
}

}  // namespace quorix::fail2ban
