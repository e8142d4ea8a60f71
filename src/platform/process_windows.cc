// Process services on Windows.
#include "platform/process.h"

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>

namespace brisel::platform {

std::filesystem::path executable_dir() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
  if (n == 0) return std::filesystem::current_path();
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), UINT(status));
  ExitProcess(UINT(status));
}

bool stream_present(StdStream stream) {
  HANDLE h = GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void redirect_stream(StdStream stream, const std::filesystem::path& file) {
  FILE* target = stream == StdStream::output ? stdout : stderr;
  if (!_wfreopen(file.wstring().c_str(), L"a", target))
    throw std::runtime_error("Logdatei " + file.string() + " kann nicht geöffnet werden.");
  std::setvbuf(target, nullptr, _IOLBF, 1024);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(target)));
  SetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, h);
}

}  // namespace brisel::platform
