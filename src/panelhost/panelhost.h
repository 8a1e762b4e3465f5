#pragma once
// The domain the panels are served at and their certificate: nginx's three
// site files and the certificate and key under /quorix/tls.
#include <re2/re2.h>

#include <array>
#include <stdexcept>
#include <string>

namespace quorix::panelhost {

// The web site's first: its domain is the panels' domain.
inline constexpr std::array<const char*, 3> kVhostFiles = {
    "/etc/nginx/sites-available/quorix-web.conf",
    "/etc/nginx/sites-available/quorix-admin.conf",
    "/etc/nginx/sites-available/quorix-portal.conf",
};
inline constexpr const char* kTlsCertPath = "/quorix/tls/cert.pem";
inline constexpr const char* kTlsKeyPath = "/quorix/tls/key.pem";

// A server_name directive at the start of a line: group 1 the directive up
// to its names, group 2 the names, group 3 the semicolon.
const re2::RE2& serverNameLineRe();

// The names of the first server_name directive of the web site's file,
// trimmed. Throws std::runtime_error (unreadable file, no directive).
std::string currentPanelHostname();

// Whether the certificate is a link into certbot's live directory, which
// renewals keep current. A missing certificate is not one; a path that
// cannot be looked at throws std::system_error.
bool isACMECert();

}  // namespace quorix::panelhost
