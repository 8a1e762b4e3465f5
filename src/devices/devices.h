#pragma once
// The device operations shared by the administrators' `device` commands and
// the customer space's `portal` commands. `owner` is "" for an
// administrator, else the account's username: only its devices are found.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::devices {

// The error record for a failure of the interface package.
AppError resolveError(const std::exception& e);

// A device found by name (names compare case-insensitively), once; every
// later check and write goes by its id.
struct Ref {
  std::string id;
  std::string name;  // as stored
  std::string disabledBy;
};
Ref find(store::Db& db, const std::string& name, const std::string& owner);

// Creates the device and applies it live; answers its result row (id, name,
// account, addresses, public key).
nlohmann::json create(store::Db& db, const std::string& name, const std::string& account);
void remove(store::Db& db, const std::string& name, const std::string& owner);
void setState(store::Db& db, const std::string& name, const std::string& state,
              const std::string& owner);
void rename(store::Db& db, const std::string& name, const std::string& newName,
            const std::string& owner);
// Every device, with the last-seen times of `live` recorded first when that
// can be done (a listing stands without them).
std::vector<wireguard::Device> listSeen(store::Db& db, const wireguard::LiveStatus& live);

std::string configFor(store::Db& db, const std::string& name, const std::string& owner);

// The same configuration as a QR code a phone's WireGuard app scans: the
// PNG, base64-encoded, and the lines that draw it on a terminal. The library
// is loaded before the configuration is handed out (and audited): without it
// there is nothing to show it with. Failures of the code are "qr_failed".
struct ConfigQr {
  std::string pngBase64;
  std::vector<std::string> terminalLines;
};
ConfigQr configQrFor(store::Db& db, const std::string& name, const std::string& owner);

}  // namespace quorix::devices
