#pragma once
// The steps of run(), each adding its lines to the result.
#include <string>
#include <vector>

#include "sysmigrate/sysmigrate.h"

namespace quorix::sysmigrate {

void fixWebCodeOwnership(Result& r);
void updatePhpFpm(Result& r);

// Runs a program; its error text, if any, goes to the warnings. Returns
// whether it succeeded.
bool runReported(Result& r, const std::string& program, const std::vector<std::string>& args);

}  // namespace quorix::sysmigrate
