// Whether the HTTP caller of the request that this thread serves is still there: long
// device work (scans, polling, identification) stops between two requests to the device
// once the page or another client has hung up, instead of holding the device for nobody.
#pragma once

#include <functional>
#include <stdexcept>

namespace brisel {

// Thrown between two device requests when the caller has gone; the answer reaches no one.
struct CallerGone : std::runtime_error {
  CallerGone() : std::runtime_error("the caller has closed the connection") {}
};

// While alive, caller_gone() on the constructing thread asks `gone`. Not nested: the HTTP
// frame makes one per request.
class CallerWatch {
 public:
  explicit CallerWatch(std::function<bool()> gone);
  ~CallerWatch();
  CallerWatch(const CallerWatch&) = delete;
  CallerWatch& operator=(const CallerWatch&) = delete;

 private:
  std::function<bool()> gone_;
};

// True when this thread serves a request whose caller has closed the connection; false
// outside a request (tests, the program's own threads).
bool caller_gone();

// Throws CallerGone when caller_gone().
void throw_if_caller_gone();

}  // namespace brisel
