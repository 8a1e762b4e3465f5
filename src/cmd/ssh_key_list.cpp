/*
 * Lists every stored SSH key, oldest first with name breaking ties. Each key is printed both as a
 * structured row and as one tab-separated line of id, name and fingerprint through printSuccess.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  store::Result r =
      store::queryOrFail(db,
                         "SELECT id, name, public_key, fingerprint, created_at FROM ssh_keys"
                         " ORDER BY created_at, name");
  std::vector<Row> items;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    // A NULL column becomes an empty string, so no field is ever dropped from the row or from the
    // line.
    std::string id = row[0].value_or(""), name = row[1].value_or(""),
                fingerprint = row[3].value_or("");
    items.push_back(Row{{"id", id},
                        {"fingerprint", fingerprint},
                        {"name", name},
                        {"public_key", row[2].value_or("")},
                        {"created_at", store::rfc3339Text(row[4].value_or(""))}});
    lines.push_back(id + "\t" + name + "\t" + fingerprint);
  }
  printSuccess("ssh_key", items, lines);
}

}  // namespace

extern constexpr Command kSshKeyList{"sshKey list", "List the managed keys", {}, run};

}  // namespace quorix::cmd
