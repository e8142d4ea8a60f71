// Process services on Windows; system programs run through CreateProcessW, never a shell.
#include "platform/process.h"

#include "platform/windows_api.h"

#include "platform/error_text_windows.h"

#include <fcntl.h>
#include <io.h>
#include <ext/stdio_sync_filebuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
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

namespace {

// The log file as UTF-8 for messages.
std::string display_name(const std::filesystem::path& file) {
  auto text = file.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

void redirect_stream(StdStream stream, const std::filesystem::path& file) {
  bool output = stream == StdStream::output;
  FILE* target = output ? stdout : stderr;
  int target_fd = output ? 1 : 2;
  // Appending at the end on every write, shared with the other stream and with readers.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::runtime_error("Logdatei " + display_name(file) +
                             " kann nicht geöffnet werden: " + windows::error_text(GetLastError(), "Fehler"));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
    throw std::runtime_error("Logdatei " + display_name(file) + " kann nicht geöffnet werden.");
  }
  std::fflush(target);
  bool moved = _dup2(fd, target_fd) == 0;
  _close(fd);
  if (!moved) throw std::runtime_error("Logdatei " + display_name(file) + " kann nicht geöffnet werden.");
  SetStdHandle(output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(target_fd)));

  // A program started without standard handles (the windowed start from Explorer) has C
  // streams without a descriptor, and the C runtime refuses to reopen those (freopen fails
  // under some runtimes). The C++ streams, which carry all our output, are therefore given
  // a stream of their own on the new descriptor; it lives as long as the process.
  // Unbuffered: each piece reaches the file at once (the runtime has no line buffering).
  FILE* own = _fdopen(_dup(target_fd), "a");
  if (!own) throw std::runtime_error("Logdatei " + display_name(file) + " kann nicht geöffnet werden.");
  std::setvbuf(own, nullptr, _IONBF, 0);
  auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(own);
  if (output) {
    std::cout.rdbuf(buffer);
  } else {
    std::cerr.rdbuf(buffer);
    std::clog.rdbuf(buffer);
  }
  // The C stream too, where it has a descriptor (then it writes to the new one).
  if (_fileno(target) >= 0) std::setvbuf(target, nullptr, _IONBF, 0);
}

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

// One argument quoted the way the C runtime splits a command line back into arguments.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Owns a handle; INVALID_HANDLE_VALUE and null count as none.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

Handle open_null(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
}

// Starts `application` with `command_line`; only the three given handles are inherited, so
// no socket of the server ends up in the child. No console window appears.
bool start(const std::wstring& application, std::wstring command_line, HANDLE input, HANDLE output, HANDLE error,
           PROCESS_INFORMATION& process) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  HANDLE inherited[3] = {input, output, error};
  bool started = false;
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                nullptr)) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input;
    info.StartupInfo.hStdOutput = output;
    info.StartupInfo.hStdError = error;
    info.lpAttributeList = attributes;
    started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo,
                             &process) != 0;
  }
  DeleteProcThreadAttributeList(attributes);
  return started;
}

// Drains `pipe` while `process` runs, until the pipe ends or `deadline` (GetTickCount64
// milliseconds) passes; false when the deadline came first.
bool read_until_end(HANDLE pipe, HANDLE process, ULONGLONG deadline, std::size_t max_output, std::string& out) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return true;  // the child closed its end
    if (available > 0) {
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return true;
      out.append(buffer, std::min<std::size_t>(got, max_output - std::min(max_output, out.size())));
      continue;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Sleeps until the child ends, 10 ms at most, then looks at the pipe again.
    WaitForSingleObject(process, static_cast<DWORD>(std::min<ULONGLONG>(10, deadline - now)));
  }
}

}  // namespace

std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                       double timeout_s, std::size_t max_output) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0.0, timeout_s) * 1000.0);
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::wstring application = std::wstring(folder, length) + L"\\" + widen(program) + L".exe";
  std::wstring command_line = quoted(widen(program));
  for (const std::string& argument : arguments) command_line += L" " + quoted(widen(argument));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return std::nullopt;
  Handle read_end(read_raw), write_end(write_raw);
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  Handle input = open_null(GENERIC_READ), error = open_null(GENERIC_WRITE);
  if (!input.h || !error.h) return std::nullopt;

  PROCESS_INFORMATION info{};
  if (!start(application, command_line, input.h, write_end.h, error.h, info)) return std::nullopt;
  Handle process(info.hProcess), thread(info.hThread);
  write_end.reset();  // the child holds the only write end now: its exit ends the pipe

  std::string out;
  bool in_time = read_until_end(read_end.h, process.h, deadline, max_output, out);
  ULONGLONG now = GetTickCount64();
  if (!in_time ||
      WaitForSingleObject(process.h, static_cast<DWORD>(now < deadline ? deadline - now : 0)) != WAIT_OBJECT_0) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 1000);
    return std::nullopt;
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process.h, &code) || code != 0) return std::nullopt;
  return out;
}

}  // namespace brisel::platform
