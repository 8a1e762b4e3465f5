#pragma once
// Fixed values of the one WireGuard interface the server runs.
namespace quorix::wireguard {

inline constexpr const char* kInterface = "wg0";
inline constexpr const char* kSubnet4 = "10.8.0.0/24";
inline constexpr const char* kSubnet6 = "fd42:42:42::/64";
inline constexpr const char* kServerAddress4 = "10.8.0.1/24";
inline constexpr const char* kServerAddress6 = "fd42:42:42::1/64";
inline constexpr int kListenPort = 51820;
inline constexpr const char* kKeyPath = "/etc/wireguard/wg0.key";
inline constexpr const char* kConfigPath = "/etc/wireguard/wg0.conf";
inline constexpr const char* kDns = "1.1.1.1, 1.0.0.1, 2606:4700:4700::1111, 2606:4700:4700::1001";
inline constexpr int kKeepalive = 25;
inline constexpr const char* kExecutable = "/usr/local/bin/quorix";
inline constexpr const char* kIpv6Switch = "/proc/sys/net/ipv6/conf/all/disable_ipv6";

// Holds the pid of a process while it brings wg0 up (see `wireguard shape`).
inline constexpr const char* kStartingMarker = "/run/quorix/wg0-starting";

}  // namespace quorix::wireguard
