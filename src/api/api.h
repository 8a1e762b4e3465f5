#pragma once
// What the HTTP API can reach, and the scopes of its tokens.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store.h"

namespace quorix::api {

// The commands and actions the API can run, commands in the order shown to
// operators, actions in table order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& allowed();
bool allows(std::string_view command, std::string_view action);

// The validated entries of a scope text; throws "invalid_scope" or
// "scope_required".
std::vector<std::string> parseScope(std::string_view text);

// The name of the token that may run command.action; throws the token's
// refusal.
std::string authorizeToken(store::Db& db, const std::string& token, const std::string& command,
                           const std::string& action);

}  // namespace quorix::api
