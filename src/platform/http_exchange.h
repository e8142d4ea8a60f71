// One HTTP(S) exchange through the system's client library: libcurl on POSIX, WinHTTP on
// Windows. util/http_client checks the request before it gets here.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brisel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double connect_timeout_s = 10.0;
  double read_timeout_s = 10.0;  // longest silence while waiting for data
  double total_timeout_s = 0;    // 0: none; otherwise the limit for the whole exchange
  std::size_t max_bytes = 0;     // 0: no limit; otherwise the body is cut at this size
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A transport failure: no connection, time-out, TLS failure. Its text is the client's.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  bool timed_out = false;
};

}  // namespace brisel

namespace brisel::platform {

// Sends `request` (headers already checked for line breaks) and returns the answer whatever
// its status. Throws HttpError when no answer arrives; a body cut at max_bytes is no error.
HttpResponse http_exchange(const HttpRequest& request);

}  // namespace brisel::platform
