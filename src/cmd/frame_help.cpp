// The help screen, in the layout CLI11 gives its own help. It is written by
// hand because CLI11's headers construct their validators and iostream's
// objects (and with them the locales) before main in every process that
// links them, and every broker request and cron task is a fresh process.
#include <string>
#include <vector>

#include "cmd/frame.h"

namespace quorix::cmd {

namespace {

// Names shorter than this line their descriptions up; longer ones put the
// description on the next line, at this column.
constexpr size_t kColumn = 30;

struct Entry {
  std::string name;
  std::string desc;
};

struct Section {
  std::string title;
  std::vector<Entry> entries;
};

// One name and its description; a line break in the description continues
// at the description column.
std::string entryLine(const Entry& e) {
  std::string out = "  " + e.name;
  bool fits = out.size() < kColumn;
  if (fits) out.append(kColumn - out.size(), ' ');
  if (!fits && !e.desc.empty()) out += "\n" + std::string(kColumn, ' ');
  for (char c : e.desc) {
    out += c;
    if (c == '\n') out.append(kColumn, ' ');
  }
  return out + "\n";
}

// A value flag is shown the one way the parser takes it, "--name=VALUE",
// with its default; a switch by its name alone.
Entry flagEntry(const Flag& f) {
  if (f.type == FlagType::Bool) return {"--" + std::string(f.name), std::string(f.help)};
  std::string desc(f.help);
  if (!f.def.empty()) desc += " (default " + std::string(f.def) + ")";
  return {"--" + std::string(f.name) + "=VALUE", desc};
}

void addFlags(Section& section, std::span<const Flag> flags) {
  for (const Flag& f : flags) {
    if (f.hidden) continue;
    section.entries.push_back(flagEntry(f));
  }
}

}  // namespace

std::string helpText(const Tree& tree, const Node& node) {
  std::vector<Section> sections;
  Section options{"Options", {{"-h,--help", "help for " + std::string(node.name)}}};
  if (node.path.empty()) options.entries.push_back({"--version", "version for quorix"});
  sections.push_back(std::move(options));
  if (node.command) {
    sections.push_back({"Flags (always --name=value)", {}});
    addFlags(sections.back(), node.command->flags);
  }
  sections.push_back({"Global flags", {}});
  addFlags(sections.back(), globalFlags());

  std::vector<Node> children = tree.children(node);
  std::string out = node.help.empty() ? "" : std::string(node.help) + "\n";
  out += "Usage: quorix" + (node.path.empty() ? "" : " " + std::string(node.path)) + " [OPTIONS]";
  out += children.empty() ? "\n" : " [SUBCOMMAND]\n";
  for (size_t i = 0; i < sections.size(); i++) {
    if (sections[i].entries.empty()) continue;
    out += "\n" + sections[i].title + ":\n";
    for (const Entry& e : sections[i].entries) out += entryLine(e);
    if (i + 1 < sections.size()) out += "\n";
  }
  if (!children.empty()) {
    out += "\nSubcommands:\n";
    for (const Node& c : children) out += entryLine({std::string(c.name), std::string(c.help)});
  }
  return out + "\n";
}

}  // namespace quorix::cmd
