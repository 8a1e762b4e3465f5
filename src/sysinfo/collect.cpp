/*
 * Builds one dashboard snapshot: collect fills the text fields from the readers in names.cpp, then
 * reads each numeric figure through figure, which turns any failure into an Error naming that
 * figure. The figure readers parse /proc files and statvfs output only through the hooks run,
 * readFile, statFs and sleep. Each hook is a function-local static returned by reference, so
 * assigning to it changes every later call. CPU usage comes from two /proc/stat samples taken
 * kCpuSamplePause apart and compared by busyPercent.
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>

#include "core/file.h"
#include "core/json_text.h"
#include "core/strings.h"
#include "sysinfo/names.h"
#include "sysinfo/sysinfo.h"

namespace quorix::sysinfo {

namespace {

// Only the whole text may be a number: "0.35" reads as 0.35, while "12kB" throws because parsing
// stops at 'k', and an empty text throws too.
template <typename Number>
Number number(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("invalid number " + json::quoted(text));
  return value;
}

// Runs one figure's reader, its failure wrapped in what was being read.
template <typename Reader>
void figure(const char* what, Reader read) {
  try {
    read();
  } catch (const std::exception& e) {
    throw Error(std::string("reading ") + what + ": " + e.what());
  }
}

void readUptime(Info& info) {
  std::string text = readFile()("/proc/uptime");
  std::vector<std::string_view> f = words(text);
  if (f.empty()) throw std::runtime_error("unexpected /proc/uptime content: " + json::quoted(text));
  // The first field is seconds since boot with a fraction; the cast truncates, so "3605.72 ..."
  // gives 3605.
  info.uptimeSeconds = static_cast<std::int64_t>(number<double>(f[0]));
}

void readLoad(Info& info) {
  std::string text = readFile()("/proc/loadavg");
  std::vector<std::string_view> f = words(text);
  // Only the 1, 5 and 15 minute averages are used; the later fields of the line are ignored.
  if (f.size() < 3)
    throw std::runtime_error("unexpected /proc/loadavg content: " + json::quoted(text));
  info.loadAvg1 = number<double>(f[0]);
  info.loadAvg5 = number<double>(f[1]);
  info.loadAvg15 = number<double>(f[2]);
}

void readCpu(Info& info) {
  CpuSample before = cpuSample(readFile()("/proc/stat"));
  sleep()(kCpuSamplePause);
  CpuSample after = cpuSample(readFile()("/proc/stat"));
  info.cpuPercent = busyPercent(before, after);
}

void readMemory(Info& info) {
  std::uint64_t total = 0, available = 0;
  std::string text = readFile()("/proc/meminfo");
  for (std::string_view line : split(text, '\n')) {
    std::vector<std::string_view> f = words(line);
    if (f.empty()) continue;
    std::string_view name = f[0];
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    if (name != "MemTotal" && name != "MemAvailable") continue;
    if (f.size() < 2)
      throw std::runtime_error("unexpected /proc/meminfo line " + json::quoted(line));
    // meminfo counts in kB: "MemTotal: 16384 kB" becomes 16384 * 1024 = 16777216 bytes.
    std::uint64_t bytes = number<std::uint64_t>(f[1]) * 1024;
    (name == "MemTotal" ? total : available) = bytes;
  }
  info.memTotalBytes = total;
  // A missing MemTotal or MemAvailable line leaves that value at 0, and the comparison keeps the
  // subtraction from wrapping.
  info.memUsedBytes = total > available ? total - available : 0;
}

void readDisk(Info& info) {
  struct statvfs st {};
  if (statFs()("/", &st) != 0) throw std::system_error(errno, std::generic_category(), "/");
  // f_blocks and f_bavail count in units of f_frsize; the min keeps the used count from wrapping
  // if f_bavail ever exceeds f_blocks.
  std::uint64_t block = st.f_frsize;
  info.diskTotalBytes = block * st.f_blocks;
  // Space kept for root counts as used: nobody else can have it.
  info.diskUsedBytes = block * (st.f_blocks - std::min(st.f_bavail, st.f_blocks));
}

}  // namespace

CpuSample cpuSample(std::string_view procStat) {
  for (std::string_view line : split(procStat, '\n')) {
    std::vector<std::string_view> f = words(line);
    // Lines are split into words, so "cpu0" and the other per-CPU lines never match; only the
    // aggregate "cpu" line with at least four counters is read.
    if (f.size() < 5 || f[0] != "cpu") continue;
    CpuSample s;
    for (size_t i = 1; i < f.size(); i++) {
      std::uint64_t n = number<std::uint64_t>(f[i]);
      s.total += n;
      // The fourth counter is idle; total sums every counter on the line. "cpu 100 0 50 850" gives
      // total 1000 and idle 850.
      if (i == 4) s.idle = n;
    }
    return s;
  }
  throw std::runtime_error("no \"cpu \" line found in /proc/stat");
}

double busyPercent(const CpuSample& before, const CpuSample& after) {
  // Differences are signed: a counter such as iowait can go back (proc(5)),
  // and an unsigned difference would wrap into an absurd share.
  auto total = static_cast<std::int64_t>(after.total - before.total);
  auto idle = static_cast<std::int64_t>(after.idle - before.idle);
  // No elapsed ticks, or a total that went back, answers 0 instead of dividing by zero or by a
  // negative number. Example: totals 1000 then 1400 and idles 850 then 1150 give (400 - 300) / 400
  // * 100 = 25.
  if (total <= 0) return 0;
  double share = static_cast<double>(total - idle) / static_cast<double>(total) * 100;
  return std::clamp(share, 0.0, 100.0);
}

void collect(Info& info) {
  info.hostname = hostname();
  Addresses found = addresses();
  info.ip = found.ip;
  info.ipv6 = found.ipv6;
  info.os = osName();
  info.platform = platform();
  info.cpuModel = cpuModel();
  info.cpuCores = cpuCores();
  info.serverTime = serverTime();
  info.kernel = unameField("-r");
  info.architecture = unameField("-m");

  // The figures run in this order; the first Error stops the rest, and the fields set before it
  // keep their values.
  figure("uptime", [&] { readUptime(info); });
  figure("load average", [&] { readLoad(info); });
  figure("CPU usage", [&] { readCpu(info); });
  figure("memory usage", [&] { readMemory(info); });
  figure("disk usage", [&] { readDisk(info); });
}

// Built on first use; tests replace the function through the returned reference.
RunFn& run() {
  static RunFn fn = [](const std::vector<std::string>& args) { return proc::run(args); };
  return fn;
}

ReadFn& readFile() {
  static ReadFn fn = [](const std::string& path) { return readFileOrThrow(path); };
  return fn;
}

StatFsFn& statFs() {
  static StatFsFn fn = [](const std::string& path, struct statvfs* out) {
    return ::statvfs(path.c_str(), out);
  };
  return fn;
}

SleepFn& sleep() {
  static SleepFn fn = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return fn;
}

}  // namespace quorix::sysinfo
