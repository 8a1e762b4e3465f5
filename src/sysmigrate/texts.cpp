// The fixed texts the migration writes: the login banner, the broker's unit,
// the per-app PHP-FPM unit and the pools' hardening block.
#include <fmt/format.h>

#include "sysmigrate/sysmigrate.h"

namespace quorix::sysmigrate {

namespace {

// Matched as a prefix: the begin line that withHardening writes continues past this text, so find
// still locates a block from an earlier run.
constexpr std::string_view kBeginMarker = "; BEGIN quorix-hardening";
constexpr std::string_view kEndMarker = "; END quorix-hardening";

}  // namespace

std::string_view banner() {
  // Fixed text; since writeFile compares bytes, any change here makes the next run rewrite the
  // file it is written to.
  return "\n"
         "   ###    #   #    ###    ####    ###   #   #\n"
         "  #   #   #   #   #   #   #   #    #     # #\n"
         "  #   #   #   #   #   #   ####     #      #\n"
         "  #  ##   #   #   #   #   #  #     #     # #\n"
         "   ####    ###     ###    #   #   ###   #   #\n"
         "\n"
         "  quorix, made by the quorix project\n"
         "  WireGuard VPN panel: devices, packages, speed and traffic quotas.\n"
         "\n"
         "  https://quorix.example\n"
         "  Contact: support@quorix.example\n"
         "\n";
}

std::string_view brokerUnit() {
  // RuntimeDirectory=quorix makes systemd create /run/quorix (kBrokerDir) with mode 0755 when the
  // service starts and remove it when it stops.
  return "[Unit]\n"
         "Description=quorix broker (runs the web apps' commands as root, each within its own "
         "scope)\n"
         "After=network.target mariadb.service\n"
         "Wants=mariadb.service\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=/usr/local/bin/quorix broker serve\n"
         "Restart=always\n"
         "RestartSec=2\n"
         "RuntimeDirectory=quorix\n"
         "RuntimeDirectoryMode=0755\n"
         "NoNewPrivileges=true\n"
         "PrivateTmp=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string phpFpmUnit(std::string_view app, std::string_view user, std::string_view v) {
  // {0} is the app, {1} the user and {2} the PHP version, each used several times. For app "admin"
  // and version v, ExecStart runs /usr/sbin/php-fpm<v> with
  // /etc/php/<v>/fpm-quorix-admin/php-fpm.conf. The leading "-" in ReadWritePaths lets the unit
  // start when the sessions directory is missing.
  return fmt::format(
      "[Unit]\n"
      "Description=PHP-FPM for the quorix {0} app (dedicated instance, runs as {1})\n"
      "Documentation=man:php-fpm{2}(8)\n"
      "After=network.target quorix-broker.service\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=/usr/sbin/php-fpm{2} --nodaemonize --fpm-config "
      "/etc/php/{2}/fpm-quorix-{0}/php-fpm.conf\n"
      "ExecReload=/bin/kill -USR2 $MAINPID\n"
      "Restart=on-failure\n"
      "NoNewPrivileges=true\n"
      "PrivateDevices=true\n"
      "PrivateTmp=true\n"
      "ProtectSystem=strict\n"
      "ProtectHome=true\n"
      "ProtectKernelModules=true\n"
      "ProtectKernelTunables=true\n"
      "ProtectKernelLogs=true\n"
      "ProtectControlGroups=true\n"
      "ProtectClock=true\n"
      "ProtectHostname=true\n"
      "RestrictRealtime=true\n"
      "RestrictSUIDSGID=true\n"
      "RestrictNamespaces=true\n"
      "LockPersonality=true\n"
      "RestrictAddressFamilies=AF_UNIX\n"
      "SystemCallArchitectures=native\n"
      "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_KILL CAP_SETGID CAP_SETUID\n"
      "ReadWritePaths=/run/php /quorix/logs -/quorix/webapp/{0}/sessions\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      app, user, v);
}

std::string withHardening(std::string_view pool, std::string_view app) {
  std::string out(pool);
  // Removes any block from an earlier run, so only one block remains after a rewrite.
  if (size_t begin = out.find(kBeginMarker); begin != std::string::npos) {
    size_t end = out.find(kEndMarker, begin);
    if (end == std::string::npos) {
      // A begin marker with no end marker after it removes everything from the marker to the end
      // of the pool.
      out.erase(begin);
    } else {
      size_t newline = out.find('\n', end);
      // Removal ends just after the newline that follows the end marker, or at the end of the text
      // when there is none.
      out.erase(begin, newline == std::string::npos ? std::string::npos : newline + 1 - begin);
    }
  }
  // Makes the new block start on its own line even when the pool's last line has no newline.
  if (!out.empty() && out.back() != '\n') out += '\n';
  // The first {} is the app and the second is kLogsDir. For "api" this gives open_basedir =
  // /quorix/webapp/api:/quorix/webapp/shared:/quorix/logs:/usr/share/php/Twig/.
  out += fmt::format(
      "; BEGIN quorix-hardening (rewritten by the installer and by updates)\n"
      // Debian's Twig, the apps' one template library, lives under
      // /usr/share/php: that directory alone is added.
      "php_admin_value[open_basedir] = /quorix/webapp/{}:/quorix/webapp/shared:{}:"
      "/usr/share/php/Twig/\n"
      "php_admin_value[disable_functions] = "
      "exec,passthru,shell_exec,system,popen,proc_open,proc_close,proc_get_status,proc_terminate,"
      "proc_nice,pcntl_exec,pcntl_fork,pcntl_signal,pcntl_alarm,posix_kill,posix_setuid,posix_"
      "setgid,dl,mail,symlink,link,putenv,highlight_file,show_source,phpinfo,fsockopen,"
      "pfsockopen,stream_socket_server,stream_socket_pair,curl_exec,curl_multi_exec\n"
      "php_admin_flag[expose_php] = off\n"
      "php_admin_flag[allow_url_fopen] = off\n"
      "php_admin_flag[allow_url_include] = off\n"
      "php_admin_flag[file_uploads] = off\n"
      "php_admin_flag[display_errors] = off\n"
      "php_admin_value[post_max_size] = 2M\n"
      "php_flag[session.use_strict_mode] = on\n"
      "php_flag[session.use_only_cookies] = on\n"
      "php_flag[session.cookie_httponly] = on\n"
      "php_flag[session.cookie_secure] = on\n"
      "php_value[session.cookie_samesite] = Lax\n"
      "; END quorix-hardening\n",
      app, kLogsDir);
  // The result always ends with the block, so applying this again yields the same text and
  // writeFile sees nothing to change.
  return out;
}

}  // namespace quorix::sysmigrate
