#pragma once
// The domain the panels are served at and their certificate: nginx's three
// site files and the certificate and key under /quorix/tls.
#include <re2/re2.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/process.h"

namespace quorix::panelhost {

// The web site's first: its domain is the panels' domain.
inline constexpr std::array<const char*, 3> kVhostFiles = {
    "/etc/nginx/sites-available/quorix-web.conf",
    "/etc/nginx/sites-available/quorix-admin.conf",
    "/etc/nginx/sites-available/quorix-portal.conf",
};
inline constexpr const char* kTlsCertPath = "/quorix/tls/cert.pem";
inline constexpr const char* kTlsKeyPath = "/quorix/tls/key.pem";
inline constexpr const char* kHostsPath = "/etc/hosts";

// A server_name directive at the start of a line: group 1 the directive up
// to its names, group 2 the names, group 3 the semicolon.
const re2::RE2& serverNameLineRe();
// At least two dot-separated labels of 1 to 63 letters, digits or hyphens,
// none beginning or ending with a hyphen.
const re2::RE2& hostnameRe();
// /etc/hosts lines for 127.0.1.1, the address Debian gives the host's name.
const re2::RE2& etcHostsLineRe();

// Runs a tool and waits; its standard output and error come back together.
using RunCommandFn =
    std::function<proc::Output(const std::string& name, const std::vector<std::string>& args)>;
RunCommandFn& runCommand();

// The names of the first server_name directive of the web site's file,
// trimmed. Throws std::runtime_error (unreadable file, no directive).
std::string currentPanelHostname();

// Whether the certificate is a link into certbot's live directory, which
// renewals keep current. A missing certificate is not one; a path that
// cannot be looked at throws std::system_error.
bool isACMECert();

// Every server_name directive of the file names `newHost` alone. The file is
// replaced whole (a link in its place becomes a plain file: nothing is ever
// written through a link). Throws std::runtime_error.
void replaceServerName(const std::string& path, const std::string& newHost);

// A new 2048-bit RSA key and a self-signed certificate for CN=newHost, valid
// for ten years, put in place of the current pair (file or link). The key
// never exists with wider access than 0600. Throws std::runtime_error.
void generateSelfSignedCert(const std::string& newHost);

// The Linux host name, /etc/hosts' 127.0.1.1 line and, where cloud-init runs,
// its instruction to keep the name. Throws std::runtime_error.
void syncSystemHostname(const std::string& newHost);

// The certificate, the key and the three site files, saved as "0" to "4" in
// a new private directory (answered): plain files as 0600 copies, links as
// links to the same targets. Throws std::runtime_error after removing the
// directory.
std::string backupHostnameState();

// Puts back each saved file (or link) that can be read from `dir`, carrying
// on past failures; throws std::runtime_error with the first one.
void restoreHostnameState(const std::string& dir);

// The five paths saved, in the saved directory's order.
std::array<const char*, 5> savedPaths();

}  // namespace quorix::panelhost
