#pragma once
// One snapshot of the machine for the panel's dashboard: names, addresses,
// system, CPU, uptime, load and usage, read from /proc and a few small tools.
// Nothing is stored.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/process.h"

namespace quorix::sysinfo {

struct Info {
  std::string hostname;
  std::string ip;    // first IPv4 address that is not loopback
  std::string ipv6;  // first IPv6 address that is neither loopback nor link-local
  std::string os;    // PRETTY_NAME of /etc/os-release
  std::string kernel;
  std::string architecture;
  std::string platform;  // what systemd-detect-virt says, "unknown" when it says nothing
  std::string cpuModel;
  int cpuCores = 0;
  std::string serverTime;  // "2024-05-01 14:03:07 CEST"
  std::int64_t uptimeSeconds = 0;
  double loadAvg1 = 0, loadAvg5 = 0, loadAvg15 = 0;
  double cpuPercent = 0;  // busy share of all CPUs over the sampling pause, 0 to 100
  std::uint64_t memTotalBytes = 0, memUsedBytes = 0;
  std::uint64_t diskTotalBytes = 0, diskUsedBytes = 0;
};

// A figure that could not be read: "reading uptime: <why>", …
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills `info`: the text fields first (each left empty when it cannot be
// read), then uptime, load, CPU, memory and disk, stopping at the first
// figure that cannot be read (Error). What was filled before keeps its value.
// Takes at least the CPU sampling pause.
void collect(Info& info);

// The system behind collect, replaceable so tests can answer for it.

// Runs a tool (uname, systemd-detect-virt).
using RunFn = std::function<proc::Output(const std::vector<std::string>& args)>;
RunFn& run();
// The whole of a file such as /proc/stat; throws std::system_error.
using ReadFn = std::function<std::string(const std::string& path)>;
ReadFn& readFile();
// statvfs(2): 0, or -1 with errno set.
using StatFsFn = std::function<int(const std::string& path, struct statvfs* out)>;
StatFsFn& statFs();
// The pause between the two CPU samples.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
SleepFn& sleep();
inline constexpr std::chrono::milliseconds kCpuSamplePause{250};

}  // namespace quorix::sysinfo
