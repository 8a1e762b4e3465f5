/*
 * Parses the command line against constant tables of groups and commands, then runs the chosen
 * action. The tree is never built: each child lookup scans both tables for paths whose word right
 * below the parent matches. Parsing walks the plain words to a node, fills that node's flag
 * defaults, then reads every flag left to right into either the settings or the action's
 * arguments. execute handles the hidden completion, manual and OpenAPI words, then version, help,
 * the output check and the run, and turns every exception into a printed error with exit status 1.
 */
#include "cmd/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/app_error.h"
#include "core/strings.h"

namespace quorix::cmd {

namespace {

// The word of `path` right below `parent`, or "" when `path` is not below it.
std::string_view wordBelow(std::string_view path, std::string_view parent) {
  // With parent "device": path "device rate" gives "rate"; "devices x" gives "" because the
  // character after the prefix is not a space; "device" gives "" because it is not longer than the
  // parent.
  if (!parent.empty()) {
    if (path.size() <= parent.size() || path[parent.size()] != ' ' || !startsWith(path, parent))
      return {};
    path.remove_prefix(parent.size() + 1);
  }
  // Only the next word is kept: under the root, "firewall ipAdd" gives "firewall", and a path with
  // no space gives itself.
  return path.substr(0, path.find(' '));
}

}  // namespace

Node Tree::root() const {
  return Node{"quorix", "", kRootHelp, nullptr};
}

// Scans the groups, then the commands. The first path under parent with that word fixes the node's
// name and path; only a path equal to that node's path supplies help.
std::optional<Node> Tree::child(const Node& parent, std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::optional<Node> found;
  auto visit = [&](std::string_view path) {
    if (wordBelow(path, parent.path) != name) return false;
    if (!found) {
      // end is the length of the child's path: parent "device" and name "rate" give 6 + 1 + 4 =
      // 11.
      size_t end = parent.path.empty() ? name.size() : parent.path.size() + 1 + name.size();
      // Name and path are views into the matched table entry's path, not copies.
      found = Node{path.substr(end - name.size(), name.size()), path.substr(0, end), "", nullptr};
    }
    // True only for an exact match: under the root with name "device", "device" matches and
    // "device rate" does not.
    return path.size() == found->path.size();
  };
  for (const Group& g : groups_)
    if (visit(g.path)) found->help = g.help;
  // An action's own help wins over a group's of the same path.
  for (const Command* c : commands_)
    if (visit(c->path)) {
      found->help = c->help;
      // A set command marks the node as an action, and findNode stops descending past it.
      found->command = c;
    }
  return found;
}

// Collects each distinct word below parent from both tables, then sorts by name. Each word is
// resolved through child(), so a listed node's help and command are the same as a lookup by name
// would give.
std::vector<Node> Tree::children(const Node& parent) const {
  std::vector<Node> nodes;
  auto add = [&](std::string_view path) {
    std::string_view word = wordBelow(path, parent.path);
    if (word.empty()) return;
    // A linear duplicate check: many paths share a word, since every "device …" action yields
    // "device" under the root.
    for (const Node& n : nodes)
      if (n.name == word) return;
    // child() finds this word, since it came from an existing path.
    nodes.push_back(*child(parent, word));
  };
  for (const Group& g : groups_) add(g.path);
  for (const Command* c : commands_) add(c->path);
  std::sort(nodes.begin(), nodes.end(),
            [](const Node& a, const Node& b) { return a.name < b.name; });
  return nodes;
}

namespace {

// Every action also accepts these. Their values go into Settings, not Args, so a command's handler
// never reads them.
constexpr Flag kGlobalFlags[] = {
    {"output", FlagType::String, "text", "output format: \"text\" or \"json\""},
    {"actor", FlagType::String, "cli",
     "who triggers this action, for the audit log (set by the web apps)", true},
    {"client-ip", FlagType::String, "",
     "source address of the request, for the audit log (set by the web apps)", true},
};

}  // namespace

std::span<const Flag> globalFlags() {
  return kGlobalFlags;
}

namespace {

// Only these spellings are accepted. Anything else, such as "yes" or "", gives nullopt, which
// setValue turns into a ParseError.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

const Flag* findFlag(std::span<const Flag> flags, std::string_view name) {
  for (const Flag& f : flags)
    if (f.name == name) return &f;
  return nullptr;
}

// Stores the value in the slot according to the flag's type and marks it given; setDefaults clears
// that mark afterwards.
void setValue(Args::Value& slot, const Flag& flag, std::string_view value, bool bare) {
  slot.type = flag.type;
  slot.given = true;
  switch (flag.type) {
    case FlagType::String:
      slot.text = value;
      return;
    case FlagType::Int: {
      auto n = parseInt(value);
      if (!n)
        throw ParseError(
            fmt::format("invalid argument \"{}\" for \"--{}\" flag: not an integer (write --{}=N "
                        "with N a whole number)",
                        value, flag.name, flag.name));
      // Int keeps both the parsed number and the text as typed: --mb=500 gives 500 and "500".
      slot.number = *n;
      slot.text = value;
      return;
    }
    case FlagType::Bool: {
      // A bare switch such as --enabled is true. --enabled= arrives here with an empty value,
      // which parseBool rejects.
      auto b = bare ? std::optional<bool>(true) : parseBool(value);
      if (!b)
        throw ParseError(
            fmt::format("invalid argument \"{}\" for \"--{}\" flag: not a boolean (write --{}, "
                        "--{}=true or --{}=false)",
                        value, flag.name, flag.name, flag.name, flag.name));
      slot.flag = *b;
      // The text is normalised, so --enabled=T is stored as "true".
      slot.text = *b ? "true" : "false";
      return;
    }
  }
}

void setDefaults(std::span<const Flag> flags, Args& args) {
  for (const Flag& f : flags) {
    Args::Value& slot = args.slot(f.name);
    // An empty default becomes "0" for Int and Bool so that parsing it succeeds: such an Int
    // starts at 0 and such a Bool at false. A String default is kept, even when empty.
    setValue(slot, f, f.def.empty() && f.type != FlagType::String ? "0" : f.def, false);
    // Defaults count as not given, so device rate can tell a typed --down-kbps=0 from an absent
    // flag.
    slot.given = false;
  }
}

// Stores the raw value. --output is validated only later in execute, after help and version are
// handled.
void applyGlobal(const Flag& flag, std::string_view value, Settings& settings) {
  if (flag.name == "output") settings.output = value;
  if (flag.name == "actor") settings.actor = value;
  if (flag.name == "client-ip") settings.clientIp = value;
}

// The command path is made of the words that do not start with "-"; flags may
// stand anywhere and are all checked against the final action's flags.
Node findNode(const Tree& tree, const std::vector<std::string_view>& words, size_t* badWord) {
  Node node = tree.root();
  *badWord = words.size();
  for (size_t i = 0; i < words.size(); i++) {
    // Once an action is reached, the remaining plain words are not looked up, and parseWords
    // passes over them too.
    if (startsWith(words[i], "-") || node.command) continue;
    std::optional<Node> next = tree.child(node, words[i]);
    if (!next) {
      *badWord = i;
      return node;
    }
    node = *next;
  }
  return node;
}

}  // namespace

Parsed parseWords(const Tree& tree, const std::vector<std::string_view>& words, Settings& settings,
                  Args& args) {
  Parsed parsed;
  size_t badWord;
  parsed.node = findNode(tree, words, &badWord);
  std::span<const Flag> own;
  // A group or the root has no flags of its own, so only the global flags, help and version are
  // accepted there.
  if (parsed.node.command) own = parsed.node.command->flags;
  setDefaults(own, args);

  for (size_t i = 0; i < words.size(); i++) {
    std::string_view w = words[i];
    // The unknown word is reported only when the scan reaches it. A bad flag earlier on the line
    // is reported first, and an earlier --output=json already applies to this error. "quorix
    // device frob" reports "frob" for "quorix device".
    if (i == badWord)
      throw ParseError(fmt::format(
          "unknown command \"{}\" for \"{}\"", w,
          parsed.node.path.empty() ? "quorix" : "quorix " + std::string(parsed.node.path)));
    if (!startsWith(w, "-")) continue;
    if (w == "--") throw ParseError("\"--\" is not accepted: every flag is written --name=value");
    if (w == "-h" || w == "--help") {
      parsed.help = true;
      continue;
    }
    if (!startsWith(w, "--"))
      throw ParseError(
          fmt::format("unknown shorthand flag: {} (every flag is written --name=value)", w));
    std::string_view body = w.substr(2);
    size_t eq = body.find('=');
    // Without "=" the flag is bare; only Bool flags accept that form, which is checked below once
    // the flag is known.
    bool bare = eq == std::string_view::npos;
    std::string_view name = body.substr(0, eq);
    std::string_view value = bare ? std::string_view() : body.substr(eq + 1);
    // --version is recognised only with no command path. After a group or action word it falls
    // through to the unknown-flag error.
    if (name == "version" && parsed.node.path.empty()) {
      parsed.version = true;
      continue;
    }
    // Global flags are searched first, so they win over an action flag of the same name.
    const Flag* flag = findFlag(kGlobalFlags, name);
    bool global = flag != nullptr;
    if (!flag) flag = findFlag(own, name);
    if (!flag)
      throw ParseError(fmt::format(
          "unknown flag: --{} (see {} --help for the flags, each written "
          "--name=value)",
          name, parsed.node.path.empty() ? "quorix" : "quorix " + std::string(parsed.node.path)));
    if (bare && flag->type != FlagType::Bool)
      throw ParseError(fmt::format("flag needs a value: write --{}=VALUE as one word", flag->name));
    // A repeated flag overwrites its earlier value, so the last occurrence wins.
    if (global) {
      applyGlobal(*flag, value, settings);
    } else {
      setValue(args.slot(flag->name), *flag, value, bare);
    }
  }
  return parsed;
}

// The chosen action's declared flags all have slots from setDefaults, so a missing name means a
// handler read a flag it did not declare. That is a logic_error, not a user error.
const Args::Value& Args::at(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw std::logic_error(fmt::format("no flag --{}", name));
  return it->second;
}

// Builds the tree over the static tables, then dispatches. The hidden words count only as the
// first word and are checked before any flag is parsed, so no global flag applies to them.
int execute(int argc, char** argv) {
  const Tree tree(allGroups(), allCommands());
  Settings& s = settings();
  try {
    std::vector<std::string_view> words(argv + 1, argv + argc);
    // Hidden words for the shells' completion scripts and the build's man page
    // and OpenAPI document.
    if (!words.empty() && words[0] == "__complete") {
      words.erase(words.begin());
      std::string out;
      for (const std::string& c : completions(tree, words)) out += c + "\n";
      writeAll(1, out);
      return 0;
    }
    if (!words.empty() && words[0] == "__man") {
      writeAll(1, manPage(tree));
      return 0;
    }
    if (!words.empty() && words[0] == "__openapi") {
      writeAll(1, openApi(tree));
      return 0;
    }
    Args args;
    Parsed parsed = parseWords(tree, words, s, args);
    if (parsed.version) {
      writeAll(1, "quorix version " QUORIX_VERSION "\n");
      return 0;
    }
    // A group or the root without --help also prints help and exits 0, e.g. plain "quorix device".
    if (parsed.help || !parsed.node.command) {
      writeAll(1, helpText(tree, parsed.node));
      return 0;
    }
    // Checked here rather than when read, so --help and --version work with any --output value.
    if (s.output != "text" && s.output != "json")
      throw AppError(code::kValidation, "invalid_output_format",
                     "--output must be \"text\" or \"json\"");
    // A handler that returns normally is a success; every failure reaches the catch below as an
    // exception.
    parsed.node.command->run(args);
    return 0;
  } catch (const std::exception& e) {
    // Printed in the output mode settled in settings so far; execution then falls through to
    // return 1.
    printError(e);
  } catch (...) {
    printError(std::runtime_error("unexpected failure"));
  }
  return 1;
}

}  // namespace quorix::cmd
