#include "core/base64.h"
#include "core/net/prefix.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

namespace {

// A key as `wg` prints it: 32 bytes in 44 characters of standard base64.
bool validKey(std::string_view key) {
  if (key.size() != 44) return false;
  std::optional<std::string> bytes = base64Decode(key);
  return bytes && bytes->size() == 32;
}

// The address in its one canonical text and inside `pool`.
bool inPool(std::string_view text, std::string_view pool) {
  std::optional<net::Prefix> address = net::parseAddress(text);
  std::optional<net::Prefix> block = net::parseRule(pool);
  return address && block && net::ruleString(*address) == text && net::contains(*block, *address);
}

}  // namespace

std::string tunnelAddressProblem(std::string_view address, std::string_view address6) {
  // The server's own address and the broadcast address are no device's.
  if (!inPool(address, kSubnet4) || address == "10.8.0.0" || address == "10.8.0.1" ||
      address == "10.8.0.255")
    return "address outside the tunnel subnet";
  if (!address6.empty() &&
      (!inPool(address6, kSubnet6) || address6 == "fd42:42:42::" || address6 == "fd42:42:42::1"))
    return "IPv6 address outside the tunnel prefix";
  return "";
}

std::string deviceProblem(const Device& device) {
  if (!validName(device.name)) return "invalid name";
  if (!validKey(device.publicKey)) return "invalid public key";
  if (!validKey(device.presharedKey)) return "invalid preshared key";
  return tunnelAddressProblem(device.address, device.address6);
}

std::vector<Device> renderable(std::vector<Device> devices, std::vector<skipped::Row>* left) {
  std::vector<Device> out;
  out.reserve(devices.size());
  for (Device& d : devices) {
    // A disabled device is not written, so nothing of it can reach the file.
    std::string why = d.enabled ? deviceProblem(d) : "";
    if (why.empty())
      out.push_back(std::move(d));
    else if (left)
      left->push_back({"devices", d.id, why});
  }
  return out;
}

}  // namespace quorix::wireguard
