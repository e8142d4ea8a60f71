// HTTP(S) exchange through WinHTTP, with the system's certificate store and its configured
// WinHTTP proxy.
#include "platform/http_exchange.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/error_text_windows.h"

namespace brisel::platform {
namespace {

// A WinHTTP handle; close() may come from another thread while a call on it blocks.
class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HINTERNET get() const { return handle_.load(); }
  explicit operator bool() const { return get() != nullptr; }
  void close() {
    // The exchange hands the handle to one caller only, so the deadline thread and the destructor
    // can't both close it.
    if (HINTERNET handle = handle_.exchange(nullptr)) WinHttpCloseHandle(handle);
  }

 private:
  std::atomic<HINTERNET> handle_;
};

// The limit for the whole exchange: when it passes, the request handle is closed, which
// makes the WinHTTP call blocking on it return with an error.
class Deadline {
 public:
  // Without a positive limit no thread starts and passed() stays false. Otherwise the thread keeps
  // a reference to `call`, which must outlive this object.
  Deadline(Handle& call, double seconds) {
    if (seconds <= 0) return;
    watcher_ = std::thread([this, &call, seconds] {
      std::unique_lock lock(mutex_);
      // Returns true as soon as the destructor sets `ended_`, and ignores spurious wake-ups. On
      // false the limit has passed, and `passed_` is set before the close so that the thread whose
      // call then fails already finds it true.
      if (ended_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ended_; })) return;
      passed_ = true;
      call.close();
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    // Waiting for the thread guarantees that it no longer touches the handle object; the
    // notification before it spares a finished exchange the rest of the limit.
    if (watcher_.joinable()) watcher_.join();
  }
  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool passed_ = false;
  std::thread watcher_;
};

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted in `n`.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

[[noreturn]] void fail(const char* what) {
  // Read before anything else, because building the message may call system functions that change
  // the last error.
  DWORD code = GetLastError();
  HttpError error(std::string(what) + ": " + windows::error_text(code, "WinHTTP-Fehler"));
  error.timed_out = code == ERROR_WINHTTP_TIMEOUT;
  throw error;
}

// Rounded up and kept within 1 and the largest int: WinHTTP takes 0 as no time-out at all, so
// 0.0002 s becomes 1 ms.
int to_ms(double seconds) { return static_cast<int>(std::clamp(std::ceil(seconds * 1000), 1.0, 2147483647.0)); }

}  // namespace

HttpResponse http_exchange(const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into `url` instead of a copy. `url` must
  // therefore stay unchanged until host and path are copied below.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("Ungültige Adresse");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    // fail() takes its code from the last error, which the successful parse did not set.
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    fail("Ungültige Adresse");
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes separately: "/a?x=1" is split into "/a" and "?x=1", and the request needs both
  // together.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle session(WinHttpOpen(L"Zelta Modbus Brisel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHTTP nicht verfügbar");
  int connect_ms = to_ms(request.connect_timeout_s);
  int read_ms = to_ms(request.read_timeout_s);
  // The order is resolve, connect, send, receive; name lookup and connecting each get the connect
  // limit.
  if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, read_ms, read_ms)) fail("WinHTTP-Zeitlimits");
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail("Verbindung fehlgeschlagen");
  std::wstring method = widen(request.method);
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Handle call(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!call) fail("Anfrage fehlgeschlagen");
  // Declared after `call`, so it is destroyed first and its thread has ended before the handle
  // object goes away.
  Deadline deadline(call, request.total_timeout_s);
  // A call that failed because the deadline closed its handle reports a time-out.
  auto failed = [&deadline](const char* what) {
    if (deadline.passed()) SetLastError(ERROR_WINHTTP_TIMEOUT);
    fail(what);
  };
  // No redirects: like the POSIX client, the answer is what the addressed server said.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(call.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");
  // The length -1 tells WinHTTP to find the end of the headers by their terminator. The whole body
  // goes out with this call, so its size also serves as the total length.
  if (!WinHttpSendRequest(call.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<char*>(request.body.data()),
                          static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0))
    failed("Anfrage fehlgeschlagen");
  if (!WinHttpReceiveResponse(call.get(), nullptr)) failed("Keine Antwort");

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof(status);
  // The number flag delivers the status as a DWORD rather than as text.
  if (!WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    failed("Keine Antwort");
  response.status = static_cast<long>(status);

  char buffer[16384];
  for (;;) {
    if (request.total_timeout_s > 0) {
      // Measured from the start of the function, so time spent connecting and sending counts too.
      // With a total of 5 s, 4.2 s used and a read limit of 2 s, the next read waits 800 ms at
      // most.
      double left = request.total_timeout_s - std::chrono::duration<double>(Clock::now() - started).count();
      if (left <= 0) {
        SetLastError(ERROR_WINHTTP_TIMEOUT);
        fail("Zeitüberschreitung");
      }
      DWORD wait = static_cast<DWORD>(std::min(read_ms, to_ms(left)));
      WinHttpSetOption(call.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
    }
    // Asks for no more than the limit still allows: with max_bytes 20000 and 16384 stored, 3616.
    // The loop ends once the limit is reached, so `want` is never 0 and `got == 0` means the end
    // of the body.
    DWORD want = sizeof(buffer);
    if (request.max_bytes)
      want = static_cast<DWORD>(std::min<std::size_t>(want, request.max_bytes - response.body.size()));
    DWORD got = 0;
    if (!WinHttpReadData(call.get(), buffer, want, &got)) failed("Antwort abgebrochen");
    if (got == 0) break;
    response.body.append(buffer, got);
    if (request.max_bytes && response.body.size() >= request.max_bytes) break;  // cut, kept
  }
  return response;
}

}  // namespace brisel::platform
