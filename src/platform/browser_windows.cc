// Browser opening on Windows through the shell's URL association.
#include "platform/browser.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <shellapi.h>
// clang-format on

namespace brisel::platform {

bool open_url(const std::string& url) {
  std::wstring wide(url.begin(), url.end());  // the page address is ASCII
  auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace brisel::platform
