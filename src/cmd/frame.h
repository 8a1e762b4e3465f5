#pragma once
// The command frame's parts, apart from execute(), exposed for tests.
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

inline constexpr const char* kRootHelp = "quorix is the single binary that drives the quorix panel";

// A place in the command tree: the root, a group or an action. Its texts are
// views into the constant command table.
struct Node {
  std::string_view name;  // the last word of the path, "quorix" for the root
  std::string_view path;  // "" for the root, else "group action"
  std::string_view help;
  const Command* command = nullptr;
};

// The command tree, read from the table as it is walked: an invocation looks
// up the nodes on its own path only, and only help lists a node's children.
class Tree {
 public:
  Tree(std::span<const Group> groups, std::span<const Command* const> commands)
      : groups_(groups), commands_(commands) {}
  Node root() const;
  std::optional<Node> child(const Node& parent, std::string_view name) const;
  // By name, as help, completion and the manual list them.
  std::vector<Node> children(const Node& parent) const;

 private:
  std::span<const Group> groups_;
  std::span<const Command* const> commands_;
};

// A malformed command line; printed as "unknown_error" / "unexpected_error".
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Parsed {
  Node node;  // the action, or the group whose help to print
  bool help = false;
  bool version = false;
};

// Reads the words after the program name from left to right. Global flags
// land in `settings` as they are read, so a failure is printed in the output
// mode read before it; the action's flags land in `args`.
Parsed parseWords(const Tree& tree, const std::vector<std::string_view>& words, Settings& settings,
                  Args& args);

std::string helpText(const Tree& tree, const Node& node);

// --output, --actor, --client-ip: accepted by every action.
std::span<const Flag> globalFlags();

// The candidates for the last of `words` (the words after the program name,
// the last one being typed, possibly empty): the groups and actions below the
// path typed so far, or, for a word starting with "-", the flags of the action
// typed, each in the one form accepted ("--name=" for a value, "--name" for a
// switch).
std::vector<std::string> completions(const Tree& tree, const std::vector<std::string_view>& words);

// The manual page quorix(1) in roff, from the same table.
std::string manPage(const Tree& tree);

// The HTTP API's OpenAPI 3.1 document (JSON): the commands a token can be
// scoped to, with their flags, from the same table.
std::string openApi(const Tree& tree);

}  // namespace quorix::cmd
