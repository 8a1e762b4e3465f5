/*
 * Prints the compiled-in version. The text form needs QUORIX_VERSION to be a string literal, since
 * it is joined to another literal at compile time.
 */
#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

extern constexpr Command kVersion{"version", "Print the quorix version", {}, [](const Args&) {
                                    printSuccess("version",
                                                 std::vector<Row>{Row{{"version", QUORIX_VERSION}}},
                                                 "quorix version " QUORIX_VERSION);
                                  }};

}  // namespace quorix::cmd
