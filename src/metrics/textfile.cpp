#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "core/file.h"
#include "metrics/metrics.h"

namespace quorix::metrics {

void writeTextfile(const std::string& path, std::string_view text) {
  if (std::filesystem::path(path).filename().empty() || std::filesystem::is_directory(path))
    throw std::runtime_error(path + " is a directory, not a file");
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("the directory " + dir.string() + " does not exist");
  // node_exporter reads only names ending in .prom: the temporary file
  // beside the target is never collected half written.
  replaceFile(path, text, 0644);
}

}  // namespace quorix::metrics
