#pragma once
// The customer space's account check. The broker lets a portal request
// through only for the account of its session, but the device operations
// read an empty owner as an administrator: every portal action therefore
// proves the account exists and is enabled before it does anything else.
#include <functional>
#include <string>

#include "store/store.h"

namespace quorix::cmd {

// The account's username as stored (the database compares usernames
// case-insensitively, so it may differ in case from `username`). An empty,
// unknown or disabled account is "unauthorized" / "account_not_found".
std::string requireEnabledAccount(store::Db& db, const std::string& username);

// Opens the database, checks the account, then runs `fn` with the stored
// username as the owner of everything it touches.
void withAccountDB(const std::string& account,
                   const std::function<void(store::Db&, const std::string& owner)>& fn);

}  // namespace quorix::cmd
