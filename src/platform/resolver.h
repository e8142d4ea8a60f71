// IPv4 name resolution through the system resolver, in both directions.
#pragma once

#include <optional>
#include <string>

namespace brisel::platform {

// The first IPv4 address of `host` in dotted-decimal form; an IPv4 address in dotted-decimal
// form stands for itself. None when `host` has no IPv4 address or the lookup fails. Blocks
// for as long as the system resolver takes. Safe from any thread.
std::optional<std::string> resolve_ipv4(const std::string& host);

// The primary host name of the IPv4 address text `address` from the system's
// address-to-name lookup; none when the lookup finds no name or fails. Blocks for as long
// as the system resolver takes. Safe from any thread.
std::optional<std::string> reverse_lookup_ipv4(const std::string& address);

}  // namespace brisel::platform
