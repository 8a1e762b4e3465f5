/*
 * Resolves a log source name given on the command line into a Source, and maps each failure to an
 * application error.
 */
#include "core/app_error.h"
#include "core/json_text.h"
#include "logs/logs.h"

namespace quorix::logs {

Source resolveLog(const std::string& name) {
  if (name.empty())
    throw AppError(code::kValidation, "source_required", "--source is required (see `log list`)");
  try {
    return find(name);
  } catch (const Unknown&) {
    throw AppError(code::kNotFound, "log_not_found", "no log source named " + json::quoted(name));
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "list_failed", e.what());
  }
}

}  // namespace quorix::logs
