#pragma once
#include <string>
#include <string_view>

namespace quorix {

// The failure envelope as every command prints it with --output=json; the
// broker answers with the same form when it cannot run the command at all,
// so a client reads one shape whoever failed.
std::string errorEnvelope(std::string_view code, std::string_view key, std::string_view msg);

}  // namespace quorix
