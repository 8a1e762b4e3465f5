#pragma once
#include <string_view>
#include <vector>

namespace quorix {

// A file compiled into the executable.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The schema migrations, one file each (see schema/migrations/).
const std::vector<EmbeddedFile>& quorix_migrations();

}  // namespace quorix
