/*
 * Builds the database client's command line from the configuration and the caller's options, then
 * runs the client, turning a failed run into a single exception message.
 */
#include "dbbackup/tool.h"

#include <cstring>

#include "dbbackup/dbbackup.h"

namespace quorix::dbbackup {

std::runtime_error failed(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

void runTool(const std::vector<std::string>& names, const config::Config& cfg,
             const std::vector<std::string>& options, proc::Streaming io,
             const std::function<std::string(std::string_view)>& describe) {
  std::string tool = lookup(names);
  std::vector<std::string> args = {tool, "--host=" + cfg.dbHost, "--port=" + cfg.dbPort,
                                   "--user=" + cfg.dbUser};
  args.insert(args.end(), options.begin(), options.end());
  // The database name goes last, after the caller's options, as the positional argument.
  args.push_back(cfg.dbName);
  io.env.push_back("MYSQL_PWD=" + cfg.dbPass);
  proc::Output r = proc::run(args, io, std::chrono::hours(24 * 365));
  if (!r.ok()) throw std::runtime_error(tool + ": " + r.failure() + ": " + describe(r.err));
}

}  // namespace quorix::dbbackup
