/*
 * Implements "motd set". The text comes from --text or from standard input. It is cleaned by
 * motd::cleanMotd, checked against motd::kMaxBytes, given a trailing newline, and written. The
 * change is audited when the store opens, and the new text is echoed back.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "motd/motd.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  std::string text;
  if (args.given("text")) {
    text = args.str("text");
  } else {
    try {
      // Descriptor 0 is read only when --text is absent, so an empty --text clears the message
      // instead of waiting on stdin.
      text = motd::readInput(0);
    } catch (const std::exception& e) {
      throw AppError(code::kSystem, "stdin_read_failed", e.what());
    }
  }
  text = motd::cleanMotd(text);
  // The limit applies before the newline is added. A text of exactly kMaxBytes without a final
  // newline is stored as kMaxBytes + 1 bytes.
  if (text.size() > motd::kMaxBytes)
    throw AppError(code::kValidation, "motd_too_long",
                   "the message is limited to " + std::to_string(motd::kMaxBytes) + " bytes");
  // An empty text stays empty, so clearing writes no lone newline.
  if (!text.empty() && text.back() != '\n') text += '\n';
  try {
    motd::write()(text);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "motd_write_failed", e.what());
  }
  // The audit entry is written only when the store opens. A missing database does not fail a
  // message that is already written.
  if (std::optional<store::Db> db = store::tryOpen())
    audit::record(*db, "motd.set", motd::kPath, std::to_string(text.size()) + " bytes");
  printSuccess("motd", std::vector<Record>{Record{{"text", text}}},
               std::string(motd::kPath) + " updated");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"text", FlagType::String, "", "single-line text (omit to read the text from stdin)"}};

extern constexpr Command kMotdSet{
    "motd set", "Replace the message of the day (an empty text clears it)", kFlags, run};

}  // namespace quorix::cmd
