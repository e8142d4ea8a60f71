// Start-up failures on Windows: the system message box.
#include "platform/message_box.h"

#include "platform/windows_api.h"

namespace brisel::platform {
namespace {

std::wstring widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

void show_error_box(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), 0x10 /* MB_ICONERROR|MB_OK */);
}

}  // namespace brisel::platform
