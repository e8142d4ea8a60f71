// Waiting on a POSIX file descriptor with a deadline, shared by the TCP and serial transports.
#pragma once

namespace brisel::platform::posix {

// Seconds on the monotonic clock.
double now_s();

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `timeout_s` has passed; false
// on time-out. POLLHUP and POLLERR count as ready: the following read or write reports them.
// Throws SystemError when poll() itself fails.
bool wait_for(int fd, short events, double timeout_s);

}  // namespace brisel::platform::posix
