/*
 * Tests the command-line frame. parseWords turns a word list into a node of the command tree and
 * writes global flags into Settings and a command's own flags into Args. helpText renders the help
 * for a node, and completions offers candidates for the last word. The Parse fixture resets
 * Settings and Args before every parse, so any state checked afterwards comes from that one call,
 * including what was read before a ParseError. The final test walks the real tables from allGroups
 * and allCommands and checks each node's help and completions.
 */
#include <gtest/gtest.h>

#include "cmd/frame.h"
#include "core/strings.h"

namespace quorix::cmd {
namespace {

// Shared action for every test command. The tests only parse and render help, so its body does
// nothing.
void noop(const Args&) {}

// One flag of each FlagType. limit carries the default 200, which Args reports while the flag is
// absent. name and all have empty defaults and an empty fourth field, which the help tests use as
// the description.
constexpr Flag kCreateFlags[] = {{"name", FlagType::String, "", ""},
                                 {"limit", FlagType::Int, "200", ""},
                                 {"all", FlagType::Bool, "", ""}};
// The action's path is split on spaces, which gives a device node with a create child under it.
constexpr Command kCreate{"device create", "", kCreateFlags, noop};
constexpr Command kVersion{"version", "", {}, noop};
// The group entry gives the device node its help text. kCommands lists the actions the tree is
// built from.
constexpr Group kGroups[] = {{"device", ""}};
constexpr const Command* kCommands[] = {&kCreate, &kVersion};

class Parse : public ::testing::Test {
 protected:
  // Settings and Args are rebuilt before each call, so values from an earlier case never reach
  // later assertions.
  Parsed parse(std::vector<std::string_view> words) {
    settings_ = Settings{};
    args_ = Args{};
    return parseWords(tree_, words, settings_, args_);
  }
  // Returns the ParseError text, or an empty string when parsing succeeds. Other exception types
  // are not caught. Settings keep whatever was read before the failure.
  std::string failure(std::vector<std::string_view> words) {
    try {
      parse(words);
    } catch (const ParseError& e) {
      return e.what();
    }
    return "";
  }

  // Built once per test from the constant tables at the top of this file.
  Tree tree_{kGroups, kCommands};
  Settings settings_;
  Args args_;
};

// Flags may come before, between and after command words. The word after the action is accepted.
// Only the first '=' splits the name from the value, so --name=a=b gives "a=b". limit is absent,
// so integer returns the default 200 and given returns false.
TEST_F(Parse, FlagsAnywhereAndDefaults) {
  Parsed p = parse({"--output=json", "device", "--name=a=b", "create", "ignored", "--all"});
  ASSERT_TRUE(p.node.command);
  EXPECT_EQ(p.node.path, "device create");
  EXPECT_EQ(settings_.output, "json");
  EXPECT_EQ(args_.str("name"), "a=b");
  EXPECT_EQ(args_.integer("limit"), 200);
  EXPECT_FALSE(args_.given("limit"));
  EXPECT_TRUE(args_.boolean("all"));
  EXPECT_TRUE(args_.given("all"));
}

// Each occurrence overwrites the earlier one, both for the Settings fields and for command Args,
// so the last word decides the value.
TEST_F(Parse, TheLastOfARepeatedFlagWins) {
  // The broker appends its own --actor, --client-ip and --output last.
  parse({"device", "create", "--actor=evil", "--output=text", "--actor=admin:bob", "--output=json",
         "--name=x", "--name=y"});
  EXPECT_EQ(settings_.actor, "admin:bob");
  EXPECT_EQ(settings_.output, "json");
  EXPECT_EQ(args_.str("name"), "y");
}

TEST_F(Parse, RefusedWords) {
  struct Case {
    std::vector<std::string_view> words;
    std::string error;
  };
  // Each case pins the exact message. The 20-digit limit is past the 64-bit range (about 1.8e19),
  // so overflow is reported with the same not-an-integer text as "ten". --version after an action
  // counts as an unknown flag, because it is accepted only at the root.
  const Case cases[] = {
      // A bare value flag never takes the next word, so a broker-appended
      // flag can never be swallowed as a value.
      {{"device", "create", "--name", "--actor=admin:x"},
       "flag needs a value: write --name=VALUE as one word"},
      {{"device", "create", "--output"}, "flag needs a value: write --output=VALUE as one word"},
      {{"device", "create", "--", "--name=x"},
       "\"--\" is not accepted: every flag is written --name=value"},
      {{"device", "create", "--bogus=1"},
       "unknown flag: --bogus (see quorix device create --help for the flags, each written "
       "--name=value)"},
      {{"device", "create", "-n"},
       "unknown shorthand flag: -n (every flag is written --name=value)"},
      {{"device", "create", "--limit=ten"},
       "invalid argument \"ten\" for \"--limit\" flag: not an integer (write --limit=N with N a "
       "whole number)"},
      {{"device", "create", "--limit=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--limit\" flag: not an integer (write "
       "--limit=N with N a whole number)"},
      {{"device", "create", "--all=maybe"},
       "invalid argument \"maybe\" for \"--all\" flag: not a boolean (write --all, --all=true or "
       "--all=false)"},
      {{"device", "bogus"}, "unknown command \"bogus\" for \"quorix device\""},
      {{"bogus"}, "unknown command \"bogus\" for \"quorix\""},
      {{"device", "create", "--version"},
       "unknown flag: --version (see quorix device create --help for the flags, each written "
       "--name=value)"},
  };
  // The word count is streamed only to tell apart a failing case.
  for (const auto& c : cases) EXPECT_EQ(failure(c.words), c.error) << c.words.size();
}

// Parsing stops at the first bad word. In the first call the later --output=json is never applied,
// so output stays at its default "text". In the second call it comes before the error and is kept.
TEST_F(Parse, OutputModeIsWhatWasReadBeforeTheError) {
  EXPECT_FALSE(failure({"device", "create", "--bogus=1", "--output=json"}).empty());
  EXPECT_EQ(settings_.output, "text");
  EXPECT_FALSE(failure({"device", "create", "--output=json", "--bogus=1"}).empty());
  EXPECT_EQ(settings_.output, "json");
}

// A switch accepts true/1 and false/0. Any other value is refused, as RefusedWords shows.
TEST_F(Parse, BoolFlagsAcceptTheirSpellings) {
  for (auto [word, value] : std::vector<std::pair<std::string_view, bool>>{
           {"--all=true", true}, {"--all=1", true}, {"--all=false", false}, {"--all=0", false}}) {
    parse({"device", "create", word});
    EXPECT_EQ(args_.boolean("all"), value) << word;
  }
}

// A group on its own resolves to a node without a command. --help after an action and --version at
// the root set request fields instead of failing. Root help never names the broker's --actor.
TEST_F(Parse, GroupsAndHelp) {
  EXPECT_FALSE(parse({"device"}).node.command);
  EXPECT_TRUE(parse({"device", "create", "--help"}).help);
  EXPECT_TRUE(parse({"--version"}).version);
  EXPECT_EQ(helpText(tree_, tree_.root()).find("--actor"), std::string::npos);
}

// Help shows each flag in the one form the parser accepts.
TEST_F(Parse, HelpShowsTheAcceptedForm) {
  // The node for the action path comes from a real parse.
  std::string help = helpText(tree_, parse({"device", "create"}).node);
  // The trailing space in each probe makes sure the shown form ends there and is not the prefix of
  // a longer token.
  for (const char* shown : {"--name=VALUE ", "--limit=VALUE ", "(default 200)", "--output=VALUE ",
                            "(default text)", "--all "})
    EXPECT_NE(help.find(shown), std::string::npos) << shown << "\n" << help;
  // Type-style spellings and a switch shown with '=' must not appear.
  for (const char* hidden : {"--name TEXT", "--limit INT", "--output TEXT", "--all=", "--actor"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden << "\n" << help;
  // What help shows is what the parser takes.
  parse({"device", "create", "--name=VALUE", "--limit=7", "--output=json", "--all"});
  // The VALUE placeholder copied from help parses back as a plain value.
  EXPECT_EQ(args_.str("name"), "VALUE");
}

// Help in CLI11's layout: descriptions at column 30 (on a line of their own
// after a longer name), a switch shown with its description like any flag.
TEST(Help, ExactLayout) {
  // The long flag name and the newline inside its description test the two wrapping rules. The
  // default is appended after the last description line.
  static constexpr Flag flags[] = {
      {"name", FlagType::String, "", "device name"},
      {"all", FlagType::Bool, "", "every device"},
      {"a-very-long-flag-name", FlagType::String, "x", "wraps\nacross lines"}};
  static constexpr Command create{"device create", "Create a device", flags, noop};
  static constexpr Command version{"version", "Print the version", {}, noop};
  static constexpr Group groups[] = {{"device", "Manage devices"}};
  static constexpr const Command* commands[] = {&create, &version};
  const Tree tree{groups, commands};
  Settings settings;
  Args args;
  // Parsing is used only to get the node for the action path.
  Node node = parseWords(tree, {"device", "create"}, settings, args).node;
  // "  -h,--help" is 11 characters, and 19 spaces of padding put the description at column 30. "
  // --a-very-long-flag-name=VALUE" is 31 characters, past that column, so its description starts
  // on the next line.
  EXPECT_EQ(helpText(tree, node),
            "Create a device\n"
            "Usage: quorix device create [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  -h,--help                   help for create\n"
            "\n"
            "\n"
            "Flags (always --name=value):\n"
            "  --name=VALUE                device name\n"
            "  --all                       every device\n"
            "  --a-very-long-flag-name=VALUE\n"
            "                              wraps\n"
            "                              across lines (default x)\n"
            "\n"
            "\n"
            "Global flags:\n"
            "  --output=VALUE              output format: \"text\" or \"json\" (default text)\n"
            "\n");
  // Root help adds --version to Options and lists the subcommands sorted by name, each with its
  // group or action help.
  EXPECT_EQ(helpText(tree, tree.root()),
            "quorix is the single binary that drives the quorix panel\n"
            "Usage: quorix [OPTIONS] [SUBCOMMAND]\n"
            "\n"
            "Options:\n"
            "  -h,--help                   help for quorix\n"
            "  --version                   version for quorix\n"
            "\n"
            "\n"
            "Global flags:\n"
            "  --output=VALUE              output format: \"text\" or \"json\" (default text)\n"
            "\n"
            "Subcommands:\n"
            "  device                      Manage devices\n"
            "  version                     Print the version\n"
            "\n");
}
// The last word is the one being completed; the earlier words only fix the position. An unknown
// word gives nothing, and so do words after an action. --c would match only the broker's flags, so
// it gives nothing. A value flag is offered ending in '=', a switch is offered bare, and nothing
// is offered after '='. --version is offered only at the root.
TEST_F(Parse, CompletionCandidates) {
  using V = std::vector<std::string>;
  const std::pair<std::vector<std::string_view>, V> cases[] = {
      {{""}, V{"device", "version"}},
      {{"--output=json", "d"}, V{"device"}},
      {{"device", ""}, V{"create"}},
      {{"nothing", ""}, V{}},
      // Words after an action are its values, not commands.
      {{"device", "create", ""}, V{}},
      // A switch is written alone; a value flag asks for its value.
      // --actor and --client-ip are the broker's: never offered.
      {{"device", "create", "--a"}, V{"--all"}},
      {{"device", "create", "--c"}, V{}},
      {{"device", "create", "--name=x", "--l"}, V{"--limit="}},
      {{"device", "create", "--name="}, V{}},
      {{"--v"}, V{"--version"}},
      {{"device", "--v"}, V{}},
  };
  // The partial word labels the case.
  for (const auto& [words, want] : cases)
    EXPECT_EQ(completions(tree_, words), want) << words.back();
}

// The tree is read from the table on demand: a lookup must match whole words
// only, and a node's children come once each, by name.
TEST(Tree, WalksTheTableByWholeWords) {
  // "backup remote" has no Group entry: only the show action's path implies it. The commands are
  // listed out of order, so the children must be sorted by name.
  static constexpr Group groups[] = {{"backup", "backups"}, {"backup database", "dumps"}};
  static constexpr Command run{"backup run", "run one", {}, noop};
  static constexpr Command create{"backup database create", "make one", {}, noop};
  static constexpr Command show{"backup remote show", "", {}, noop};
  static constexpr const Command* commands[] = {&show, &run, &create};
  Tree tree(groups, commands);

  // Collects child names in the order children returns them.
  auto names = [&](const Node& n) {
    std::vector<std::string_view> out;
    for (const Node& c : tree.children(n)) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(names(tree.root()), (std::vector<std::string_view>{"backup"}));
  Node backup = *tree.child(tree.root(), "backup");
  EXPECT_EQ(backup.help, "backups");
  // database comes from both a group and an action path, remote only from an action path, and run
  // is an action. Each appears once.
  EXPECT_EQ(names(backup), (std::vector<std::string_view>{"database", "remote", "run"}));

  Node remote = *tree.child(backup, "remote");  // named by an action only
  EXPECT_EQ(remote.path, "backup remote");
  EXPECT_EQ(remote.help, "");
  // A node that only a path prefix implies has empty help and no command.
  EXPECT_FALSE(remote.command);
  Node created = *tree.child(*tree.child(backup, "database"), "create");
  EXPECT_EQ(created.command, &create);
  EXPECT_EQ(created.help, "make one");

  // child matches exactly one whole word. A prefix, an empty word, a two-word path and a name that
  // exists only deeper all fail.
  for (std::string_view partial : {"back", "", "backup database", "database"})
    EXPECT_FALSE(tree.child(tree.root(), partial)) << partial;
  // "r" is a prefix of both remote and run, and still matches neither.
  EXPECT_FALSE(tree.child(backup, "r"));
}

}  // namespace
}  // namespace quorix::cmd

namespace quorix::cmd {
namespace {

// Every node of the real table: help describes every flag, lists what is
// below it by name, and neither help nor completion offers the broker's own
// flags.
TEST(CommandTable, HelpDescribesEveryFlagAndListsByName) {
  // Depth-first walk over the real tables with an explicit stack. Each popped node is checked, and
  // if it is a group its children are pushed.
  const Tree tree(allGroups(), allCommands());
  std::vector<Node> todo{tree.root()};
  int actions = 0;
  while (!todo.empty()) {
    Node node = todo.back();
    todo.pop_back();
    std::string help = helpText(tree, node);
    // The root's path is empty, so its failures are labelled "quorix".
    std::string where = node.path.empty() ? "quorix" : std::string(node.path);
    std::vector<std::string_view> words;
    // Splitting the path and dropping empty pieces gives the words that lead to the node.
    // Appending "--" asks completion for every flag offered there.
    for (std::string_view w : split(node.path, ' '))
      if (!w.empty()) words.push_back(w);
    words.push_back("--");
    for (const std::string& offered : completions(tree, words)) {
      EXPECT_NE(offered, "--actor=") << where;
      EXPECT_NE(offered, "--client-ip=") << where;
    }
    EXPECT_EQ(help.find("--actor="), std::string::npos) << where;
    EXPECT_EQ(help.find("--client-ip="), std::string::npos) << where;
    if (node.command) {
      actions++;
      for (const Flag& f : node.command->flags) {
        ASSERT_FALSE(f.help.empty()) << where << " --" << f.name;
        // The flag's entry (its line, and the next when the name is long)
        // carries its description.
        std::string shown = "\n  --" + std::string(f.name);
        // A flag whose name is a prefix of a longer flag's name would match too early. The search
        // goes on until the next character is '=' for a value flag or whitespace for a switch.
        size_t at = help.find(shown);
        while (at != std::string::npos && at + shown.size() < help.size() &&
               (f.type == FlagType::Bool ? !isSpace(help[at + shown.size()])
                                         : help[at + shown.size()] != '='))
          at = help.find(shown, at + 1);
        ASSERT_NE(at, std::string::npos) << where << " --" << f.name << "\n" << help;
        // The entry runs up to the next line that starts with "  -", so it includes wrapped
        // description lines. The first 20 characters of the description must appear in it.
        std::string line = help.substr(at, help.find("\n  -", at + 1) - at);
        EXPECT_NE(line.find(std::string(f.help.substr(0, 20))), std::string::npos)
            << where << " --" << f.name << ": " << line;
      }
      // Actions have no children to check or push.
      continue;
    }
    std::vector<Node> below = tree.children(node);
    // Every group must have something below it.
    ASSERT_FALSE(below.empty()) << where;
    size_t last = 0;
    std::string_view previous;
    for (const Node& c : below) {
      // Names must strictly increase, and each must appear in help after the previous one. last
      // moves forward to enforce that order.
      EXPECT_LT(previous, c.name) << where;
      previous = c.name;
      size_t at = help.find("\n  " + std::string(c.name) + " ", last);
      EXPECT_NE(at, std::string::npos) << where << ": " << c.name << " out of order\n" << help;
      if (at != std::string::npos) last = at;
      todo.push_back(c);
    }
  }
  // The number of actions reached must equal the size of the command table.
  EXPECT_EQ(actions, static_cast<int>(allCommands().size()));
}

}  // namespace
}  // namespace quorix::cmd
