// System error texts on Windows, shared by the Win32 transports.
#pragma once

#include <string>

namespace brisel::platform::windows {

// The system's message for a Win32 or Winsock error code in UTF-8, without the trailing line
// break; "{fallback} {code}" when the system has no text for it.
std::string error_text(unsigned long code, const char* fallback);

}  // namespace brisel::platform::windows
