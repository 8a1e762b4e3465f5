/*
 * Finds the fail2ban server's socket path from its configuration files and reads per-jail ban
 * counts from fail2ban-client's banned output. socketPath reads fail2ban.conf, its .conf drop-ins,
 * fail2ban.local and its .local drop-ins, in that order, so each later socket setting overrides
 * the earlier ones. bannedCounts checks that the socket exists before running the client, then
 * parses the list of single-entry dicts it prints.
 */
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/file.h"
#include "core/json_text.h"
#include "core/strings.h"
#include "fail2ban/fail2ban.h"

namespace quorix::fail2ban {

namespace {

constexpr const char* kDefaultSocket = "/var/run/fail2ban/fail2ban.sock";

// The files of fail2ban.d with this suffix, in name order.
std::vector<std::string> dropIns(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing directory sets ec and yields no entries, so there are no drop-ins rather than an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(dir + "/fail2ban.d", ec)) {
    std::string name = e.path().filename().string();
    // A file named exactly the suffix is skipped.
    if (name.size() > suffix.size() && name.ends_with(suffix)) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The socket setting of the [Definition] section of one file, if any.
std::optional<std::string> socketIn(const std::string& path) {
  std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  static const RE2 setting(R"(socket\s*[=:]\s*(.*))");
  std::optional<std::string> found;
  std::string_view section;
  for (std::string_view line : split(*text, '\n')) {
    if (line.empty() || isSpace(line.front())) continue;  // blank or a continued value
    line = trim(line);
    // A header line sets the current section. Only settings inside [Definition] count, and the
    // last one in the file wins.
    if (line.front() == '[' && line.back() == ']') section = line.substr(1, line.size() - 2);
    std::string value;
    if (section == "Definition" &&
        RE2::FullMatch(re2::StringPiece(line.data(), line.size()), setting, &value))
      found = std::string(trim(value));
  }
  return found;
}

}  // namespace

std::string socketPath(const std::string& dir) {
  std::vector<std::string> files{dir + "/fail2ban.conf"};
  for (const std::string& f : dropIns(dir, ".conf")) files.push_back(f);
  files.push_back(dir + "/fail2ban.local");
  for (const std::string& f : dropIns(dir, ".local")) files.push_back(f);
  std::string socket = kDefaultSocket;
  for (const std::string& f : files)
    if (std::optional<std::string> s = socketIn(f)) socket = *s;
  return socket;
}

std::vector<JailBans> parseBannedCounts(std::string_view output) {
  // Each entry reads {'jail': [...]}, optionally preceded by a comma. Each entry in the list is
  // counted by its two quotes, so [{'a': ['x', 'y']}, {'b': []}] gives a=2 and b=0.
  static const RE2 jail(R"(\s*,?\s*\{'([^'\\]+)': \[([^\]]*)\]\})");
  std::string_view rest = trim(output);
  auto bad = [&] {
    return Error("unexpected fail2ban-client banned output: " + json::quoted(output));
  };
  if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') throw bad();
  re2::StringPiece in(rest.data() + 1, rest.size() - 2);
  std::vector<JailBans> out;
  std::string name, list;
  while (RE2::Consume(&in, jail, &name, &list))
    out.push_back({name, static_cast<long long>(std::count(list.begin(), list.end(), '\'') / 2)});
  // Any text the pattern could not consume makes the whole output invalid, rather than returning a
  // partial list.
  if (!trim(std::string_view(in.data(), in.size())).empty()) throw bad();
  return out;
}

std::vector<JailBans> bannedCounts() {
  std::string socket = socketPath();
  struct stat st;
  // Checked first, so a stopped server reports "not running" instead of a client error.
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
    throw Error("not running (no socket at " + socket + ")");
  proc::Output out = client()({"banned"});
  if (!out.ok()) throw Error(out.failure() + ": " + proc::trimmed(out.out));
  return parseBannedCounts(out.out);
}

}  // namespace quorix::fail2ban
