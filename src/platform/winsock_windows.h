// What the Winsock socket files share: error texts, failures as SystemError, waiting for a
// socket. Included by the *_socket_windows.cc files of platform/ only, after socket_shared.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_shared.h"

namespace brisel::platform::winsock {

// The system's text of Winsock error `code`.
std::string error_text(int code);
// Throws SystemError "{what}: {error text}".
[[noreturn]] void fail(const char* what, int code);
// Monotonic seconds.
double now_s();
inline SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
// Waits until `s` is ready for `events` or `timeout_s` has passed; false on time-out. Throws
// SystemError when WSAPoll fails.
bool wait_for(SOCKET s, SHORT events, double timeout_s);

}  // namespace brisel::platform::winsock
