#pragma once
// Keys kept in files of their own under /quorix/config: created once, with
// mode 0600, and never replaced by this program.
#include <optional>
#include <string>

namespace quorix {

// The file's whole content, or nothing when there is no file. Throws
// std::system_error naming the path when it exists but cannot be read.
std::optional<std::string> readKeyFile(const std::string& path);

// Creates the file holding `key` unless one exists. The key is written whole
// to a private file that is then linked into place, so the name never shows a
// partial key and a key another process put there first is kept: false then.
// Throws std::system_error.
bool createKeyFile(const std::string& path, const std::string& key);

}  // namespace quorix
