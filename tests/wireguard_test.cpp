// The interface model's pure parts: names, endpoints, configuration texts,
// the live dump.
#include <gtest/gtest.h>

#include <cstdlib>

#include "wireguard/wireguard.h"

namespace quorix::wireguard {
namespace {

// Names up to 50 characters pass and 51 fail. Letters of either case, digits, underscore and
// hyphen are allowed. Empty names, dots, spaces, non-ASCII bytes and newlines are rejected.
TEST(Names, Rule) {
  EXPECT_TRUE(validName(std::string(50, 'a')));
  EXPECT_TRUE(validName("Phone_2-b"));
  for (std::string bad :
       {std::string(51, 'a'), std::string(), std::string("a.b"), std::string("a b"),
        std::string("\xc3\xa9t\xc3\xa9"), std::string("a\nb")})
    EXPECT_FALSE(validName(bad)) << bad;
}

// Bare IPv4 and IPv6 addresses pass. An IPv6 address may carry a zone of 1 to 15 characters from
// letters, digits, dot, underscore and hyphen, and an IPv4 address may not carry one at all.
// Hostnames need non-empty labels of at most 63 characters that neither start nor end with a
// hyphen. Brackets, ports, schemes, spaces, '#' and newlines are refused, since they could break
// the configuration text the endpoint is written into.
TEST(Endpoint, Rule) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"203.0.113.7", true},
      {"2001:db8::1", true},
      {"fe80::1%eth0", true},
      {"fe80::1%enp0s31f6.100", true},
      {"fe80::1%wg_0-a", true},
      {"fe80::1%" + std::string(15, 'a'), true},
      {"fe80::1%" + std::string(16, 'a'), false},
      {"fe80::1%", false},
      {"fe80::1%a b#[Peer] = x", false},
      {"fe80::1%a#b", false},
      {"fe80::1%a\nb", false},
      {"fe80::1%a/b", false},
      {"fe80::1%%a", false},
      {"203.0.113.7%eth0", false},
      {"vpn.example.net", true},
      {"localhost", true},
      {"a-b.c", true},
      {"[2001:db8::1]", false},
      {"host:51820", false},
      {"-bad.example", false},
      {"bad-.example", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"", false},
      {"https://x", false},
      {"a b", false},
      {std::string(64, 'a'), false},
      {std::string(63, 'a'), true},
  };
  // Each failing case prints its input, so the offending string is visible in the test log.
  for (const auto& c : cases) EXPECT_EQ(validEndpoint(c.s), c.ok) << c.s;
  std::string label(63, 'a');
  // The length works out as three 63-character labels, three dots and 61 characters: 189 + 3 + 61
  // = 253. That length is accepted, and one more character is refused.
  std::string host253 = label + "." + label + "." + label + "." + std::string(61, 'a');
  ASSERT_EQ(host253.size(), 253u);
  EXPECT_TRUE(validEndpoint(host253));
  EXPECT_FALSE(validEndpoint(host253 + "a"));
}

// The last IPv4 number's decimal digits are copied as the final IPv6 group, not converted: 12
// becomes ::12 and 254 becomes ::254.
TEST(Address6, FollowsTheLastNumber) {
  EXPECT_EQ(address6For("10.8.0.12"), "fd42:42:42::12");
  EXPECT_EQ(address6For("10.8.0.254"), "fd42:42:42::254");
}

// Each key is derived from the device name, so expected texts can be written by hand and every
// rendered line shows which device it came from.
Device device(std::string name, std::string a4, std::string a6, bool enabled) {
  Device d;
  d.name = name, d.address = a4, d.address6 = a6, d.enabled = enabled;
  d.publicKey = "PUB-" + name, d.presharedKey = "PSK-" + name, d.privateKey = "PRIV-" + name;
  return d;
}

// deviceProblem returns an empty string for a device that may be written, and otherwise the reason
// it may not be.
TEST(StoredDevice, OnlyWhatTheCommandsMakeReachesWg0) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  // This lambda shadows the file-level helper. It takes the public key as an argument and always
  // builds an enabled device with a valid preshared key.
  auto device = [&](std::string name, std::string address, std::string address6,
                    std::string publicKey) {
    Device d;
    d.name = std::move(name), d.address = std::move(address), d.address6 = std::move(address6);
    d.publicKey = std::move(publicKey), d.presharedKey = key, d.enabled = true;
    return d;
  };
  const std::string outside = "address outside the tunnel subnet";
  const std::string outside6 = "IPv6 address outside the tunnel prefix";
  struct Case {
    Device d;
    std::string why;
  } cases[] = {
      {device("laptop", "10.8.0.2", "fd42:42:42::2", key), ""},
      {device("laptop", "10.8.0.254", "", key), ""},
      {device("a\nAllowedIPs = 0.0.0.0/0", "10.8.0.2", "", key), "invalid name"},
      {device("laptop", "10.8.0.2", "", key.substr(0, 43) + "\n"), "invalid public key"},
      {device("laptop", "10.8.0.2", "", "AAAA"), "invalid public key"},
      {device("laptop", "10.8.0.2", "", std::string(44, '=')), "invalid public key"},
      {device("laptop", "10.8.0.1", "", key), outside},
      {device("laptop", "10.8.0.255", "", key), outside},
      {device("laptop", "10.8.0.0", "", key), outside},
      {device("laptop", "10.9.0.2", "", key), outside},
      {device("laptop", "10.8.0.02", "", key), outside},
      {device("laptop", "10.8.0.2/32", "", key), outside},
      {device("laptop", "10.8.0.2\n", "", key), outside},
      {device("laptop", "10.8.0.2", "fd42:42:43::2", key), outside6},
      {device("laptop", "10.8.0.2", "fd42:42:42::1", key), outside6},
      {device("laptop", "10.8.0.2", "FD42:42:42::2", key), outside6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(deviceProblem(c.d), c.why) << c.d.name << " " << c.d.address << " " << c.d.address6;

  // A disabled device is not written, so it is never left out.
  Device off = cases[2].d;
  off.enabled = false;
  std::vector<skipped::Row> left;
  // The kept list holds the valid device and the disabled one. Only the enabled device with the
  // bad name lands in left, with its reason.
  std::vector<Device> kept = renderable({cases[0].d, cases[2].d, off}, &left);
  EXPECT_EQ(kept.size(), 2u);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].reason, "invalid name");
}

// Peers appear in input order, each headed by a comment with its name, and the disabled device is
// omitted. With IPv6 on, the interface gains fd42:42:42::1/64 and each device that has an IPv6
// address gets a /128 beside its /32. The "old" device, with an empty IPv6 address, keeps only
// IPv4.
TEST(ServerConfig, EnabledPeersOnly) {
  std::vector<Device> ds = {device("laptop", "10.8.0.2", "fd42:42:42::2", true),
                            device("off", "10.8.0.3", "fd42:42:42::3", false),
                            device("old", "10.8.0.4", "", true)};
  const std::string head =
      "[Interface]\n"
      "Address = 10.8.0.1/24{}\n"
      "ListenPort = 51820\n"
      "PrivateKey = SERVERKEY\n"
      "PostUp = /usr/local/bin/quorix wireguard shape --output=json >/dev/null 2>&1 || true\n";
  std::string peers6 =
      "\n# laptop\n[Peer]\nPublicKey = PUB-laptop\nPresharedKey = PSK-laptop\n"
      "AllowedIPs = 10.8.0.2/32, fd42:42:42::2/128\n"
      "\n# old\n[Peer]\nPublicKey = PUB-old\nPresharedKey = PSK-old\nAllowedIPs = 10.8.0.4/32\n";
  std::string peers4 =
      "\n# laptop\n[Peer]\nPublicKey = PUB-laptop\nPresharedKey = PSK-laptop\n"
      "AllowedIPs = 10.8.0.2/32\n"
      "\n# old\n[Peer]\nPublicKey = PUB-old\nPresharedKey = PSK-old\nAllowedIPs = 10.8.0.4/32\n";
  // Fills the {} slot in head with the interface's IPv6 address, or with nothing when IPv6 is off.
  auto with = [&](const std::string& extra) {
    std::string h = head;
    h.replace(h.find("{}"), 2, extra);
    return h;
  };
  EXPECT_EQ(renderServerConfig("SERVERKEY", ds, true), with(", fd42:42:42::1/64") + peers6);
  EXPECT_EQ(renderServerConfig("SERVERKEY", ds, false), with("") + peers4);
}

// The endpoint comes from the environment. Hostnames and IPv4 addresses get :51820 appended. IPv6
// is rewritten in compressed lowercase and bracketed, so "2001:DB8:0:0::1" becomes
// "[2001:db8::1]:51820". A disabled device still renders.
TEST(DeviceConfig, EndpointForms) {
  Device d = device("laptop", "10.8.0.2", "fd42:42:42::2", false);
  struct Case {
    std::string endpoint;
    std::string line;
  } cases[] = {
      {"vpn.example.net", "Endpoint = vpn.example.net:51820\n"},
      {"203.0.113.7", "Endpoint = 203.0.113.7:51820\n"},
      {"2001:DB8:0:0::1", "Endpoint = [2001:db8::1]:51820\n"},
  };
  for (const auto& c : cases) {
    // The overwrite flag 1 lets each case replace the previous value. The variable stays set for
    // later tests in the same process.
    setenv("QUORIX_WG_ENDPOINT", c.endpoint.c_str(), 1);
    EXPECT_EQ(renderDeviceConfig("SERVERPUB", d),
              "[Interface]\n"
              "PrivateKey = PRIV-laptop\n"
              "Address = 10.8.0.2/32, fd42:42:42::2/128\n"
              "DNS = 1.1.1.1, 1.0.0.1, 2606:4700:4700::1111, 2606:4700:4700::1001\n"
              "\n"
              "[Peer]\n"
              "PublicKey = SERVERPUB\n"
              "PresharedKey = PSK-laptop\n" +
                  c.line +
                  "AllowedIPs = 0.0.0.0/0, ::/0\n"
                  "PersistentKeepalive = 25\n");
  }
  // An empty value counts as missing. The error is an Error with Failure::NoEndpoint, and its
  // message names the quorix.conf setting rather than the environment variable.
  setenv("QUORIX_WG_ENDPOINT", "", 1);
  try {
    renderDeviceConfig("SERVERPUB", d);
    FAIL() << "no endpoint must fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::NoEndpoint);
    EXPECT_STREQ(e.what(), "WG_ENDPOINT is not set in quorix.conf");
  }
}

TEST(Dump, Peers) {
  // A lone interface line marks the interface as up with no peers.
  LiveStatus none = parseDump("PRIV\tPUB\t51820\toff\n");
  EXPECT_TRUE(none.up);
  EXPECT_TRUE(none.peers.empty());
  // Peers are keyed by public key, and the endpoint keeps only the host. Brackets and port are
  // dropped, and "(none)" becomes empty. A non-numeric handshake reads as 0, and the largest
  // 64-bit unsigned count is kept intact.
  LiveStatus live = parseDump(
      "PRIV\tPUB\t51820\toff\n"
      "K1\tPSK\t10.99.0.2:40000\t10.8.0.2/32\t1700000000\t100\t200\t25\n"
      "K2\tPSK\t(none)\t10.8.0.3/32\t0\t0\t0\toff\n"
      "K3\tPSK\t[fd00::2]:51820\t10.8.0.4/32\tx\t18446744073709551615\t7\toff\n"
      "short\tline\n");
  // Three peers, because the two-field line is skipped.
  ASSERT_EQ(live.peers.size(), 3u);
  EXPECT_EQ(live.peers["K1"].endpoint, "10.99.0.2");
  EXPECT_EQ(live.peers["K1"].latestHandshake, 1700000000);
  EXPECT_EQ(live.peers["K1"].rxBytes, 100u);
  EXPECT_EQ(live.peers["K1"].txBytes, 200u);
  EXPECT_EQ(live.peers["K2"].endpoint, "");
  EXPECT_EQ(live.peers["K3"].endpoint, "fd00::2");
  EXPECT_EQ(live.peers["K3"].latestHandshake, 0);
  EXPECT_EQ(live.peers["K3"].rxBytes, 18446744073709551615u);
}

// The collection's judgement of wg0 against the enabled devices, from the
// dump as wg prints it.
TEST(Dump, DriftFromTheEnabledDevices) {
  // The IPv6 address is derived with address6For, so the expected /128 always follows the IPv4
  // address.
  auto device = [](std::string key, std::string address, bool enabled = true) {
    Device d;
    d.publicKey = std::move(key);
    d.address = std::move(address);
    d.address6 = address6For(d.address);
    d.enabled = enabled;
    return d;
  };
  const std::vector<Device> devices = {device("K1", "10.8.0.2"), device("K2", "10.8.0.3"),
                                       device("K3", "10.8.0.4", false)};
  const std::string head = "PRIV\tPUB\t51820\toff\n";
  // Only the key and the allowed list vary. The endpoint is "(none)" and the counters are zero.
  auto line = [](std::string key, std::string allowed) {
    return key + "\tPSK\t(none)\t" + allowed + "\t0\t0\t0\toff\n";
  };
  const std::string k1 = line("K1", "10.8.0.2/32,fd42:42:42::2/128");
  // K2 lists IPv6 first, showing that the order of allowed addresses does not matter.
  const std::string k2 = line("K2", "fd42:42:42::3/128,10.8.0.3/32");
  struct Case {
    const char* name;
    std::string dump;
    bool ipv6;
    // missing counts enabled devices with no peer on wg0. extra counts peers matching no enabled
    // device, so the disabled K3 counts. changed counts peers whose allowed set differs from the
    // device's.
    PeerDrift want;
  } cases[] = {
      {"same, any order of addresses", head + k1 + k2, true, {}},
      {"same without IPv6",
       head + line("K1", "10.8.0.2/32") + line("K2", "10.8.0.3/32"),
       false,
       {}},
      {"missing peer", head + k1, true, {.missing = 1}},
      {"extra peer (a disabled device)",
       head + k1 + k2 + line("K3", "10.8.0.4/32"),
       true,
       {.extra = 1}},
      {"changed allowed addresses",
       head + k1 + line("K2", "10.8.0.9/32,fd42:42:42::3/128"),
       true,
       {.changed = 1}},
      {"IPv6 address gone", head + k1 + line("K2", "10.8.0.3/32"), true, {.changed = 1}},
      {"no addresses", head + k1 + line("K2", "(none)"), true, {.changed = 1}},
      {"key changed",
       head + k1 + line("K9", "10.8.0.3/32,fd42:42:42::3/128"),
       true,
       {.missing = 1, .extra = 1}},
  };
  for (const Case& c : cases) {
    // The ipv6 flag decides whether each device's /128 belongs to the expected allowed set.
    PeerDrift got = peerDrift(devices, c.ipv6, parseDump(c.dump).peers);
    EXPECT_EQ(got.missing, c.want.missing) << c.name;
    EXPECT_EQ(got.extra, c.want.extra) << c.name;
    EXPECT_EQ(got.changed, c.want.changed) << c.name;
    EXPECT_EQ(got.any(), c.want.any()) << c.name;
  }
}

// A key inside an error message is replaced by "(key hidden)", and text without a key passes
// through unchanged.
TEST(Keys, NeverInMessages) {
  std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  EXPECT_EQ(hideKeys("Key is not the correct length or format: `" + key + "'"),
            "Key is not the correct length or format: `(key hidden)'");
  EXPECT_EQ(hideKeys("no key here"), "no key here");
}

}  // namespace
}  // namespace quorix::wireguard
