/*
 * Builds the two WireGuard configuration texts from stored devices: the server's wg0.conf with one
 * [Peer] block per enabled device, and one device's client file that points back at the server.
 * allowedIps supplies each server peer's tunnel routes. renderDeviceConfig reads the configured
 * endpoint and wraps an IPv6 literal in brackets, so the port after the last colon stays
 * unambiguous.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

std::vector<std::string> allowedIps(const Device& device, bool ipv6) {
  std::vector<std::string> out{device.address + "/32"};
  if (ipv6 && !device.address6.empty()) out.push_back(device.address6 + "/128");
  return out;
}

std::string renderServerConfig(const std::string& privateKey, const std::vector<Device>& devices,
                               bool ipv6) {
  // The trailing "|| true" keeps a failing shape run from failing the PostUp step itself.
  std::string out = fmt::format(
      "[Interface]\nAddress = {}{}\nListenPort = {}\nPrivateKey = {}\n"
      "PostUp = {} wireguard shape --output=json >/dev/null 2>&1 || true\n",
      kServerAddress4, ipv6 ? std::string(", ") + kServerAddress6 : "", kListenPort, privateKey,
      kExecutable);
  for (const Device& d : devices) {
    // A disabled device gets no [Peer] block, so wg0 carries no peer for it.
    if (!d.enabled) continue;
    out += fmt::format("\n# {}\n[Peer]\nPublicKey = {}\nPresharedKey = {}\nAllowedIPs = {}\n",
                       d.name, d.publicKey, d.presharedKey, fmt::join(allowedIps(d, ipv6), ", "));
  }
  return out;
}

std::string renderDeviceConfig(const std::string& serverPublicKey, const Device& device) {
  config::Config cfg = config::load();
  if (cfg.wgEndpoint.empty()) throw Error(Failure::NoEndpoint);
  std::string host = cfg.wgEndpoint;
  unsigned char buf[16];
  std::string bare = host.substr(0, host.find('%'));
  // "fe80::1%eth0" gives bare "fe80::1", which inet_ntop writes back in canonical form; the zone
  // is reattached and the whole is bracketed as "[fe80::1%eth0]". Host names and IPv4 addresses
  // fail this parse and pass through unchanged.
  if (inet_pton(AF_INET6, bare.c_str(), buf) == 1) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, buf, text, sizeof text);
    host = "[" + std::string(text) + host.substr(bare.size()) + "]";
  }
  std::string addresses = device.address + "/32";
  // Unlike allowedIps, the client Address lists the stored IPv6 whether or not the server runs
  // IPv6.
  if (!device.address6.empty()) addresses += ", " + device.address6 + "/128";
  return fmt::format(
      "[Interface]\nPrivateKey = {}\nAddress = {}\nDNS = {}\n\n"
      "[Peer]\nPublicKey = {}\nPresharedKey = {}\nEndpoint = {}:{}\n"
      "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = {}\n",
      device.privateKey, addresses, kDns, serverPublicKey, device.presharedKey, host, kListenPort,
      kKeepalive);
}

}  // namespace quorix::wireguard
