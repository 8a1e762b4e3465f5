#pragma once
// Rows that a renderer left out of a file a root service reads. A table
// restored from a dump, or edited by hand, may hold values the commands would
// never have accepted; such a row must not reach cron, sshd, fail2ban, wg,
// nft or tc, yet the rest of the file must still be written. What was left
// out is said on standard error at once and kept until the action ends, so
// that it cannot end in a plain success (see cmd::printSuccess).
#include <string>
#include <string_view>
#include <vector>

namespace quorix::skipped {

struct Row {
  std::string table;
  std::string id;
  std::string reason;  // a fixed text: never the refused value itself
};

// Records rows left out of `file`, one line "warning: left out of FILE:
// TABLE id ID (REASON)" each on standard error. A row already recorded for
// that file (a second rewrite in the same action) is not repeated.
void leftOut(std::string_view file, const std::vector<Row>& rows);

// Everything recorded so far, as "left out of FILE: TABLE id ID (REASON);
// TABLE id ID (REASON); left out of FILE2: ..."; "" when nothing was.
std::string report();

// Forgets what was recorded (for tests that run several actions in one
// process).
void clear();

}  // namespace quorix::skipped
