#pragma once
// The server's state for a monitoring system, in the Prometheus text
// exposition format (version 0.0.4), as node_exporter's textfile collector
// reads it. A run reads wg0 once and the database with a fixed number of
// queries whatever the number of devices. A source that cannot be read is
// left out with a comment saying why: a missing series means "unknown",
// never a zero nobody measured.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wireguard/wireguard.h"

namespace quorix::metrics {

// The text format, written family by family.
enum class Type { Counter, Gauge };
using Labels = std::vector<std::pair<std::string_view, std::string>>;

class Exposition {
 public:
  // The HELP and TYPE lines of a family, written with its first sample, so
  // a family without samples leaves nothing.
  void family(std::string_view name, Type type, std::string_view help);
  void sample(const Labels& labels, std::uint64_t value);
  // A source that could not be read: one comment line, and none of its
  // series.
  void unavailable(std::string_view source, std::string_view why);
  const std::string& text() const { return text_; }

 private:
  std::string name_, header_;
  std::string text_;
};

// A label value as the format quotes it: backslash, double quote and line
// feed escaped, everything else as it is.
std::string escapeLabel(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string escapeHelp(std::string_view text);

// What one run read. A source that failed keeps its reason in `failure`.
template <class T>
struct Reading {
  T value{};
  std::string failure;  // "" when read
};

struct Device {
  std::string name, account, publicKey, disabledBy;
  bool enabled = false;
  std::uint64_t usedBytes = 0;  // this month, both directions
  // The most it may use this month: the smaller of its own quota and its
  // account's package quota (its traffic counts toward both); none without
  // either.
  std::optional<std::uint64_t> quotaBytes;
};
struct Account {
  std::string name;
  std::uint64_t usedBytes = 0;
  std::optional<std::uint64_t> quotaBytes;  // the package's; none without one
  long long devices = 0;
};
struct Count {
  std::string name;  // a package, a delivery status, a jail
  long long value = 0;
};
struct Inbox {
  std::string panel, username;
  long long unread = 0;
};
struct Backup {
  std::time_t created = 0;
  long long size = 0;
};

struct Snapshot {
  wireguard::LiveStatus live;
  Reading<std::vector<Device>> devices;
  Reading<std::vector<Account>> accounts;
  Reading<std::vector<Count>> packages;    // accounts per package
  Reading<std::vector<Count>> deliveries;  // webhook deliveries per status
  Reading<std::vector<Inbox>> inboxes;
  Reading<std::optional<Backup>> newestBackup;
  Reading<std::vector<Count>> jails;  // banned addresses per jail
};

// Reads every source; never throws.
Snapshot read();
std::string render(const Snapshot& snapshot);

// Replaces `path` with `text` atomically (a temporary file in the same
// directory, flushed to disk, then renamed), mode 0644. Throws
// std::runtime_error naming a missing directory, std::system_error otherwise;
// no temporary file stays behind.
void writeTextfile(const std::string& path, std::string_view text);

}  // namespace quorix::metrics
