/*
 * Builds the roff source of the manual page from the command tree. It writes a header dated by
 * pageDate, the synopsis and description, and the global flags. It then recurses through describe
 * from the root over every group and command, and ends with a fixed tail of exit status, files,
 * broker and see-also sections. Help text goes through roff so its lines cannot be read as
 * requests. Command and flag words go through literal so their hyphens print as minus signs.
 */
#include <cstdlib>
#include <ctime>

#include "cmd/frame.h"

namespace quorix::cmd {

namespace {

// Text safe as roff text lines: backslashes printed as such, lines kept short
// by breaking at spaces, and a line that would start with a control character
// kept as text.
std::string roff(std::string_view text) {
  std::string out, line;
  auto endLine = [&] {
    // "\&" is a zero-width escape. Without it, a line starting with '.' or '\'' would be taken as
    // a request instead of text.
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
    out += (out.empty() ? "" : "\n") + line;
    line.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    // Words are split at spaces and newlines alike, so the help's own line breaks are refilled at
    // 72 columns.
    size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string word;
    for (char c : text.substr(i, end - i)) word += c == '\\' ? "\\e" : std::string(1, c);
    // E.g. a 70-character line and a 5-character word give 70+1+5=76 > 72, so the word starts a
    // new line. A single word longer than 72 still stays whole.
    if (!line.empty() && line.size() + 1 + word.size() > 72) endLine();
    line += (line.empty() ? "" : " ") + word;
    // When no separator was found, end equals the size, so i passes the end and the loop stops.
    i = end + 1;
  }
  endLine();
  return out;
}

// Words typed as such: hyphens are minus signs, so copying them works.
std::string literal(std::string_view word) {
  std::string out;
  // Backslashes are escaped first by roff. Each hyphen of that result then gets a backslash, e.g.
  // "--name" becomes "\-\-name".
  for (char c : roff(word)) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::string flagItem(const Flag& f) {
  // Each flag is a tagged paragraph: the name in bold, and "=VALUE" in italics for value flags
  // only. A default is shown only for a value flag with one.
  std::string s = ".TP\n\\fB" + literal("--" + std::string(f.name)) + "\\fR";
  if (f.type != FlagType::Bool) s += "=\\fIVALUE\\fR";
  s += "\n" + roff(f.help);
  if (!f.def.empty() && f.type != FlagType::Bool) s += " (default: " + literal(f.def) + ")";
  return s + "\n";
}

// The build's date, or SOURCE_DATE_EPOCH's for a reproducible build.
std::string pageDate() {
  std::time_t t = std::time(nullptr);
  // strtoll is given no end pointer, so a value with no leading digits gives 0.
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) t = std::strtoll(e, nullptr, 10);
  std::tm tm{};
  // Converted in UTC, so the printed day does not depend on the local time zone.
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Walks depth first in the order children returns. A command gets a subsection titled "quorix
// <path>" with its flags. A group gets one titled by its path, followed by its own children.
void describe(const Tree& tree, const Node& node, std::string& out) {
  for (const Node& c : tree.children(node)) {
    if (c.command) {
      out += ".SS " + literal("quorix " + std::string(c.path)) + "\n" + roff(c.help) + "\n";
      for (const Flag& f : c.command->flags) out += flagItem(f);
    } else {
      out += ".SS " + literal(std::string(c.path)) + "\n" + roff(c.help) + "\n";
      describe(tree, c, out);
    }
  }
}

constexpr const char* kFiles = R"(.SH EXIT STATUS
.TP
0
The action succeeded; its result is on standard output.
.TP
1
The command line was malformed or the action failed; the message (with a
stable key under \fB\-\-output\fR=json) is printed.
.SH FILES
.TP
.I /quorix/config/quorix.conf
The configuration: database access and the panel's settings.
.TP
.I /quorix/config/secret.key
The key that seals secrets kept in the database.
.TP
.I /etc/wireguard/wg0.conf
The WireGuard interface, written from the database.
.TP
.I /etc/nftables\-quorix.conf
The firewall and the access rules, loaded with nft.
.TP
.I /run/quorix/*.sock
The broker's sockets, one per web application.
.TP
.I /etc/cron.d/quorix
The periodic tasks of quorix itself.
.TP
.I /etc/cron.d/quorix\-panel
The tasks scheduled from the panel.
.SH THE BROKER
The web applications never run quorix as root themselves:
\fBquorix broker serve\fR listens on one socket per application under
.IR /run/quorix ,
checks each request against what that application may run, and starts
quorix afresh for it.
.SH SEE ALSO
.BR wg (8),
.BR nft (8),
.BR cron (8)
)";

}  // namespace

std::string manPage(const Tree& tree) {
  // QUORIX_VERSION joins the quoted text as an adjacent string literal.
  std::string out = ".TH QUORIX 1 " + pageDate() + " \"quorix " QUORIX_VERSION "\"\n";
  out += ".SH NAME\nquorix \\- the single binary that drives the quorix panel\n";
  out +=
      ".SH SYNOPSIS\n.B quorix\n.I group\n.RI [ group ]\n.I action\n"
      "[\\fB\\-\\-name\\fR=\\fIVALUE\\fR ...]\n";
  // roff's result has no trailing newline, so the "." closes the root help's last sentence on the
  // same text line.
  out += ".SH DESCRIPTION\n" + roff(kRootHelp) +
         ".\nEvery flag is written as one word, \\fB\\-\\-name\\fR=\\fIVALUE\\fR;\na switch may be "
         "written alone.\n\\fB\\-\\-help\\fR prints the groups, actions or flags below any path.\n";
  out += ".SH GLOBAL FLAGS\n";
  for (const Flag& f : globalFlags())
    if (!f.hidden) out += flagItem(f);
  out += ".SH COMMANDS\n";
  describe(tree, tree.root(), out);
  return out + kFiles;
}

}  // namespace quorix::cmd
