/*
 * Device operations on the database. Each one finds the device by name under the owner filter,
 * checks state, quotas and caps, and writes in a transaction where several rows must change
 * together. It then has the network layer apply the change and records an audit entry. Failures
 * from the wireguard layer and the store surface as AppError codes with short names. create
 * serializes address allocation with a named database lock that is held across its transaction.
 */
#include "devices/devices.h"

#include <fmt/format.h>

#include <optional>

#include "audit/audit.h"
#include "core/uuid.h"
#include "network/network.h"
#include "quota/quota.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::devices {

namespace {

// The name and timeout, in seconds, of the named lock that serializes address allocation in
// create.
constexpr const char* kAddressLock = "quorix_address";
constexpr int kAddressLockSeconds = 60;

}  // namespace

// BadEndpoint, like any non-wireguard exception, falls through to the generic system error.
AppError resolveError(const std::exception& e) {
  if (auto* w = dynamic_cast<const wireguard::Error*>(&e)) {
    switch (w->failure()) {
      case wireguard::Failure::InvalidName:
        return AppError(code::kValidation, "invalid_name", e.what());
      case wireguard::Failure::DeviceMissing:
        return AppError(code::kNotFound, "device_not_found", e.what());
      case wireguard::Failure::SubnetFull:
        return AppError(code::kValidation, "subnet_full", e.what());
      case wireguard::Failure::NoEndpoint:
        return AppError(code::kValidation, "no_endpoint", e.what());
      case wireguard::Failure::BadEndpoint:
        break;
    }
  }
  return AppError(code::kSystem, "device_operation_failed", e.what());
}

namespace {

AppError missing() {
  return resolveError(wireguard::Error(wireguard::Failure::DeviceMissing));
}

// The owner condition: an administrator finds every device, a customer only
// the devices of the account with that username.
const char* kOwned =
    " AND (? = '' OR d.account_id IN (SELECT id FROM accounts WHERE username = ?))";

}  // namespace

// owner is bound twice: once for the empty-string test and once for the username subquery. Only
// the first row is used, and a NULL disabled_by reads as "".
Ref find(store::Db& db, const std::string& name, const std::string& owner) {
  store::Result r =
      store::queryOrFail(db,
                         std::string("SELECT d.id, d.name, IFNULL(d.disabled_by, '') FROM devices d"
                                     " WHERE d.name = ?") +
                             kOwned,
                         {name, owner, owner});
  if (r.rows.empty()) throw missing();
  const auto& row = r.rows[0];
  return Ref{row[0].value_or(""), row[1].value_or(""), row[2].value_or("")};
}

nlohmann::json create(store::Db& db, const std::string& name, const std::string& account) {
  // The name is checked before any lock or transaction is taken.
  if (!wireguard::validName(name))
    throw resolveError(wireguard::Error(wireguard::Failure::InvalidName));
  nlohmann::json result;
  {
    // The lowest free address is read and taken under one lock, so parallel
    // creates never pick the same one. It is had before the transaction
    // starts, so the addresses read are those committed by its last holder.
    std::optional<store::NamedLock> allocating;
    try {
      // Busy becomes a lock failure the user can retry. Any other failure to take the lock is a
      // query error.
      allocating.emplace(db, kAddressLock, kAddressLockSeconds);
    } catch (const store::NamedLock::Busy&) {
      throw AppError(code::kSystem, "address_lock_failed",
                     "other devices are still being created; try again");
    } catch (const std::exception& e) {
      throw store::dbError("query_failed", e);
    }
    // The account row stays locked until the device is in: parallel creates
    // for one account cannot both pass the package's device cap.
    store::Transaction tx(db);
    store::Result acc = store::queryOrFail(
        db,
        "SELECT id, IFNULL(package_id, '') FROM accounts WHERE username = ? AND state = 'enable'"
        " FOR UPDATE",
        {account});
    if (acc.rows.empty())
      throw AppError(code::kNotFound, "account_not_found", "no account with that username");
    std::string accountId = acc.rows[0][0].value_or(""), packageId = acc.rows[0][1].value_or("");
    // An AppError from the quota check passes through unchanged; other exceptions become query
    // errors.
    try {
      if (quota::accountOver(db, accountId))
        throw AppError(code::kPermission, "account_quota_reached",
                       "the account has used its monthly traffic quota");
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw store::dbError("query_failed", e);
    }
    // An account without a package, or one whose package row is missing, has no device cap.
    if (!packageId.empty()) {
      store::Result cap = store::queryOrFail(
          db,
          "SELECT p.max_devices, (SELECT COUNT(*) FROM devices WHERE account_id = ?)"
          " FROM packages p WHERE p.id = ?",
          {accountId, packageId});
      if (!cap.rows.empty()) {
        // With max_devices at 3 and 3 existing devices, the fourth create is refused. A NULL max
        // reads as 0, which refuses every create.
        long long max = std::stoll(cap.rows[0][0].value_or("0"));
        long long have = std::stoll(cap.rows[0][1].value_or("0"));
        if (have >= max)
          throw AppError(code::kPermission, "package_devices_limit_reached",
                         fmt::format("the account's package allows {} device(s)", max));
      }
    }
    std::string address;
    wireguard::Keys keys;
    try {
      // A DbError during allocation is a query failure. Other errors, such as a full subnet, go
      // through resolveError.
      address = wireguard::nextAddress(db);
      keys = wireguard::ops().newKeys();
    } catch (const store::DbError& e) {
      throw store::dbError("query_failed", e);
    } catch (const std::exception& e) {
      throw resolveError(e);
    }
    std::string id;
    try {
      id = newUuid();
    } catch (const std::exception& e) {
      throw AppError(code::kUnknown, "unexpected_error", e.what());
    }
    // The IPv6 address is computed from the IPv4 address, not allocated separately.
    std::string address6 = wireguard::address6For(address);
    try {
      db.exec(
          "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key,"
          " preshared_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, accountId, name, address, address6, keys.publicKey, keys.privateKey,
           keys.presharedKey});
      // The commit sits inside the try, so a failed commit is also reported as insert_failed.
      tx.commit();
    } catch (const std::exception& e) {
      throw store::dbError("insert_failed", e);
    }
    // The private and preshared keys are left out of the returned row.
    result = nlohmann::json{
        {"id", id},           {"name", name},         {"account", account},
        {"address", address}, {"address6", address6}, {"public_key", keys.publicKey}};
  }
  // Runs after the block closes, so the transaction and the address lock are already released.
  network::apply(db);
  audit::record(db, "device.create", name, "account=" + account);
  return result;
}

void remove(store::Db& db, const std::string& name, const std::string& owner) {
  // The device is found first, so an unknown or foreign name fails before anything is deleted.
  Ref dev = find(db, name, owner);
  {
    // The rules go with the device or not at all.
    std::optional<store::Transaction> tx;
    unsigned long long n;
    try {
      tx.emplace(db);
      db.exec("DELETE FROM access_rules WHERE scope = 'device' AND scope_id = ?", {dev.id});
      n = db.exec("DELETE FROM devices WHERE id = ?", {dev.id});
      // Commits only when the device row was actually deleted; otherwise missing() is thrown below
      // without a commit.
      if (n != 0) tx->commit();
    } catch (const std::exception& e) {
      throw store::dbError("delete_failed", e);
    }
    if (n == 0) throw missing();
  }
  network::apply(db);
  audit::record(db, "device.delete", dev.name, "");
}

void setState(store::Db& db, const std::string& name, const std::string& state,
              const std::string& owner) {
  Ref dev = find(db, name, owner);
  bool enable = state == "enable";
  // A customer may not re-enable a device an administrator disabled; an administrator may.
  if (enable && !owner.empty() && dev.disabledBy == "admin")
    throw AppError(code::kPermission, "device_locked_by_admin",
                   "this device was disabled by the administrator");
  if (enable) {
    std::optional<quota::Row> row;
    try {
      row = quota::rowFor(db, dev.id);
    } catch (const std::exception& e) {
      throw store::dbError("query_failed", e);
    }
    // Enabling is refused while the device's quota row gives a reason. No row means no quota
    // block.
    if (row && !row->reason().empty())
      throw AppError(code::kPermission, "device_quota_reached",
                     "this device has reached its monthly traffic quota");
  }
  try {
    // An administrator's disable always marks it admin. A customer's disable keeps an existing
    // admin mark and otherwise marks it account, so the admin lock survives.
    if (!enable && owner.empty()) {
      db.exec("UPDATE devices SET state = 'disable', disabled_by = 'admin' WHERE id = ?", {dev.id});
    } else if (!enable) {
      db.exec(
          "UPDATE devices SET state = 'disable',"
          " disabled_by = IF(disabled_by = 'admin', 'admin', 'account') WHERE id = ?",
          {dev.id});
    } else {
      db.exec("UPDATE devices SET state = 'enable', disabled_by = NULL WHERE id = ?", {dev.id});
    }
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  network::apply(db);
  audit::record(db, enable ? "device.enable" : "device.disable", dev.name, "");
}

void rename(store::Db& db, const std::string& name, const std::string& newName,
            const std::string& owner) {
  if (!wireguard::validName(newName))
    throw resolveError(wireguard::Error(wireguard::Failure::InvalidName));
  unsigned long long n;
  try {
    n = db.exec(std::string("UPDATE devices d SET d.name = ? WHERE d.name = ?") + kOwned,
                {newName, name, owner, owner});
  } catch (const store::DbError& e) {
    // A duplicate-key error on the new name becomes a conflict rather than an update failure.
    if (e.number() == store::kDuplicateEntry)
      throw AppError(code::kConflict, "device_already_exists",
                     "a device with this name already exists");
    throw store::dbError("update_failed", e);
  }
  // Zero changed rows can mean there is no such device for this owner, or an update that changed
  // nothing. find tells the two apart, and the second case returns without applying or auditing.
  if (n == 0) {
    try {
      find(db, name, owner);
    } catch (const std::exception&) {
      throw missing();
    }
    return;
  }
  network::applyPeers(db);
  audit::record(db, "device.rename", name, "to " + newName);
}

std::vector<wireguard::Device> listSeen(store::Db& db, const wireguard::LiveStatus& live) {
  try {
    wireguard::collectSeen(db, live);
  } catch (const std::exception&) {
    // Last-seen times are a courtesy here; the list stands without them.
  }
  try {
    return wireguard::listDevices(db);
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
}

// Matches the name, and for a customer the account, case-insensitively over ASCII. The last match
// in the list wins.
std::string configFor(store::Db& db, const std::string& name, const std::string& owner) {
  std::vector<wireguard::Device> devices;
  try {
    devices = wireguard::listDevices(db);
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  const wireguard::Device* dev = nullptr;
  for (const auto& d : devices)
    if (same(d.name, name) && (owner.empty() || same(d.account, owner))) dev = &d;
  if (!dev) throw missing();
  std::string text;
  try {
    text = wireguard::renderDeviceConfig(wireguard::ops().serverPublicKey(), *dev);
  } catch (const std::exception& e) {
    throw resolveError(e);
  }
  // Audited only once rendering has succeeded, since the returned text holds the device's private
  // key.
  audit::record(db, "device.config", dev->name, "private key handed out");
  return text;
}

}  // namespace quorix::devices
