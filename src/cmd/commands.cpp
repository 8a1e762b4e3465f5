/*
 * Gathers every action and every command group of the command-line tool into two constant tables.
 * Each action is a Command object defined in its own source file and only declared here;
 * allCommands returns pointers to those objects, and allGroups returns the help lines of the
 * intermediate command paths. Both tables are function-local constexpr arrays returned as spans,
 * so nothing is built at start-up and the spans stay valid for the whole run. A new action needs
 * both a declaration here and an entry in kCommands before allCommands returns it.
 */
#include "cmd/command.h"

namespace quorix::cmd {

// Each action lives in the source file named after it.
extern const Command kVersion;
// The definitions are written "extern constexpr" because a namespace-scope constexpr object would
// otherwise have internal linkage, and these declarations could not reach it from here. The three
// completion actions are "completion bash", "completion zsh" and "completion fish", all under the
// "completion" group.
extern const Command kCompletionBash;
extern const Command kCompletionZsh;
extern const Command kCompletionFish;
extern const Command kAccessAdd;
extern const Command kAccessList;
extern const Command kAccessRemove;
extern const Command kAlertList;
extern const Command kAccountCreate;
extern const Command kAccountDelete;
extern const Command kAccountList;
extern const Command kAccountResetPassword;
extern const Command kAccountSetPackage;
extern const Command kDbMigrate;
extern const Command kLoginHistoryDelete;
extern const Command kLoginHistoryList;
extern const Command kLoginHistoryRecord;
extern const Command kLoginHistoryRevoke;
extern const Command kAuditList;
extern const Command kAuditPrune;
extern const Command kBackupRemoteConfigure;
extern const Command kBackupRemoteDelete;
extern const Command kBackupRemoteShow;
// Defined in backup_remote_sync.cpp as "backup remote sync", a three-word path whose first two
// words name the "backup remote" group.
extern const Command kBackupRemoteSync;
// Defined in broker_serve.cpp as "broker serve". Unlike most actions, it runs until it is stopped
// and may replace its own process with a fresh exec.
extern const Command kBrokerServe;
extern const Command kDeviceConfig;
extern const Command kNotificationCount;
extern const Command kNotificationDelete;
extern const Command kNotificationList;
extern const Command kNotificationMarkAllRead;
extern const Command kNotificationMarkRead;
extern const Command kApiExec;
extern const Command kApiTokenCreate;
extern const Command kApiTokenDelete;
extern const Command kApiTokenList;
extern const Command kApiTokenScopes;
extern const Command kPackageCreate;
extern const Command kPackageDelete;
extern const Command kPackageList;
extern const Command kPackageSet;
extern const Command kPortalLogin;
extern const Command kPortalDevices;
extern const Command kPortalDeviceCreate;
extern const Command kPortalDeviceDelete;
extern const Command kPortalDeviceRename;
extern const Command kPortalDeviceState;
extern const Command kPortalDeviceConfig;
extern const Command kPortalDeviceQr;
extern const Command kPortalPackage;
extern const Command kPortalPasswordReset;
extern const Command kUserCreate;
extern const Command kUserDelete;
extern const Command kUserList;
extern const Command kUserResetPassword;
extern const Command kUserVerify;
extern const Command kUserTotpGenerate;
extern const Command kUserTotpEnable;
extern const Command kUserTotpVerify;
extern const Command kUserTotpDisable;
extern const Command kDeviceCreate;
extern const Command kDeviceDelete;
extern const Command kDeviceDisable;
extern const Command kDeviceEnable;
extern const Command kDeviceList;
extern const Command kDeviceRate;
extern const Command kDeviceRename;
extern const Command kSettingsGet;
extern const Command kSettingsSet;
extern const Command kWireguardShape;
extern const Command kWireguardCollect;
extern const Command kQuotaDevices;
extern const Command kQuotaEnforce;
extern const Command kDeviceQuota;
extern const Command kDeviceQr;
extern const Command kHistorySessions;
extern const Command kHistoryTraffic;
extern const Command kHistoryPrune;
extern const Command kWireguardStatus;
extern const Command kWireguardSync;
extern const Command kSmtpGet;
extern const Command kSmtpSet;
extern const Command kWebhookDeliverPending;
extern const Command kWebhookDeliveries;
extern const Command kWebhookDelete;
extern const Command kWebhookDisable;
extern const Command kWebhookEnable;
extern const Command kWebhookEventTypes;
extern const Command kWebhookList;
extern const Command kWebhookCreate;
extern const Command kWebhookUpdate;
extern const Command kBackupDatabaseCreate;
extern const Command kBackupDatabaseList;
extern const Command kBackupDatabaseDelete;
extern const Command kBackupDatabaseExport;
extern const Command kBackupDatabaseRestore;
// The rotation actions under "backup settings". The set action also starts from retentionFromDb's
// values, so any flag it is not given keeps what the get action shows.
extern const Command kBackupSettingsGet;
extern const Command kBackupSettingsSet;
extern const Command kPanelCronCreate;
extern const Command kPanelCronDelete;
extern const Command kPanelCronDisable;
extern const Command kPanelCronEnable;
extern const Command kPanelCronList;
extern const Command kPanelCronSeed;
extern const Command kPanelCronUpdate;
extern const Command kFirewallIpAdd;
extern const Command kFirewallIpList;
extern const Command kFirewallIpRemove;
extern const Command kFirewallPortList;
extern const Command kFirewallPortSet;
extern const Command kFirewallSync;
extern const Command kIpbanBan;
extern const Command kIpbanConfigure;
extern const Command kIpbanList;
extern const Command kIpbanThresholds;
extern const Command kIpbanUnban;
extern const Command kSshKeyCreate;
extern const Command kSshKeyDelete;
extern const Command kSshKeyList;
extern const Command kLogList;
extern const Command kLogSearch;
extern const Command kLogTail;
extern const Command kMetrics;
extern const Command kMotdGet;
extern const Command kMotdSet;
extern const Command kUpdateApply;
extern const Command kUpdateCheck;
extern const Command kServerInfo;
// The datetime actions have paths such as "datetime setNtp". setTime and setTimezone read the
// clock back after changing it and print what the system reports.
extern const Command kDatetimeGet;
extern const Command kDatetimeSetNtp;
extern const Command kDatetimeSetTime;
extern const Command kDatetimeSetTimezone;
extern const Command kDatetimeTimezones;
extern const Command kServerSetHostname;

// Returns the paths that have help of their own. A group path is a prefix of command paths, as
// "backup settings" is of "backup settings set". Groups may also nest, as "backup database" does
// inside "backup".
std::span<const Group> allGroups() {
  static constexpr Group kGroups[] = {
      {"access", "Manage the destination allow/deny lists of a package or a device"},
      {"account", "Manage client accounts (the owners of VPN devices)"},
      {"alert", "Things the administrator should look at"},
      {"api", "Entry point of the HTTP API"},
      {"completion", "Print a shell completion script"},
      {"apiToken", "Manage the tokens of the HTTP API (administrator only)"},
      {"audit", "Journal of sensitive actions"},
      {"backup", "Back up quorix's own database"},
      {"backup database",
       "Dumps of the panel database (devices, accounts, administrators, tokens, audit log)"},
      {"backup remote", "Copy the database backups to another machine (rsync over SSH)"},
      {"backup settings", "How many database backups are kept: daily, weekly and monthly"},
      {"broker", "The service that runs the web apps' commands (started by systemd)"},
      {"datetime", "The server's date, time, time zone and NTP"},
      {"db", "Manage quorix's own database"},
      {"device", "Manage WireGuard devices"},
      {"firewall",
       "Manage quorix's nftables firewall \u2014 known-port toggles and a global IP allow/deny "
       "list"},
      {"history", "Connection sessions and traffic volumes of the devices"},
      {"ipban", "Reactive bans: banned addresses and each jail's thresholds"},
      {"log", "Read the program's logs, server logs and the broker's journal"},
      {"motd", "The message of the day shown to SSH users at login"},
      {"loginHistory", "Successful panel logins of the last 15 days, and ending a session"},
      {"notification", "The notification inbox of an operator"},
      {"package", "Manage packages (device quota and speed of a customer account)"},
      {"panelCron", "The panel's scheduled tasks"},
      {"portal", "Actions of the customer space, scoped to one account"},
      {"quota", "Monthly traffic quotas: usage of each account and device"},
      {"server", "Server information and the panels' domain"},
      {"settings", "Server settings stored in quorix.conf"},
      {"smtp", "The SMTP relay used to send e-mail notifications"},
      {"sshKey", "SSH public keys that give access to the server"},
      {"update", "Updates of the program from the release server"},
      {"user", "Manage the panel's administrator accounts"},
      {"webhook", "Where notification events are sent: HTTP endpoints and e-mail addresses"},
      {"wireguard", "Manage the wg0 interface"},
  };
  // The span refers to the static array, so it stays valid after the return; a non-static local
  // array would leave it dangling.
  return kGroups;
}

// Returns pointers rather than copies: each Command is the single object defined in its own file.
std::span<const Command* const> allCommands() {
  // The addresses of these extern objects are constant expressions because the objects have static
  // storage, which lets the table be constexpr even though the objects live in other files. The
  // order differs from the declarations above (kVersion sits mid-list, and kBackupSettingsSet
  // comes after the panelCron actions), and it is returned as written.
  static constexpr const Command* kCommands[] = {
      &kAccessAdd,
      &kAccessList,
      &kAccessRemove,
      &kAlertList,
      &kAccountCreate,
      &kAccountDelete,
      &kAccountList,
      &kAccountResetPassword,
      &kAccountSetPackage,
      &kNotificationCount,
      &kNotificationDelete,
      &kNotificationList,
      &kNotificationMarkAllRead,
      &kNotificationMarkRead,
      &kApiExec,
      &kApiTokenCreate,
      &kApiTokenDelete,
      &kApiTokenList,
      &kApiTokenScopes,
      &kPackageCreate,
      &kPackageDelete,
      &kPackageList,
      &kPackageSet,
      &kPortalLogin,
      &kPortalDevices,
      &kPortalDeviceCreate,
      &kPortalDeviceDelete,
      &kPortalDeviceRename,
      &kPortalDeviceState,
      &kPortalDeviceConfig,
      &kPortalDeviceQr,
      &kPortalPackage,
      &kPortalPasswordReset,
      &kUserCreate,
      &kUserDelete,
      &kUserList,
      &kUserResetPassword,
      &kUserVerify,
      &kUserTotpGenerate,
      &kUserTotpEnable,
      &kUserTotpVerify,
      &kUserTotpDisable,
      &kAuditList,
      &kAuditPrune,
      &kBackupRemoteConfigure,
      &kBackupRemoteDelete,
      &kBackupRemoteShow,
      &kBackupRemoteSync,
      &kBrokerServe,
      &kDbMigrate,
      &kLoginHistoryDelete,
      &kLoginHistoryList,
      &kLoginHistoryRecord,
      &kLoginHistoryRevoke,
      &kDeviceConfig,
      &kDeviceCreate,
      &kDeviceDelete,
      &kDeviceDisable,
      &kDeviceEnable,
      &kDeviceList,
      &kDeviceRate,
      &kDeviceRename,
      &kSettingsGet,
      &kSettingsSet,
      &kVersion,
      &kCompletionBash,
      &kCompletionZsh,
      &kCompletionFish,
      &kWireguardShape,
      &kWireguardCollect,
      &kQuotaDevices,
      &kQuotaEnforce,
      &kDeviceQuota,
      &kDeviceQr,
      &kHistorySessions,
      &kHistoryTraffic,
      &kHistoryPrune,
      &kWireguardStatus,
      &kWireguardSync,
      &kSmtpGet,
      &kSmtpSet,
      &kWebhookDeliverPending,
      &kWebhookDeliveries,
      &kWebhookDelete,
      &kWebhookDisable,
      &kWebhookEnable,
      &kWebhookEventTypes,
      &kWebhookList,
      &kWebhookCreate,
      &kWebhookUpdate,
      &kBackupDatabaseCreate,
      &kBackupDatabaseList,
      &kBackupDatabaseDelete,
      &kBackupDatabaseExport,
      &kBackupDatabaseRestore,
      &kBackupSettingsGet,
      &kPanelCronCreate,
      &kPanelCronDelete,
      &kPanelCronDisable,
      &kPanelCronEnable,
      &kPanelCronList,
      &kPanelCronSeed,
      &kPanelCronUpdate,
      &kBackupSettingsSet,
      &kFirewallIpAdd,
      &kFirewallIpList,
      &kFirewallIpRemove,
      &kFirewallPortList,
      &kFirewallPortSet,
      &kFirewallSync,
      &kIpbanBan,
      &kIpbanConfigure,
      &kIpbanList,
      &kIpbanThresholds,
      &kIpbanUnban,
      &kSshKeyCreate,
      &kSshKeyDelete,
      &kSshKeyList,
      &kLogList,
      &kLogSearch,
      &kLogTail,
      &kMetrics,
      &kMotdGet,
      &kMotdSet,
      &kUpdateApply,
      &kUpdateCheck,
      &kServerInfo,
      &kDatetimeGet,
      &kDatetimeSetNtp,
      &kDatetimeSetTime,
      &kDatetimeSetTimezone,
      &kDatetimeTimezones,
      &kServerSetHostname,
  };
  // The span's element type also makes the pointers const, so callers can read the table but
  // cannot reseat its entries.
  return kCommands;
}

}  // namespace quorix::cmd
