#pragma once
// Events for the people running the server: one inbox notification per
// administrator who can log in, and one queued delivery per subscribed
// webhook destination and channel.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/store.h"

namespace quorix::notify {

// The event types, in the order webhooks list them.
const std::vector<std::string>& allTypes();

// Raises one event. `params` is an object or null; `link` "" is stored as
// null. With a `key`, the event is raised at most once per `window` (the key
// joins the parameters). The whole raise is one transaction: a failure
// part-way leaves nothing that would silence the retry. Throws
// store::DbError.
void fireAdmins(store::Db& db, const std::string& type, const std::string& severity,
                nlohmann::json params, const std::string& link, std::chrono::seconds window,
                const std::string& key);

bool alreadyFired(store::Db& db, const std::string& type, const std::string& key,
                  std::chrono::seconds window);
void fanoutWebhooks(store::Db& db, const std::string& type, const nlohmann::json& params);

// One operator's inbox.
struct Inbox {
  std::string panel;  // "admin" or "user"
  std::string username;
};
// The inbox checks, in order, before the database is opened:
// "invalid_panel", then "username_required".
void checkInbox(const Inbox& inbox);
// The same, then "id_required" for the one notification acted on.
void checkInbox(const Inbox& inbox, const std::string& id);

// Each checks the inbox (and the id) as above, opens the database, changes
// notifications of the inbox and answers how many rows changed; naming one
// the inbox does not hold is "notification_not_found".
unsigned long long markRead(const Inbox& inbox, const std::string& id);
unsigned long long markAllRead(const Inbox& inbox);
unsigned long long deleteNotification(const Inbox& inbox, const std::string& id);

}  // namespace quorix::notify
