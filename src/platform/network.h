// Small socket services of the launcher.
#pragma once

#include <cstdint>

namespace brisel::platform {

// True when a TCP socket can be bound to 127.0.0.1:`port`; the probe socket is closed at
// once in every case.
bool port_free(int port);

// Options of the server's listening socket: address reuse after a restart, but never two
// listeners on one port. `socket` is the native socket handle.
void set_listen_socket_options(std::intptr_t socket);

// A loopback TCP port that is free at the moment of the call (tests).
int free_loopback_port();

}  // namespace brisel::platform
