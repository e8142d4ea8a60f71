// What the socket and serial-port wrappers share: the outcome of a bounded read and the
// error raised for a failed system call.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace brisel::platform {

// A failed system call, with the system's own description, translated once in the
// platform file that made the call.
class SystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Outcome of a read that waits at most a given time.
struct ReadResult {
  enum Status { data, timeout, closed };
  Status status = timeout;
  std::size_t size = 0;  // bytes read when `status` is data
};

}  // namespace brisel::platform
