// One HTTP(S) exchange through the system's client library: libcurl on POSIX, WinHTTP on
// Windows. util/http_client checks the request before it gets here.
#pragma once

#include "util/http_client.h"

namespace brisel::platform {

// Sends `request` (headers already checked for line breaks) and returns the answer whatever
// its status. Throws HttpError when no answer arrives; a body cut at max_bytes is no error.
HttpResponse http_exchange(const HttpRequest& request);

}  // namespace brisel::platform
