/*
 * Turns a Windows error code into UTF-8 text, or into the fallback followed by the number when the
 * system has no message for it.
 */
#include "platform/windows_api.h"

#include "platform/error_text_windows.h"

namespace brisel::platform::windows {

std::string error_text(unsigned long code, const char* fallback) {
  wchar_t* buf = nullptr;
  // Windows allocates the buffer and stores its address in `buf`, hence the cast and the LocalFree
  // below.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    // The first call only measures; passing n keeps the terminating null out of the size.
    int size = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), size, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buf) LocalFree(buf);
  return text.empty() ? std::string(fallback) + " " + std::to_string(code) : text;
}

}  // namespace brisel::platform::windows
