// Small socket services of the launcher, and what the network scan asks of the system: the
// interface list, the own host name and the command that prints the ARP table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisel::platform {

// True when a TCP socket can be bound to 127.0.0.1:`port`; the probe socket is closed at
// once in every case.
bool port_free(int port);

// Options of the server's listening socket: address reuse after a restart, but never two
// listeners on one port. `socket` is the native socket handle.
void set_listen_socket_options(std::intptr_t socket);

// A loopback TCP port that is free at the moment of the call (tests).
int free_loopback_port();

// One IPv4 address of a network interface, as the system's interface enumerator reports it.
struct InterfaceAddress {
  std::string name;     // the interface's system name: "eth0", "Ethernet"
  std::string address;  // dotted decimal
  std::string netmask;  // dotted decimal; empty when the system gives none
};

// The IPv4 addresses of every network interface (loopback and link-local included), in the
// system's order. Throws SystemError when the system refuses the enumeration.
std::vector<InterfaceAddress> list_ipv4_interfaces();

// The computer's own host name; none when the system cannot tell.
std::optional<std::string> host_name();

// The system command that prints the table of link-layer addresses of recently reached
// hosts, with a fixed argument list, and the form of its output.
enum class ArpTableFormat { ip_neigh, windows_arp };
struct ArpTableCommand {
  std::string program;  // for run_program (process.h)
  std::vector<std::string> arguments;
  ArpTableFormat format;
};
ArpTableCommand arp_table_command();

}  // namespace brisel::platform
