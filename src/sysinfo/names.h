#pragma once
// The readers behind collect, inside the package.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorix::sysinfo {

// Text fields: empty (or "unknown" for the platform) when unreadable.
struct Addresses {
  std::string ip, ipv6;
};
std::string hostname();
Addresses addresses();
std::string osName();
std::string platform();
std::string cpuModel();
int cpuCores();
std::string serverTime();
std::string unameField(const char* option);  // "-r", "-m"

// Figures: each throws std::runtime_error saying what was wrong.
struct CpuSample {
  std::uint64_t total = 0, idle = 0;
};
CpuSample cpuSample(std::string_view procStat);
// The busy share between two samples, 0 to 100.
double busyPercent(const CpuSample& before, const CpuSample& after);

}  // namespace quorix::sysinfo
