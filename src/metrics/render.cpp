/*
 * Renders a Snapshot as exposition text in a fixed order: the wireguard up gauge, devices,
 * accounts, packages, webhook deliveries, inboxes, the newest backup, then fail2ban. Each section
 * first checks its reading's failure and writes one unavailable comment in place of its series.
 * Each family writes all of its samples before the next family begins. Exposition writes a
 * family's HELP and TYPE lines only with its first sample, so interleaving families would scatter
 * those samples under other headers.
 */
#include "metrics/metrics.h"

namespace quorix::metrics {

namespace {

Labels deviceLabels(const Device& d) {
  return {{"device", d.name}, {"account", d.account}};
}

// Each family over every device, so a family's samples stay together.
template <class Value>
void perDevice(Exposition& out, const std::vector<Device>& devices, std::string_view name,
               Type type, std::string_view help, Value value) {
  // A device for which value returns no value is skipped, and if every device is skipped the
  // family leaves no lines at all.
  out.family(name, type, help);
  for (const Device& d : devices)
    if (std::optional<std::uint64_t> v = value(d)) out.sample(deviceLabels(d), *v);
}

void live(Exposition& out, const std::vector<Device>& devices, const wireguard::LiveStatus& live) {
  // A device whose public key wg0 does not list gets nullptr, and so no samples in the three live
  // families.
  auto peer = [&](const Device& d) -> const wireguard::PeerStatus* {
    auto it = live.peers.find(d.publicKey);
    return it == live.peers.end() ? nullptr : &it->second;
  };
  using V = std::optional<std::uint64_t>;
  perDevice(out, devices, "quorix_device_received_bytes_total", Type::Counter,
            "Bytes wg0 received from the device since the interface started",
            [&](const Device& d) { return peer(d) ? V(peer(d)->rxBytes) : V(); });
  perDevice(out, devices, "quorix_device_sent_bytes_total", Type::Counter,
            "Bytes wg0 sent to the device since the interface started",
            [&](const Device& d) { return peer(d) ? V(peer(d)->txBytes) : V(); });
  perDevice(out, devices, "quorix_device_latest_handshake_timestamp_seconds", Type::Gauge,
            "Unix time of the device's latest handshake with wg0, 0 when none since the "
            "interface started",
            [&](const Device& d) {
              // latestHandshake is cast to an unsigned 64-bit value. A value of 0 (no handshake)
              // is still written as a sample.
              return peer(d) ? V(static_cast<std::uint64_t>(peer(d)->latestHandshake)) : V();
            });
}

void devices(Exposition& out, const Snapshot& s) {
  // With wg0 down only the three live families are dropped (see the check before live()). The
  // enabled, usage and quota families still come from the database reading.
  if (!s.live.up) out.unavailable("wireguard", "wg0 is down or `wg show wg0 dump` failed");
  // A failed device reading drops every device family, the live counters included, even when wg0
  // is up.
  if (!s.devices.failure.empty()) return out.unavailable("devices", s.devices.failure);
  const std::vector<Device>& all = s.devices.value;
  if (s.live.up) live(out, all, s.live);
  out.family("quorix_device_enabled", Type::Gauge,
             "1 when the device is enabled, else 0; disabled_by says who switched it off "
             "(admin, account or quota)");
  for (const Device& d : all) {
    Labels labels = deviceLabels(d);
    // disabled_by is a third label on this family only and may be an empty string.
    labels.emplace_back("disabled_by", d.disabledBy);
    out.sample(labels, d.enabled ? 1 : 0);
  }
  perDevice(out, all, "quorix_device_monthly_usage_bytes", Type::Gauge,
            "Bytes the device sent and received this month",
            [](const Device& d) { return std::optional<std::uint64_t>(d.usedBytes); });
  // A device whose quotaBytes is empty is left out of this family but stays in the others.
  perDevice(out, all, "quorix_device_quota_bytes", Type::Gauge,
            "The most the device may use this month: the smaller of its own quota and its "
            "account's package quota; absent when it has neither",
            [](const Device& d) { return d.quotaBytes; });
}

void accounts(Exposition& out, const Reading<std::vector<Account>>& accounts) {
  // One failure comment replaces all three account families.
  if (!accounts.failure.empty()) return out.unavailable("accounts", accounts.failure);
  out.family("quorix_account_monthly_usage_bytes", Type::Gauge,
             "Bytes the account's devices sent and received this month");
  for (const Account& a : accounts.value) out.sample({{"account", a.name}}, a.usedBytes);
  out.family("quorix_account_quota_bytes", Type::Gauge,
             "The monthly quota of the account's package, shared by its devices; absent when "
             "none");
  // Accounts without a package quota are absent from this family but still appear in the usage and
  // device-count families.
  for (const Account& a : accounts.value)
    if (a.quotaBytes) out.sample({{"account", a.name}}, *a.quotaBytes);
  out.family("quorix_account_devices", Type::Gauge, "Devices of the account");
  for (const Account& a : accounts.value)
    out.sample({{"account", a.name}}, static_cast<std::uint64_t>(a.devices));
}

void counts(Exposition& out, const Reading<std::vector<Count>>& counts, std::string_view source,
            std::string_view name, std::string_view label, std::string_view help) {
  // Serves packages, deliveries and jails: source names the comment written on failure, and label
  // is the single label key, set to each Count's name.
  if (!counts.failure.empty()) return out.unavailable(source, counts.failure);
  out.family(name, Type::Gauge, help);
  for (const Count& c : counts.value)
    out.sample({{label, c.name}}, static_cast<std::uint64_t>(c.value));
}

void inboxes(Exposition& out, const Reading<std::vector<Inbox>>& inboxes) {
  if (!inboxes.failure.empty()) return out.unavailable("notifications", inboxes.failure);
  out.family("quorix_notifications_unread", Type::Gauge, "Unread notifications of an inbox");
  for (const Inbox& i : inboxes.value)
    out.sample({{"panel", i.panel}, {"username", i.username}},
               static_cast<std::uint64_t>(i.unread));
}

void backup(Exposition& out, const Reading<std::optional<Backup>>& newest) {
  if (!newest.failure.empty()) return out.unavailable("backups", newest.failure);
  // No backup at all writes neither samples nor a comment.
  if (!newest.value) return;
  out.family("quorix_backup_newest_timestamp_seconds", Type::Gauge,
             "Unix time of the newest local database backup");
  // An empty label set writes the bare metric name followed by the value.
  out.sample({}, static_cast<std::uint64_t>(newest.value->created));
  out.family("quorix_backup_newest_size_bytes", Type::Gauge,
             "Size of the newest local database backup");
  out.sample({}, static_cast<std::uint64_t>(newest.value->size));
}

}  // namespace

std::string render(const Snapshot& s) {
  Exposition out;
  // Written first and in every case, as 1 or 0, so the state of wg0 is reported even when every
  // other source failed.
  out.family("quorix_wireguard_up", Type::Gauge, "1 when wg0 answers `wg show wg0 dump`, else 0");
  out.sample({}, s.live.up ? 1 : 0);
  devices(out, s);
  accounts(out, s.accounts);
  counts(out, s.packages, "packages", "quorix_package_accounts", "package",
         "Accounts on the package");
  counts(out, s.deliveries, "webhook deliveries", "quorix_webhook_deliveries", "status",
         "Webhook deliveries in the queue by status (pending, delivered, failed)");
  inboxes(out, s.inboxes);
  backup(out, s.newestBackup);
  counts(out, s.jails, "fail2ban", "quorix_fail2ban_banned_addresses", "jail",
         "Addresses banned in the fail2ban jail");
  return out.text();
}

}  // namespace quorix::metrics
