// Opening the system's default browser.
#pragma once

#include <string>

namespace brisel::platform {

// Opens `url` in the default browser, asking for a new window. Runs the opener with a
// fixed argument list, never through a shell. Returns false when no opener could be
// started; the caller goes on either way.
bool open_url(const std::string& url);

}  // namespace brisel::platform
