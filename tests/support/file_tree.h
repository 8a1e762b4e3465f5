#pragma once
// Looking at files a test's subject wrote.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quorix::testing {

// The whole file, "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The inode of the path itself (a link's own), 0 when there is none.
inline ino_t inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every path below `dir`, relative to it, with its content ("<dir>",
// "<link>" for those) and, `withOwnership`, " MODE UID" after it (mode in
// decimal). Empty when `dir` is missing.
inline std::map<std::string, std::string> fileTree(const std::string& dir,
                                                   bool withOwnership = false) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    std::string shown = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : slurp(e.path());
    if (withOwnership)
      shown += " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid);
    out[fs::relative(e.path(), dir).string()] = shown;
  }
  return out;
}

}  // namespace quorix::testing
