#include "discovery/ipv4_network.h"

#include <gtest/gtest.h>

namespace brisel::discovery {
namespace {

TEST(Ipv4NetworkTest, ParsesNetworkTexts) {
  struct Case {
    const char* text;
    NetworkKind kind;
    const char* network;  // for ipv4
  };
  const Case cases[] = {
      {"192.168.1.77/24", NetworkKind::ipv4, "192.168.1.0/24"},  // host bits allowed
      {"192.168.1.5", NetworkKind::ipv4, "192.168.1.5/32"},
      {"10.0.0.0/255.255.0.0", NetworkKind::ipv4, "10.0.0.0/16"},
      {"10.1.2.3/0.0.0.255", NetworkKind::ipv4, "10.1.2.0/24"},  // host mask
      {"10.1.2.3/024", NetworkKind::ipv4, "10.1.2.0/24"},
      {"10.1.2.3/31", NetworkKind::ipv4, "10.1.2.2/31"},
      {"0.0.0.0/0", NetworkKind::ipv4, "0.0.0.0/0"},
      {"::1", NetworkKind::ipv6, ""},
      {"fe80::1/64", NetworkKind::ipv6, ""},
      {"2001:db8::/32", NetworkKind::ipv6, ""},
      {"::ffff:192.168.1.1", NetworkKind::ipv6, ""},
      {"1:2:3:4:5:6:7:8", NetworkKind::ipv6, ""},
      {"fe80::1%eth0/64", NetworkKind::ipv6, ""},
      {"", NetworkKind::invalid, ""},
      {"192.168.1", NetworkKind::invalid, ""},
      {"192.168.1.0/33", NetworkKind::invalid, ""},
      {"192.168.01.0/24", NetworkKind::invalid, ""},
      {"192.168.1.256", NetworkKind::invalid, ""},
      {"1.2.3.4/", NetworkKind::invalid, ""},
      {"1.2.3.4/24/8", NetworkKind::invalid, ""},
      {"1.2.3.4/255.0.255.0", NetworkKind::invalid, ""},
      {"1.2.3.4/+24", NetworkKind::invalid, ""},
      {"1.2.3.4.5", NetworkKind::invalid, ""},
      {"1.2.3.4 /24", NetworkKind::invalid, ""},
      {"Büro", NetworkKind::invalid, ""},
      {"::1/129", NetworkKind::invalid, ""},
      {":::", NetworkKind::invalid, ""},
      {"1::2::3", NetworkKind::invalid, ""},
      {"1:2:3:4:5:6:7", NetworkKind::invalid, ""},
      {"1:2:3:4:5:6:7::8", NetworkKind::invalid, ""},
      {"12345::1", NetworkKind::invalid, ""},
      {"fe80::1%", NetworkKind::invalid, ""},
  };
  for (const Case& c : cases) {
    ParsedNetwork parsed = parse_network(c.text);
    EXPECT_EQ(parsed.kind, c.kind) << c.text;
    if (c.kind == NetworkKind::ipv4) {
      EXPECT_EQ(parsed.ipv4.text(), c.network) << c.text;
    }
  }
}

TEST(Ipv4NetworkTest, HostListLeavesOutNetworkAndBroadcastExceptForTinyNetworks) {
  struct Case {
    const char* text;
    std::size_t hosts;
    const char* first;
    const char* last;
  };
  for (Case c : {Case{"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
                 {"10.0.0.4/30", 2, "10.0.0.5", "10.0.0.6"},
                 {"10.0.0.4/31", 2, "10.0.0.4", "10.0.0.5"},
                 {"10.0.0.4/32", 1, "10.0.0.4", "10.0.0.4"},
                 {"255.255.255.255", 1, "255.255.255.255", "255.255.255.255"}}) {
    std::vector<std::uint32_t> hosts = parse_network(c.text).ipv4.hosts();
    ASSERT_EQ(hosts.size(), c.hosts) << c.text;
    EXPECT_EQ(ipv4_text(hosts.front()), c.first) << c.text;
    EXPECT_EQ(ipv4_text(hosts.back()), c.last) << c.text;
  }
}

}  // namespace
}  // namespace brisel::discovery
