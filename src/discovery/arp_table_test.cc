#include "discovery/arp_table.h"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace brisel::discovery {
namespace {

TEST(ArpTableTest, IpNeighKeepsEntriesWithALinkLayerAddress) {
  const char* output =
      "192.168.1.1 dev eth0 lladdr b8:27:eb:12:34:56 REACHABLE\n"
      "192.168.1.7 dev eth0  INCOMPLETE\n"
      "192.168.1.9 dev eth0 FAILED\n"
      "10.0.0.5 dev wlan0 lladdr 00:30:de:aa:bb:cc STALE\n"
      "fe80::1 dev eth0 lladdr 94:e6:86:01:02:03 router STALE\n"
      "192.168.1.20 dev eth0 lladdr\n"
      "192.168.1.21 dev eth0 proxy lladdr\n"
      "\n"
      "192.168.1.22\tdev  eth1   lladdr   AA:BB:CC:DD:EE:FF   PERMANENT  ";
  ArpTable expected = {{"192.168.1.1", "B8:27:EB:12:34:56"},
                       {"10.0.0.5", "00:30:DE:AA:BB:CC"},
                       {"fe80::1", "94:E6:86:01:02:03"},  // harmless: lookups use IPv4 text
                       {"192.168.1.22", "AA:BB:CC:DD:EE:FF"}};
  EXPECT_EQ(parse_ip_neigh(output), expected);
}

TEST(ArpTableTest, WindowsArpTakesAddressMacAndType) {
  const char* output =
      "\r\nInterface: 192.168.1.10 --- 0xb\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           b8-27-eb-12-34-56     dynamic   \r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
      "Schnittstelle: 10.0.0.2 --- 0x4\r\n"
      "  Internetadresse       Physische Adresse     Typ\r\n"
      "  10.0.0.1              00-30-DE-aa-bb-cc     dynamisch\r\n"
      "  10.0.0.30             00-30-de-aa-bb        dynamisch\r\n"
      "  10.0.0.31             00:30:de:aa:bb:cc     dynamisch\r\n"
      "  10.0.0.32             00-30-de-aa-bb-cc\r\n"
      "  10.0.1234.33          00-30-de-aa-bb-cc     dynamisch\r\n"
      "\t10.0.0.34\t00-30-de-aa-bb-cc\tdynamisch trailing words\r\n";
  ArpTable expected = {{"192.168.1.1", "B8:27:EB:12:34:56"},
                       {"192.168.1.255", "FF:FF:FF:FF:FF:FF"},
                       {"10.0.0.1", "00:30:DE:AA:BB:CC"},
                       {"10.0.0.34", "00:30:DE:AA:BB:CC"}};
  EXPECT_EQ(parse_windows_arp(output), expected);
}

TEST(ArpTableTest, CommandRunsWithItsFixedArgumentsAndFailuresGiveAnEmptyTable) {
  platform::ArpTableCommand ip{"ip", {"neigh"}, platform::ArpTableFormat::ip_neigh};
  platform::ArpTableCommand arp{"arp", {"-a"}, platform::ArpTableFormat::windows_arp};
  std::vector<std::string> calls;
  auto answering = [&](const std::string& program, const std::vector<std::string>& arguments, double timeout_s) {
    calls.push_back(program + " " + arguments.at(0) + " " + std::to_string(timeout_s));
    return std::optional<std::string>(program == "ip" ? "10.0.0.1 dev eth0 lladdr b8:27:eb:00:00:01 STALE\n"
                                                      : "  10.0.0.1   b8-27-eb-00-00-01   dynamic\r\n");
  };
  ArpTable expected = {{"10.0.0.1", "B8:27:EB:00:00:01"}};
  EXPECT_EQ(_read_arp_table(ip, answering), expected);
  EXPECT_EQ(_read_arp_table(arp, answering), expected);
  EXPECT_EQ(calls, (std::vector<std::string>{"ip neigh 3.000000", "arp -a 3.000000"}));

  auto failing = [](const std::string&, const std::vector<std::string>&, double) -> std::optional<std::string> {
    return std::nullopt;
  };
  auto throwing = [](const std::string&, const std::vector<std::string>&, double) -> std::optional<std::string> {
    throw std::runtime_error("no process");
  };
  EXPECT_TRUE(_read_arp_table(ip, failing).empty());
  EXPECT_TRUE(_read_arp_table(ip, throwing).empty());
  EXPECT_TRUE(_read_arp_table({"no-such-program-here", {}, platform::ArpTableFormat::ip_neigh}).empty());
}

TEST(ArpTableTest, VendorFromTheFirstThreeBytes) {
  struct Case {
    const char* mac;
    std::optional<std::string> vendor;
  };
  for (const Case& c : {Case{"b8-27-eb-12-34-56", "Raspberry Pi Foundation"},
                        {"B8:27:EB:12:34:56", "Raspberry Pi Foundation"},
                        {"00:30:de:01:02:03", "WAGO"},
                        {"00:15:7E:01:02:03", "Weidmüller"},
                        {"F0:C1:CE", "GoodWe"},
                        {"94:e6:86:aa:bb:cc", "Espressif (ESP32/ESP8266)"},
                        {"12:34:56:78:9A:BC", std::nullopt},
                        {"B8:27", std::nullopt},
                        {"", std::nullopt}})
    EXPECT_EQ(_vendor_for_mac(c.mac), c.vendor) << c.mac;
}

TEST(ArpTableTest, VendorTableHasUniqueWellFormedPrefixes) {
  std::set<std::string_view> prefixes, vendors;
  for (const OuiVendor& row : OUI_VENDORS) {
    EXPECT_TRUE(prefixes.insert(row.prefix).second) << row.prefix;
    vendors.insert(row.vendor);
    ASSERT_EQ(row.prefix.size(), 8u) << row.prefix;
    for (std::size_t i = 0; i < 8; ++i) {
      char c = row.prefix[i];
      bool ok = i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      EXPECT_TRUE(ok) << row.prefix;
    }
  }
  EXPECT_EQ(prefixes.size(), 143u);
  EXPECT_EQ(vendors.size(), 40u);
}

}  // namespace
}  // namespace brisel::discovery
