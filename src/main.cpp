#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"

int main(int argc, char** argv) {
  // The journal names whom the global flags name, read when a row is written:
  // the flags are parsed only once the command runs.
  quorix::audit::origin() = [] {
    const quorix::cmd::Settings& s = quorix::cmd::settings();
    return quorix::audit::Origin{s.actor, s.clientIp};
  };
  return quorix::cmd::execute(argc, argv);
}
