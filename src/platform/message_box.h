// Showing a start-up failure to the user.
#pragma once

#include <string>

namespace brisel::platform {

// Windows: a message box with `title`, `text`, the error icon and one OK button, waiting
// for the user. Elsewhere: `text` and a line break on standard error.
void show_error_box(const std::string& title, const std::string& text);

}  // namespace brisel::platform
