#pragma once
// Updating an installed program from its maker's release server: the
// release is one zip (the executable, its "webapp" tree, an optional "data"
// tree) whose SHA-256 digest is published beside it.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/process.h"
#include "netutil/netutil.h"

namespace quorix::selfupdate {

// What one program updates, fixed when it starts.
struct Updater {
  std::string product;     // names the executable, the release path, the temp dir
  std::string latestUrl;   // https address describing the latest release
  std::string binaryPath;  // the installed executable
  std::string webappPath;  // the installed web apps' code
  std::string dataPath;    // the installed data files
  // Run before anything is replaced; throwing stops the update.
  std::function<void()> preUpdate;
};

// The latest release as the server describes it.
struct Info {
  std::string version;
  std::string date;
  std::string file;  // address of the zip
  std::string hash;  // address of its checksum file
  nlohmann::json changes = nlohmann::json::object();
  std::string minFrom;  // "" when any version may update to it
};

// The release server's answer. Throws std::runtime_error: "could not reach
// URL: …", "URL returned HTTP N", "could not parse response from URL: …",
// "URL reported failure".
Info checkLatest(const Updater& updater);

// Installs the release over the running one. Throws std::runtime_error
// whose text tells how far it got; before the backup of the executable
// nothing has been changed, and the temporary directory never survives.
void apply(const Updater& updater, const Info& info, const std::string& currentVersion);

// -1, 0 or 1 comparing the first three dot-separated whole numbers; a
// missing part or one that is not a plain number counts as 0.
int compareVersions(std::string_view a, std::string_view b);

// Unpacks a zip held in memory under `dir`. Every entry lands inside `dir`
// whatever its name ("../../etc/x" becomes etc/x); link entries are left
// out. Throws std::runtime_error.
void extract(std::string_view zip, const std::string& dir);

// A zip entry's name as a path below the target: "/" + name cleaned of
// ".", ".." and doubled separators, without the leading "/" ("" for the
// target itself).
std::string entryPath(std::string_view name);

// Copies the tree at `from` over `to` (created with its parents when
// missing): directories 0755, files with their mode minus group and world
// write, everything given to root. Files only in `to` stay. Walks by
// descriptor and never through a link: a link met in `to` where a directory
// is needed is an error, and a file is written beside its target and renamed
// over it, so a link there is replaced, not followed. Throws
// std::runtime_error naming the entry.
void copyTree(const std::string& from, const std::string& to);

// The operations that reach outside, replaceable by tests.
struct Operations {
  std::function<netutil::Fetched(const std::string& url, std::chrono::milliseconds limit,
                                 size_t maxBody)>
      fetch = netutil::get;
  // Runs the installed executable for the final migration.
  std::function<proc::Output(const std::vector<std::string>& args)> run;
};
Operations& operations();

}  // namespace quorix::selfupdate
