// The Winsock helpers both socket files use.
// Winsock's headers before any other.
#include "platform/socket_shared.h"

#include "platform/winsock_windows.h"

#include <chrono>
#include <cmath>

#include "platform/byte_stream.h"
#include "platform/error_text_windows.h"

namespace brisel::platform::winsock {

std::string error_text(int code) { return windows::error_text(static_cast<unsigned long>(code), "Winsock-Fehler"); }

void fail(const char* what, int code) { throw SystemError(std::string(what) + ": " + error_text(code)); }

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool wait_for(SOCKET s, SHORT events, double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    double left = deadline - now_s();
    // Rounded up: 0.4 ms left waits 1 ms, where cutting to 0 would give up early. A limit of 0 or
    // less still polls once.
    int ms = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
    WSAPOLLFD p{s, events, 0};
    int n = WSAPoll(&p, 1, ms);
    // Errors and hang-ups count as ready too; the caller's next socket call reports them.
    if (n > 0) return true;
    if (n == 0) {
      // WSAPoll may wake slightly early, so only an empty poll made with no time left is a
      // time-out.
      if (ms == 0) return false;
      continue;
    }
    fail("WSAPoll", WSAGetLastError());
  }
}

}  // namespace brisel::platform::winsock
