// Outgoing HTTP(S) through the system's client (libcurl, WinHTTP), with a connect limit, a
// per-read limit, a limit for the whole exchange and a cap on the body size.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_exchange.h"

namespace brisel {

using HttpSend = std::function<HttpResponse(const HttpRequest&)>;

// Sends `request` and returns the answer whatever its status. Throws HttpError when no
// answer arrives, std::invalid_argument for a header holding a line break or NUL (it would
// smuggle in further headers). Safe from any thread.
HttpResponse http_send(const HttpRequest& request);

}  // namespace brisel
