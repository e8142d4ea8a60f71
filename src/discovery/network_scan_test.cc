#include "discovery/network_scan.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/scan_peers.h"

namespace brisel::discovery {
namespace {

using testing::LoopbackPeers;
using testing::PeerKind;

// Five hosts on 127.0.0.0/24 (loopback only), placed so that text order and numeric order
// differ, with reverse lookups and the ARP table faked (a real lookup could leave the
// machine).
class NetworkScanTest : public ::testing::Test {
 protected:
  NetworkScanTest()
      : peers_({{1, PeerKind::silent},
                {200, PeerKind::web_server},
                {3, PeerKind::modbus_tcp},
                {100, PeerKind::modbus_exception},
                {20, PeerKind::rtu_gateway}}) {
    services_.env = [](const std::string&) { return std::optional<std::string>(); };
    services_.resolve_hostname = [this](const std::string& host) -> std::optional<std::string> {
      ++lookups_;
      if (host == "127.0.0.3") return "zaehler.local";
      return std::nullopt;
    };
    services_.read_arp_table = [] { return ArpTable{{"127.0.0.3", "B8:27:EB:12:34:56"}}; };
  }

  Json scan(Json request) {
    request["port"] = peers_.port();
    return scan_network(request, services_);
  }

  static std::vector<std::string> hosts(const Json& answer) {
    std::vector<std::string> seen;
    for (const Json& device : answer["devices"]) seen.push_back(device["host"]);
    return seen;
  }

  LoopbackPeers peers_;
  ScanServices services_;
  std::atomic<int> lookups_{0};
};

const std::vector<std::string> ALL_PEERS = {"127.0.0.1", "127.0.0.3", "127.0.0.20", "127.0.0.100", "127.0.0.200"};

TEST_F(NetworkScanTest, PortScanFindsEveryListenerInNumericOrder) {
  Json answer = scan({{"cidr", "127.0.0.0/24"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["cidr"], "127.0.0.0/24");
  EXPECT_EQ(answer["scanned"], 254);
  EXPECT_EQ(answer["verify_modbus"], false);
  EXPECT_EQ(answer["resolve_names"], false);
  EXPECT_TRUE(answer["modbus_confirmed"].is_null());
  EXPECT_TRUE(answer["duration_ms"].is_number_integer());
  EXPECT_EQ(hosts(answer), ALL_PEERS);
  for (const Json& device : answer["devices"]) {
    EXPECT_EQ(device["port"], peers_.port());
    EXPECT_GE(device["latency_ms"].get<double>(), 0.0);
    EXPECT_TRUE(device["modbus_verified"].is_null());
    EXPECT_FALSE(device.contains("modbus_transport"));
    EXPECT_TRUE(device["hostname"].is_null());
  }
  EXPECT_EQ(lookups_, 0);
  Json modbus = answer["devices"][1];
  EXPECT_EQ(modbus["mac"], "B8:27:EB:12:34:56");
  EXPECT_EQ(modbus["vendor"], "Raspberry Pi Foundation");
  EXPECT_TRUE(answer["devices"][0]["mac"].is_null());
  EXPECT_TRUE(answer["devices"][0]["vendor"].is_null());
}

TEST_F(NetworkScanTest, VerifyModbusTellsTheFramingOfEveryHost) {
  Json answer = scan(
      {{"cidr", "127.0.0.77/24"}, {"verify_modbus", 1}, {"resolve_names", "ja"}, {"timeout_ms", 30}, {"workers", 96}});
  EXPECT_EQ(answer["cidr"], "127.0.0.0/24");
  EXPECT_EQ(answer["verify_modbus"], true);
  EXPECT_EQ(answer["resolve_names"], true);
  ASSERT_EQ(hosts(answer), ALL_PEERS);
  struct Expected {
    bool verified;
    Json transport;
  };
  const Expected expected[] = {{false, nullptr}, {true, "tcp"}, {true, "rtu_tcp"}, {true, "tcp"}, {false, nullptr}};
  for (std::size_t i = 0; i < 5; ++i) {
    const Json& device = answer["devices"][i];
    EXPECT_EQ(device["modbus_verified"], expected[i].verified) << device["host"];
    EXPECT_EQ(device["modbus_transport"], expected[i].transport) << device["host"];
  }
  EXPECT_EQ(answer["modbus_confirmed"], 3);
  EXPECT_EQ(lookups_, 5);
  EXPECT_EQ(answer["devices"][1]["hostname"], "zaehler.local");
  EXPECT_TRUE(answer["devices"][0]["hostname"].is_null());
}

TEST_F(NetworkScanTest, SingleAddressProbesThatHostOnly) {
  Json answer = scan({{"cidr", " 127.0.0.20 "}, {"verify_modbus", true}});
  EXPECT_EQ(answer["cidr"], "127.0.0.20/32");
  EXPECT_EQ(answer["scanned"], 1);
  ASSERT_EQ(hosts(answer), std::vector<std::string>{"127.0.0.20"});
  EXPECT_EQ(answer["devices"][0]["modbus_transport"], "rtu_tcp");
  EXPECT_EQ(peers_.connections(3), 0);
  EXPECT_EQ(peers_.connections(1), 0);
  EXPECT_EQ(peers_.connections(20), 3);  // port probe, Modbus TCP framing, RTU framing
}

TEST_F(NetworkScanTest, NothingOpenGivesNoDevicesAndNoArpRead) {
  bool arp_read = false;
  services_.read_arp_table = [&] {
    arp_read = true;
    return ArpTable{};
  };
  Json answer = scan({{"cidr", "127.0.0.4/30"}, {"verify_modbus", true}});
  EXPECT_EQ(answer["scanned"], 2);
  EXPECT_EQ(answer["devices"], Json::array());
  EXPECT_EQ(answer["modbus_confirmed"], 0);
  EXPECT_FALSE(arp_read);
}

TEST(NetworkScanRefusalTest, InvalidRequestsAreRefusedBeforeAnyPacket) {
  struct Case {
    Json request;
    bool allow_public;
    const char* message;
  };
  const Case cases[] = {
      {{{"cidr", "192.168.1.0/23"}}, false, SCAN_TOO_LARGE},
      {{{"cidr", "10.0.0.0/8"}}, false, SCAN_TOO_LARGE},
      {{{"cidr", "8.8.8.0/24"}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "100.64.0.0/24"}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "192.168.0.0/15"}}, false, SCAN_PUBLIC_NETWORK},  // ends in two different ranges
      // Ranges with a public address inside or none a device can have; "workers": 0 would
      // stop an accepted one before its first packet.
      {{{"cidr", "192.0.0.0/24"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "192.0.0.8/30"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "192.0.0.9"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "0.0.0.0/24"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "0.0.0.0/8"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "240.0.0.0/24"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "240.0.0.0/4"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "255.255.255.255"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "0.0.0.0/0"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "192.0.0.0/29"}, {"workers", 0}}, false, "Parallelität muss zwischen 1 und 96 liegen."},
      {{{"cidr", "8.8.8.0/23"}}, true, SCAN_TOO_LARGE},  // the variable lifts the rule only
      {{{"cidr", "8.8.8.0/24"}, {"workers", 0}}, false, SCAN_PUBLIC_NETWORK},
      {{{"cidr", "fe80::1/64"}}, false, SCAN_IPV6_NETWORK},
      {{{"cidr", "::1"}}, false, SCAN_IPV6_NETWORK},
      {{{"cidr", "192.168.1.300/24"}}, false, SCAN_INVALID_NETWORK},
      {{{"cidr", "Büronetz"}}, false, SCAN_INVALID_NETWORK},
      {{{"cidr", nullptr}}, false, SCAN_INVALID_NETWORK},
      {Json::object(), false, SCAN_INVALID_NETWORK},
      {{{"cidr", "192.168.1.0/24"}, {"port", 0}}, false, "Port muss zwischen 1 und 65535 liegen."},
      {{{"cidr", "192.168.1.0/24"}, {"port", nullptr}}, false, "Port muss eine ganze Zahl sein."},
      {{{"cidr", "192.168.1.0/24"}, {"timeout_ms", 29}, {"workers", 0}},
       false,
       "Timeout muss zwischen 30 und 5000 liegen."},
      {{{"cidr", "192.168.1.0/24"}, {"workers", 0}}, false, "Parallelität muss zwischen 1 und 96 liegen."},
      {{{"cidr", "192.168.1.0/24"}, {"workers", 97}}, false, "Parallelität muss zwischen 1 und 96 liegen."},
  };
  for (const Case& c : cases) {
    ScanServices services;
    services.env = [&](const std::string& name) {
      return c.allow_public && name == "DVMODBUS_ALLOW_PUBLIC" ? std::optional<std::string>("1") : std::nullopt;
    };
    try {
      scan_network(c.request, services);
      ADD_FAILURE() << "accepted: " << c.request.dump();
    } catch (const BriselError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.request.dump();
      EXPECT_EQ(e.status_code(), 400);
    }
  }
  EXPECT_THROW(scan_network(Json::array({1}), {}), std::invalid_argument);
}

TEST(ListInterfacesTest, RecordsFromTheEnumeratorWithTheirNetworks) {
  InterfaceSources sources;
  sources.enumerate = [] {
    return std::vector<platform::InterfaceAddress>{{"eth0", "192.168.1.23", "255.255.255.0"},
                                                   {"lo", "127.0.0.1", "255.0.0.0"},
                                                   {"tun0", "10.8.0.6", ""},
                                                   {"odd", "10.0.0.1", "255.0.255.0"},
                                                   {"none", "", "255.0.0.0"}};
  };
  sources.own_address = [] { return std::optional<std::string>("192.168.5.5"); };
  Json expected = Json::parse(R"([
    {"name": "eth0", "address": "192.168.1.23", "netmask": "255.255.255.0", "cidr": "192.168.1.0/24"},
    {"name": "lo", "address": "127.0.0.1", "netmask": "255.0.0.0", "cidr": "127.0.0.0/8"},
    {"name": "tun0", "address": "10.8.0.6", "netmask": "", "cidr": "10.8.0.0/24"}])");
  EXPECT_EQ(list_interfaces(sources), expected);
}

TEST(ListInterfacesTest, FallsBackToTheOwnAddressThenToNothing) {
  InterfaceSources sources;
  sources.enumerate = []() -> std::vector<platform::InterfaceAddress> { throw std::runtime_error("denied"); };
  sources.own_address = [] { return std::optional<std::string>("192.168.5.5"); };
  EXPECT_EQ(
      list_interfaces(sources),
      Json::parse(R"([{"name": "Standard", "address": "192.168.5.5", "netmask": "", "cidr": "192.168.5.5/24"}])"));
  sources.own_address = [] { return std::optional<std::string>(); };
  EXPECT_EQ(list_interfaces(sources), Json::array());
}

TEST(ListInterfacesTest, ListsTheLoopbackInterfaceOfThisMachine) {
  bool loopback = false;
  for (const Json& record : list_interfaces())
    loopback = loopback || (record["address"] == "127.0.0.1" && record["cidr"] == "127.0.0.0/8");
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace brisel::discovery
