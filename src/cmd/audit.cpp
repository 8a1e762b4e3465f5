/*
 * Writes audit-journal rows, with clip making each text field valid UTF-8 without control
 * characters and no longer than its byte limit. audit inserts a row on a handle the caller already
 * holds, while auditStandalone opens its own. In both, any failure is only printed as a warning,
 * so the action being audited is never undone or failed by the journal.
 */
#include "cmd/audit.h"

#include "cmd/output.h"
#include "core/utf8.h"

namespace quorix::cmd {

std::string clip(std::string_view s, size_t n) {
  std::string clean;
  clean.reserve(s.size());
  // ASCII is handled byte by byte; anything else is handed to utf8::decode.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Bytes below 32 and 127 become spaces, so a newline in a name cannot split a log line.
      clean += (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
      i++;
      continue;
    }
    char32_t cp;
    size_t len = utf8::decode(s, i, &cp);
    // A zero length means the bytes at i are not valid UTF-8. One U+FFFD is added and only one
    // byte is skipped, so decoding resumes at the next byte.
    if (len == 0) {
      utf8::append(clean, utf8::kReplacement);
      i++;
    } else {
      clean.append(s.substr(i, len));
      i += len;
    }
  }
  if (clean.size() <= n) return clean;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) cut--;
  clean.resize(cut);
  return clean;
}

namespace {

void warn(const std::string& why) {
  writeAll(2, "warning: could not write the audit log: " + why + "\n");
}

}  // namespace

void audit(store::Db& db, std::string_view action, std::string_view target,
           std::string_view detail) {
  const Settings& s = settings();
  try {
    db.exec("INSERT INTO audit_log (actor, ip, action, target, detail) VALUES (?, ?, ?, ?, ?)",
            {clip(s.actor, 80), clip(s.clientIp, 45), clip(action, 60), clip(target, 120),
             clip(detail, 255)});
  } catch (const std::exception& e) {
    // The error is swallowed after the warning, so the caller carries on as if the row had been
    // written.
    warn(e.what());
  }
}

// Opening the database happens inside the same try, so a failure to connect is also only a
// warning.
void auditStandalone(std::string_view action, std::string_view target, std::string_view detail) {
  try {
    store::Db db = store::open();
    audit(db, action, target, detail);
  } catch (const std::exception& e) {
    warn(e.what());
  }
}

}  // namespace quorix::cmd
