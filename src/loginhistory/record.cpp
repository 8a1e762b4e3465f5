/*
 * Records a successful panel login together with the country of its address. record normalises the
 * address and looks up the country code and names. It then lets notifyNewCountry decide whether to
 * warn the administrators, inserts the row and prunes old rows.
 */
#include <nlohmann/json.hpp>

#include "core/app_error.h"
#include "core/clip.h"
#include "core/net/prefix.h"
#include "core/uuid.h"
#include "geoip/geoip.h"
#include "loginhistory/loginhistory.h"
#include "notify/notify.h"

namespace quorix::loginhistory {
namespace {

struct Country {
  std::optional<std::string> code;
  std::optional<geoip::Name> name;
};

// Compares with the newest located login only: an unlocated one (a private
// address) says nothing about where the user is.
void notifyNewCountry(store::Db& db, const Login& login, const std::string& ip,
                      const Country& country) {
  // Nothing is compared without a code and an English name, so no notice can go out naming an
  // empty country.
  if (!country.code || !country.name || country.name->en.empty()) return;
  try {
    store::Result r = db.query(
        "SELECT country_code FROM login_history WHERE panel = ? AND username = ?"
        " AND country_code IS NOT NULL ORDER BY created_at DESC, id DESC LIMIT 1",
        {login.panel, login.username});
    // A user's first located login has nothing to compare with and sends no notice.
    if (r.empty() || !r.rows[0][0] || *r.rows[0][0] == *country.code) return;
    notify::fireAdmins(db, "login_new_country", "warning",
                       {{"username", login.username},
                        {"ip", ip},
                        {"country_fr", country.name->fr},
                        {"country_en", country.name->en}},
                       "/connections", std::chrono::seconds(0), "");
  } catch (const std::exception&) {
    // The login happened either way; a lost notice must not lose its record.
  }
}

}  // namespace

std::string record(store::Db& db, const Login& login) {
  const std::string ip = net::addressText(login.ip).value_or(login.ip);
  Country country;
  country.code = geoip::lookup(ip);
  if (country.code) country.name = geoip::nameOf(*country.code);
  // This runs before the insert, so the newest located row it reads is the previous login, not
  // this one.
  notifyNewCountry(db, login, ip, country);

  // Each parameter stays nullptr unless a value is known, and an empty user agent after clipping
  // also stays nullptr.
  store::Param code = nullptr, names = nullptr, agent = nullptr;
  if (country.code) code = *country.code;
  if (country.name)
    names = nlohmann::ordered_json{{"fr", country.name->fr}, {"en", country.name->en}}.dump();
  std::string cleaned = clip(login.userAgent, 255);
  if (!cleaned.empty()) agent = cleaned;
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO login_history (id, panel, username, ip, country_code, country_name,"
        " user_agent, session_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, login.panel, login.username, ip, code, names, agent, login.sessionId});
  } catch (const std::exception& e) {
    throw store::dbError("insert_failed", e);
  }
  // Runs only once the insert has succeeded.
  prune(db);
  return id;
}

}  // namespace quorix::loginhistory
