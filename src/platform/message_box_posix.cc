// Start-up failures on POSIX go to standard error.
#include "platform/message_box.h"

#include <cstdio>

namespace brisel::platform {

void show_error_box(const std::string&, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace brisel::platform
