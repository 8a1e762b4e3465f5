#include "cmd/command.h"

namespace quorix::cmd {

// Each action lives in the source file named after it.
Command versionCommand();
Command accessAddCommand();
Command accessListCommand();
Command accessRemoveCommand();
Command alertListCommand();
Command accountCreateCommand();
Command accountDeleteCommand();
Command accountListCommand();
Command accountResetPasswordCommand();
Command accountSetPackageCommand();
Command dbMigrateCommand();
Command loginHistoryDeleteCommand();
Command loginHistoryListCommand();
Command loginHistoryRecordCommand();
Command loginHistoryRevokeCommand();
Command auditListCommand();
Command auditPruneCommand();
Command backupRemoteConfigureCommand();
Command backupRemoteDeleteCommand();
Command backupRemoteShowCommand();
Command backupRemoteSyncCommand();
Command brokerServeCommand();
Command deviceConfigCommand();
Command notificationCountCommand();
Command notificationDeleteCommand();
Command notificationListCommand();
Command notificationMarkAllReadCommand();
Command notificationMarkReadCommand();
Command apiExecCommand();
Command apiTokenCreateCommand();
Command apiTokenDeleteCommand();
Command apiTokenListCommand();
Command apiTokenScopesCommand();
Command packageCreateCommand();
Command packageDeleteCommand();
Command packageListCommand();
Command packageSetCommand();
Command portalLoginCommand();
Command portalDevicesCommand();
Command portalDeviceCreateCommand();
Command portalDeviceDeleteCommand();
Command portalDeviceRenameCommand();
Command portalDeviceStateCommand();
Command portalDeviceConfigCommand();
Command portalPackageCommand();
Command portalPasswordResetCommand();
Command userCreateCommand();
Command userDeleteCommand();
Command userListCommand();
Command userResetPasswordCommand();
Command userVerifyCommand();
Command userTotpGenerateCommand();
Command userTotpEnableCommand();
Command userTotpVerifyCommand();
Command userTotpDisableCommand();
Command deviceCreateCommand();
Command deviceDeleteCommand();
Command deviceDisableCommand();
Command deviceEnableCommand();
Command deviceListCommand();
Command deviceRateCommand();
Command deviceRenameCommand();
Command settingsGetCommand();
Command settingsSetCommand();
Command wireguardShapeCommand();
Command wireguardCollectCommand();
Command quotaDevicesCommand();
Command quotaEnforceCommand();
Command deviceQuotaCommand();
Command historySessionsCommand();
Command historyTrafficCommand();
Command historyPruneCommand();
Command wireguardStatusCommand();
Command wireguardSyncCommand();
Command smtpGetCommand();
Command smtpSetCommand();
Command webhookDeliverPendingCommand();
Command webhookDeliveriesCommand();
Command webhookDeleteCommand();
Command webhookDisableCommand();
Command webhookEnableCommand();
Command webhookEventTypesCommand();
Command webhookListCommand();
Command webhookCreateCommand();
Command webhookUpdateCommand();
Command backupDatabaseCreateCommand();
Command backupDatabaseListCommand();
Command backupDatabaseDeleteCommand();
Command backupDatabaseExportCommand();
Command backupDatabaseRestoreCommand();
Command backupSettingsGetCommand();
Command backupSettingsSetCommand();
Command panelCronCreateCommand();
Command panelCronDeleteCommand();
Command panelCronDisableCommand();
Command panelCronEnableCommand();
Command panelCronListCommand();
Command panelCronSeedCommand();
Command panelCronUpdateCommand();
Command firewallIpAddCommand();
Command firewallIpListCommand();
Command firewallIpRemoveCommand();
Command firewallPortListCommand();
Command firewallPortSetCommand();
Command firewallSyncCommand();
Command ipbanBanCommand();
Command ipbanConfigureCommand();
Command ipbanListCommand();
Command ipbanThresholdsCommand();
Command ipbanUnbanCommand();
Command sshKeyCreateCommand();
Command sshKeyDeleteCommand();
Command sshKeyListCommand();
Command logListCommand();
Command logSearchCommand();
Command logTailCommand();
Command motdGetCommand();
Command motdSetCommand();
Command updateApplyCommand();
Command updateCheckCommand();
Command serverInfoCommand();
Command datetimeGetCommand();
Command datetimeSetNtpCommand();
Command datetimeSetTimeCommand();
Command datetimeSetTimezoneCommand();
Command datetimeTimezonesCommand();
Command serverSetHostnameCommand();

const std::vector<Group>& allGroups() {
  static const std::vector<Group> groups = {
      {"access", "Manage the destination allow/deny lists of a package or a device"},
      {"account", "Manage client accounts (the owners of VPN devices)"},
      {"alert", "Things the administrator should look at"},
      {"api", "Entry point of the HTTP API"},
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
  return groups;
}

const std::vector<Command>& allCommands() {
  static const std::vector<Command> commands = {
      accessAddCommand(),
      accessListCommand(),
      accessRemoveCommand(),
      alertListCommand(),
      accountCreateCommand(),
      accountDeleteCommand(),
      accountListCommand(),
      accountResetPasswordCommand(),
      accountSetPackageCommand(),
      notificationCountCommand(),
      notificationDeleteCommand(),
      notificationListCommand(),
      notificationMarkAllReadCommand(),
      notificationMarkReadCommand(),
      apiExecCommand(),
      apiTokenCreateCommand(),
      apiTokenDeleteCommand(),
      apiTokenListCommand(),
      apiTokenScopesCommand(),
      packageCreateCommand(),
      packageDeleteCommand(),
      packageListCommand(),
      packageSetCommand(),
      portalLoginCommand(),
      portalDevicesCommand(),
      portalDeviceCreateCommand(),
      portalDeviceDeleteCommand(),
      portalDeviceRenameCommand(),
      portalDeviceStateCommand(),
      portalDeviceConfigCommand(),
      portalPackageCommand(),
      portalPasswordResetCommand(),
      userCreateCommand(),
      userDeleteCommand(),
      userListCommand(),
      userResetPasswordCommand(),
      userVerifyCommand(),
      userTotpGenerateCommand(),
      userTotpEnableCommand(),
      userTotpVerifyCommand(),
      userTotpDisableCommand(),
      auditListCommand(),
      auditPruneCommand(),
      backupRemoteConfigureCommand(),
      backupRemoteDeleteCommand(),
      backupRemoteShowCommand(),
      backupRemoteSyncCommand(),
      brokerServeCommand(),
      dbMigrateCommand(),
      loginHistoryDeleteCommand(),
      loginHistoryListCommand(),
      loginHistoryRecordCommand(),
      loginHistoryRevokeCommand(),
      deviceConfigCommand(),
      deviceCreateCommand(),
      deviceDeleteCommand(),
      deviceDisableCommand(),
      deviceEnableCommand(),
      deviceListCommand(),
      deviceRateCommand(),
      deviceRenameCommand(),
      settingsGetCommand(),
      settingsSetCommand(),
      versionCommand(),
      wireguardShapeCommand(),
      wireguardCollectCommand(),
      quotaDevicesCommand(),
      quotaEnforceCommand(),
      deviceQuotaCommand(),
      historySessionsCommand(),
      historyTrafficCommand(),
      historyPruneCommand(),
      wireguardStatusCommand(),
      wireguardSyncCommand(),
      smtpGetCommand(),
      smtpSetCommand(),
      webhookDeliverPendingCommand(),
      webhookDeliveriesCommand(),
      webhookDeleteCommand(),
      webhookDisableCommand(),
      webhookEnableCommand(),
      webhookEventTypesCommand(),
      webhookListCommand(),
      webhookCreateCommand(),
      webhookUpdateCommand(),
      backupDatabaseCreateCommand(),
      backupDatabaseListCommand(),
      backupDatabaseDeleteCommand(),
      backupDatabaseExportCommand(),
      backupDatabaseRestoreCommand(),
      backupSettingsGetCommand(),
      panelCronCreateCommand(),
      panelCronDeleteCommand(),
      panelCronDisableCommand(),
      panelCronEnableCommand(),
      panelCronListCommand(),
      panelCronSeedCommand(),
      panelCronUpdateCommand(),
      backupSettingsSetCommand(),
      firewallIpAddCommand(),
      firewallIpListCommand(),
      firewallIpRemoveCommand(),
      firewallPortListCommand(),
      firewallPortSetCommand(),
      firewallSyncCommand(),
      ipbanBanCommand(),
      ipbanConfigureCommand(),
      ipbanListCommand(),
      ipbanThresholdsCommand(),
      ipbanUnbanCommand(),
      sshKeyCreateCommand(),
      sshKeyDeleteCommand(),
      sshKeyListCommand(),
      logListCommand(),
      logSearchCommand(),
      logTailCommand(),
      motdGetCommand(),
      motdSetCommand(),
      updateApplyCommand(),
      updateCheckCommand(),
      serverInfoCommand(),
      datetimeGetCommand(),
      datetimeSetNtpCommand(),
      datetimeSetTimeCommand(),
      datetimeSetTimezoneCommand(),
      datetimeTimezonesCommand(),
      serverSetHostnameCommand(),
  };
  return commands;
}

}  // namespace quorix::cmd
