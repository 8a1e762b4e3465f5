#pragma once
// The command frame's parts, apart from execute(), exposed for tests.
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

inline constexpr const char* kRootHelp = "quorix is the single binary that drives the quorix panel";

struct Node {
  std::string name;
  std::string path;  // "" for the root, else "group action"
  std::string_view help;
  const Command* command = nullptr;
  std::vector<const Node*> children;
  const Node* child(std::string_view name) const;
};

class Tree {
 public:
  Tree(const std::vector<Group>& groups, const std::vector<Command>& commands);
  const Node& root() const { return nodes_.front(); }

 private:
  Node& ensure(std::string_view path);
  std::deque<Node> nodes_;
};

// A malformed command line; printed as "unknown_error" / "unexpected_error".
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Parsed {
  const Node* node = nullptr;  // the action, or the group whose help to print
  bool help = false;
  bool version = false;
};

// Reads the words after the program name from left to right. Global flags
// land in `settings` as they are read, so a failure is printed in the output
// mode read before it; the action's flags land in `args`.
Parsed parseWords(const Tree& tree, const std::vector<std::string_view>& words, Settings& settings,
                  Args& args);

std::string helpText(const Node& node);

}  // namespace quorix::cmd
