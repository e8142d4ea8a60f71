// The ARP table of the operating system, read from its command (`ip neigh`, `arp -a`) and
// parsed by portable code, and the vendor names of MAC address prefixes.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"

namespace brisel::discovery {

// IPv4 address text → MAC address as six upper-case hexadecimal pairs joined by ":".
using ArpTable = std::map<std::string, std::string>;

// Lines of `ip neigh`: split at blanks; a line of at least 5 fields with a field "lladdr"
// maps its first field to the field after "lladdr", upper-cased. Lines without a link-layer
// address (INCOMPLETE, FAILED) give nothing.
ArpTable parse_ip_neigh(std::string_view output);

// Lines of Windows' `arp -a`: optional leading blanks, an IPv4 address (four groups of 1 to
// 3 digits), blanks, a MAC of six hexadecimal pairs joined by "-", blanks and a word (the
// entry type). The MAC is upper-cased with ":" for "-".
ArpTable parse_windows_arp(std::string_view output);

// Runs a system program: `program`, fixed `arguments`, time limit in seconds; its output or
// none (platform::run_program).
using ProgramRunner =
    std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&, double)>;
std::optional<std::string> run_system_program(const std::string& program, const std::vector<std::string>& arguments,
                                              double timeout_s);

inline constexpr double ARP_COMMAND_TIMEOUT_S = 3.0;

// The system's ARP table from `command`, run with a limit of ARP_COMMAND_TIMEOUT_S. Sends no
// packets. Empty when the command cannot be run, fails or runs too long. Never throws.
ArpTable _read_arp_table(const platform::ArpTableCommand& command = platform::arp_table_command(),
                         const ProgramRunner& run = run_system_program);

// One row of the vendor table: the first three bytes of a MAC ("B8:27:EB") and a vendor.
struct OuiVendor {
  std::string_view prefix;
  std::string_view vendor;
};
extern const std::array<OuiVendor, 143> OUI_VENDORS;

// The vendor of `mac` ("b8-27-eb-12-34-56" or "B8:27:EB:12:34:56") from its first three
// bytes; none when the table has no such prefix.
std::optional<std::string> _vendor_for_mac(std::string_view mac);

}  // namespace brisel::discovery
