/*
 * Completes the last word being typed. The earlier words walk the tree from the root, and the last
 * word is matched against flag words or against the reached node's child names. After a command is
 * reached, no more subcommands are offered.
 */
#include "cmd/frame.h"
#include "core/strings.h"

namespace quorix::cmd {

std::vector<std::string> completions(const Tree& tree, const std::vector<std::string_view>& words) {
  std::vector<std::string> out;
  if (words.empty()) return out;
  std::string_view typing = words.back();
  Node node = tree.root();
  for (size_t i = 0; i + 1 < words.size(); i++) {
    // Flags, and any word after a command is reached, leave the node unchanged, so a word like
    // "--output=json" between groups does not break the walk.
    if (startsWith(words[i], "-") || node.command) continue;
    std::optional<Node> next = tree.child(node, words[i]);
    // A word naming no child ends the walk with no completions.
    if (!next) return out;
    node = *next;
  }
  if (startsWith(typing, "-")) {
    // A value is typed after "=": nothing is known about values.
    if (typing.find('=') != std::string_view::npos) return out;
    auto add = [&](std::span<const Flag> flags) {
      for (const Flag& f : flags) {
        if (f.hidden) continue;
        // A value flag is offered with its "=" attached, e.g. "--limit=", so the value follows in
        // the same word.
        std::string word = "--" + std::string(f.name) + (f.type == FlagType::Bool ? "" : "=");
        if (startsWith(word, typing)) out.push_back(std::move(word));
      }
    };
    if (node.command) add(node.command->flags);
    add(globalFlags());
    if (startsWith("--help", typing)) out.push_back("--help");
    if (node.path.empty() && startsWith("--version", typing)) out.push_back("--version");
    return out;
  }
  if (node.command) return out;
  for (const Node& c : tree.children(node))
    if (startsWith(c.name, typing)) out.emplace_back(c.name);
  return out;
}

}  // namespace quorix::cmd
