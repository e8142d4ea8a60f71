/*
 * Turns a relative time limit into a fixed end on the monotonic clock and polls until that end, so
 * early wake-ups and signals don't lengthen the wait.
 */
#include "platform/fd_wait_posix.h"

#include <poll.h>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <chrono>
#include <string>

#include "platform/byte_stream.h"

namespace brisel::platform::posix {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool wait_for(int fd, short events, double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    double left = deadline - now_s();
    // Rounded up: 0.4 ms left gives 1, where 0 would end the wait early.
    int ms = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) {
      if (ms == 0) return false;
      continue;  // poll may wake a little early
    }
    if (errno != EINTR) throw SystemError(std::string("poll: ") + std::strerror(errno));
  }
}

}  // namespace brisel::platform::posix
