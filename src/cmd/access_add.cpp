#include <fmt/format.h>

#include "access/access.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/clip.h"
#include "core/net/prefix.h"
#include "core/uuid.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

constexpr size_t kNoteBytes = 255;

long long ruleCount(store::Db& db, const access::Owner& owner) {
  try {
    auto r = db.query("SELECT COUNT(*) FROM access_rules WHERE scope = ? AND scope_id = ?",
                      {owner.scope, owner.id});
    return store::signedField(r.rows.at(0).at(0));
  } catch (const std::exception&) {
    // The unique key and the next count still hold; a count that cannot be
    // read does not stop the rule.
    return 0;
  }
}

void add(const Args& args) {
  const std::string& action = args.str("action");
  if (action != "allow" && action != "deny")
    throw AppError(code::kValidation, "invalid_action", "--action must be \"allow\" or \"deny\"");
  std::optional<std::string> ip = net::canonicalRule(args.str("ip"));
  if (!ip)
    throw AppError(code::kValidation, "invalid_ip", "must be a valid IP address or CIDR block");

  store::Db db = store::openDb();
  access::Owner owner = access::scope(db, args.str("package"), args.str("device"));
  if (ruleCount(db, owner) >= access::kMaxRules)
    throw AppError(code::kValidation, "too_many_rules",
                   fmt::format("at most {} rules per package or device", access::kMaxRules));

  const std::string id = newUuid();
  const std::string note = clip(args.str("note"), kNoteBytes);
  // Held from the insert to a possible undo, so no other command's reload
  // loads a rule that is about to be taken back. The server's named locks
  // nest, so applyFilters takes it again.
  network::Lock lock(db);
  try {
    db.exec(
        "INSERT INTO access_rules (id, scope, scope_id, ip, action, note) VALUES (?, ?, ?, ?, ?, "
        "?)",
        {id, owner.scope, owner.id, *ip, action,
         note.empty() ? store::Param(nullptr) : store::Param(note)});
  } catch (const std::exception& e) {
    throw store::asDuplicate(e, "rule_already_exists", "this address already has a rule here");
  }
  try {
    network::applyFilters(db);
  } catch (...) {
    // A rule the firewall could not take is not kept: the stored rules stay
    // what the kernel last loaded.
    try {
      db.exec("DELETE FROM access_rules WHERE id = ?", {id});
    } catch (const std::exception&) {
    }
    throw;
  }
  audit::record(db, "access.add", owner.name, access::detail(owner.scope, action, *ip));
  printSuccess("access",
               std::vector<Row>{Row{{"id", id},
                                    {"action", action},
                                    {"ip", *ip},
                                    {"note", args.str("note")},
                                    {"scope", owner.scope}}},
               fmt::format("{} {} on {} {}", action, *ip, owner.scope, quote(owner.name)));
}

}  // namespace

constexpr Flag kFlags[] = {{"package", FlagType::String, "", "package name"},
                           {"device", FlagType::String, "", "device name"},
                           {"ip", FlagType::String, "", "IP address or CIDR block"},
                           {"action", FlagType::String, "", "\"allow\" or \"deny\""},
                           {"note", FlagType::String, "", "optional label"}};

extern constexpr Command kAccessAdd{
    "access add",
    "Add a destination rule (IP or CIDR) to a package or a device: deny blocks it, allow "
    "restricts the traffic to the allowed destinations",
    kFlags, add};

}  // namespace quorix::cmd
