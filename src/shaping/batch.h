#pragma once
// Reading the answer of a tool run with -force -batch: tc and ip both go on
// past a failing line and name it afterwards.
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "shaping/shaping.h"

namespace quorix::shaping {

struct Failure {
  long line = 0;       // 1-based line of the batch
  std::string output;  // the tool's messages for that line, its "Command failed" line included
};

// The failing lines, in order.
std::vector<Failure> failures(std::string_view output);

// The words of a command joined by spaces.
std::string joined(const Command& c);

// "TOOL ARGS: exit status 1: OUTPUT", for a batch that failed as a whole.
std::string wholeFailure(const Command& argv, const proc::Output& out);

// Throws Error for a batch of `lines` run as `argv` that failed on a line
// other than the first `ignored` ones, naming the first such line.
void throwOnFailure(const Command& argv, const std::vector<Command>& lines, const proc::Output& out,
                    size_t ignored = 0);

}  // namespace quorix::shaping
