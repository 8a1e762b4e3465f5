/*
 * Records admin events: fireAdmins writes one notification row per enabled user and queues webhook
 * deliveries, all inside one transaction. A non-empty key is merged into the params and checked by
 * alreadyFired, which searches recent rows of the same type for that key in the stored JSON text;
 * this works because compact() writes params without spaces. fanoutWebhooks turns one event into a
 * delivery row per enabled webhook subscribed to the type and per non-empty target.
 */
#include "notify/notify.h"

#include "core/json_text.h"
#include "core/uuid.h"

namespace quorix::notify {

const std::vector<std::string>& allTypes() {
  static const std::vector<std::string> types = {
      "quota_exceeded",    "quota_near",      "backup_failed",    "wireguard_down", "totp_disabled",
      "login_new_country", "session_revoked", "update_available", "update_failed"};
  return types;
}

namespace {

// Compact JSON with sorted keys (nlohmann's objects are sorted maps).
std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A LIKE pattern matching `text` literally anywhere.
std::string containing(const std::string& text) {
  return "%" + store::likeLiteral(text) + "%";
}

}  // namespace

bool alreadyFired(store::Db& db, const std::string& type, const std::string& key,
                  std::chrono::seconds window) {
  // The key is JSON-encoded and matched literally: key wg0-repair gives the pattern
  // %"key":"wg0-repair"%, which matches the compact text fireAdmins stored.
  auto r = db.query(
      "SELECT COUNT(*) FROM notifications WHERE type = ?"
      " AND created_at > NOW() - INTERVAL ? SECOND AND params LIKE ?",
      {type, static_cast<long long>(window.count()),
       containing("\"key\":" + nlohmann::json(key).dump())});
  return !r.empty() && r.rows[0][0] != "0";
}

void fanoutWebhooks(store::Db& db, const std::string& type, const nlohmann::json& params) {
  auto hooks = db.query(
      "SELECT id, IFNULL(email, ''), IFNULL(url, '') FROM webhooks"
      " WHERE state = 'enable' AND event_types LIKE ?",
      {containing("\"" + type + "\"")});
  if (hooks.empty()) return;
  nlohmann::ordered_json payload;
  payload["event"] = type;
  payload["params"] = params;
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const auto& h : hooks.rows) {
    for (const char* channel : {"http", "email"}) {
      // Column 2 is the URL for http, column 1 the e-mail; IFNULL turned NULLs into empty strings,
      // which are skipped.
      const std::string& target = std::string(channel) == "http" ? *h[2] : *h[1];
      if (target.empty()) continue;
      db.exec(
          "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload)"
          " VALUES (?, ?, ?, ?, ?)",
          {newUuid(), *h[0], std::string(channel), type, text});
    }
  }
}

void fireAdmins(store::Db& db, const std::string& type, const std::string& severity,
                nlohmann::json params, const std::string& link, std::chrono::seconds window,
                const std::string& key) {
  store::Transaction tx(db);
  if (!key.empty()) {
    // Params that are not an object, null included, are replaced by an empty object so the key can
    // be added.
    if (!params.is_object()) params = nlohmann::json::object();
    params["key"] = key;
    // Returns before commit, so a duplicate within the window writes nothing.
    if (alreadyFired(db, type, key, window)) return;
  }
  auto admins = db.query("SELECT username FROM users WHERE state = 'enable'");
  std::string encoded = compact(params);
  store::Param linkParam = link.empty() ? store::Param(nullptr) : store::Param(link);
  for (const auto& row : admins.rows)
    db.exec(
        "INSERT INTO notifications (id, panel, username, type, severity, params, link)"
        " VALUES (?, 'admin', ?, ?, ?, ?, ?)",
        {newUuid(), row[0].value_or(""), type, severity, encoded, linkParam});
  fanoutWebhooks(db, type, params);
  tx.commit();
}

}  // namespace quorix::notify
