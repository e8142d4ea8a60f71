// Outgoing HTTP(S) through the system's client (libcurl, WinHTTP), with a connect limit, a
// per-read limit and a cap on the body size.
#pragma once

#include <cstddef>
#include <functional>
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

using HttpSend = std::function<HttpResponse(const HttpRequest&)>;

// Sends `request` and returns the answer whatever its status. Throws HttpError when no
// answer arrives, std::invalid_argument for a header holding a line break or NUL (it would
// smuggle in further headers). Safe from any thread.
HttpResponse http_send(const HttpRequest& request);

}  // namespace brisel
