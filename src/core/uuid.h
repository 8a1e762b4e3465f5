#pragma once
#include <string>

namespace quorix {

// A random version-4 UUID in its 36-character lower-case form, from the
// system's secure random source. Throws std::runtime_error if that fails.
std::string newUuid();
// The same as a new row id; "unknown_error" / "unexpected_error" if the random
// source fails.
std::string uuidOrFail();

}  // namespace quorix
