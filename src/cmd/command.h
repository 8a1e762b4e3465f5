#pragma once
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quorix::cmd {

enum class FlagType { String, Int, Bool };

// One `--name=value` flag of an action. Actions take flags only; every value
// flag must be written as one word with "=", so a word can never be taken as
// another flag's value.
// The texts are the program's own constants: views, so that the whole table
// is constant data and a start-up builds nothing.
struct Flag {
  std::string_view name;  // without the leading "--"
  FlagType type = FlagType::String;
  std::string_view def;  // default, as text ("" for strings, "0"/"false" ...)
  std::string_view help;
  // Set by the broker only: never offered by help, completion or the manual.
  bool hidden = false;
};

// The parsed flags of one action.
class Args {
 public:
  struct Value {
    FlagType type = FlagType::String;
    std::string text;
    long long number = 0;
    bool flag = false;
    bool given = false;
  };

  const std::string& str(std::string_view name) const { return at(name).text; }
  long long integer(std::string_view name) const { return at(name).number; }
  bool boolean(std::string_view name) const { return at(name).flag; }
  // Whether the flag was on the command line (for "only the flags given").
  bool given(std::string_view name) const { return at(name).given; }

  // Used by the frame while parsing.
  Value& slot(std::string_view name) { return values_[std::string(name)]; }

 private:
  const Value& at(std::string_view name) const;
  std::map<std::string, Value, std::less<>> values_;
};

using RunFn = void (*)(const Args&);

// An action: its command path ("audit list", "backup database create"),
// help line, flags and run function. The run function prints its result with
// printSuccess and reports failure by throwing. Each action is a constant
// object of its own file, its flags a constant array there.
struct Command {
  std::string_view path;
  std::string_view help;
  std::span<const Flag> flags;
  RunFn run = nullptr;
};

// A group of actions ("audit", "backup database").
struct Group {
  std::string_view path;
  std::string_view help;
};

std::span<const Group> allGroups();
std::span<const Command* const> allCommands();

// Runs one invocation: parses the words, checks --output, runs the action and
// prints the failure if there is one. Returns the exit status.
int execute(int argc, char** argv);

}  // namespace quorix::cmd
