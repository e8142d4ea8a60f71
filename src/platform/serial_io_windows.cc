// Serial ports through the Win32 communications API. Pseudo-terminals do not exist here.
#include "platform/windows_api.h"

#include "platform/error_text_windows.h"
#include "platform/serial_io.h"

#include <chrono>
#include <cmath>

namespace brisel::platform {

namespace {

std::string error_text(DWORD code) { return windows::error_text(code, "Systemfehler"); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Errors by which Windows reports a port whose adapter has been unplugged.
bool port_gone(DWORD code) {
  // On a port already open, ERROR_ACCESS_DENIED counts as an unplugged adapter; open() takes the
  // same code as busy.
  return code == ERROR_BAD_COMMAND || code == ERROR_ACCESS_DENIED || code == ERROR_OPERATION_ABORTED ||
         code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_GEN_FAILURE || code == ERROR_FILE_NOT_FOUND;
}

// Rounds up so that a short wait does not turn into 0, which means no waiting at all: 0.0004 s
// becomes 1 ms. The cap stays one below MAXDWORD, a value with a special meaning in COMMTIMEOUTS.
DWORD to_ms(double seconds) {
  if (seconds <= 0) return 0;
  double ms = std::ceil(seconds * 1000);
  return ms >= 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<DWORD>(ms);
}

std::wstring device_name(const std::string& name) {
  // COM10 and above are reachable only through the device namespace; it works for all.
  std::string full = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
  // The size includes the terminating null, which the resize drops: for COM3 the full name has 8
  // characters and the size is 9.
  int size = MultiByteToWideChar(CP_UTF8, 0, full.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, full.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

// Returns an empty text on success and the system's error text otherwise; open() reports such a
// text as a settings failure.
std::string configure(HANDLE h, const SerialSettings& s) {
  SetupComm(h, 4096, 4096);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the port's current state keeps the driver's values in the fields not set below.
  if (!GetCommState(h, &dcb)) return error_text(GetLastError());
  dcb.BaudRate = static_cast<DWORD>(s.baudrate);
  dcb.ByteSize = static_cast<BYTE>(s.data_bits);
  dcb.Parity = s.parity == 'E' ? EVENPARITY : s.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.fParity = s.parity == 'N' ? FALSE : TRUE;
  dcb.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : s.stop_bits == 1 ? ONESTOPBIT : ONE5STOPBITS;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // Modbus RTU frames are binary: with XON/XOFF on, data bytes 0x11 and 0x13 would be taken as
  // flow control, and fNull would drop zero bytes.
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // With this on, a line error would stop further reads and writes until ClearCommError is called.
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) return error_text(GetLastError());
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  return {};
}

// Read time-outs: return as soon as one byte is there, or after `ms` (0: at once).
bool set_read_timeout(HANDLE h, DWORD ms) {
  COMMTIMEOUTS t{};
  if (ms == 0) {
    // MAXDWORD with both totals left at 0 returns at once with the bytes already received.
    t.ReadIntervalTimeout = MAXDWORD;
  } else {
    // This combination waits for the first byte, at most as long as the constant, which must lie
    // between 0 and MAXDWORD; the cap in to_ms keeps it there.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = ms;
  }
  // Zero means no write limit; write_all sets its own before each write.
  t.WriteTotalTimeoutConstant = 0;
  return SetCommTimeouts(h, &t) != 0;
}

}  // namespace

SerialPort::~SerialPort() { close(); }

SerialOpen SerialPort::open(const std::string& name, const SerialSettings& settings) {
  close();
  // Share mode 0: no other program may hold the port at the same time.
  HANDLE h =
      CreateFileW(device_name(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A COM port that another program has open refuses with "access denied".
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    return {busy ? SerialOpen::Failure::busy : SerialOpen::Failure::other, name + ": " + error_text(code)};
  }
  std::string problem = configure(h, settings);
  if (problem.empty() && !set_read_timeout(h, 0)) problem = error_text(GetLastError());
  if (!problem.empty()) {
    CloseHandle(h);
    return {SerialOpen::Failure::settings, name + ": " + problem};
  }
  // Stored only once the port is fully set up, so a failed open leaves the object closed.
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

void SerialPort::close() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

bool SerialPort::is_open() const { return handle_ != -1; }

void SerialPort::write_all(const std::uint8_t* data, std::size_t size, double timeout_s) {
  HANDLE h = as_handle(handle_);
  COMMTIMEOUTS t{};
  GetCommTimeouts(h, &t);
  t.WriteTotalTimeoutMultiplier = 0;
  // A constant of 0 would let the write block without limit, so 0 becomes 1 ms.
  t.WriteTotalTimeoutConstant = to_ms(timeout_s) == 0 ? 1 : to_ms(timeout_s);
  SetCommTimeouts(h, &t);
  DWORD written = 0;
  if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr))
    throw SystemError("WriteFile: " + error_text(GetLastError()));
  // A write that runs out of time can still succeed with fewer bytes, so the count has to be
  // checked too.
  if (written < size) throw SystemError("WriteFile: Zeitüberschreitung");
}

ReadResult SerialPort::read(std::uint8_t* data, std::size_t size, double timeout_s) {
  HANDLE h = as_handle(handle_);
  if (!set_read_timeout(h, to_ms(timeout_s))) {
    DWORD code = GetLastError();
    if (port_gone(code)) return {ReadResult::closed, 0};
    throw SystemError("SetCommTimeouts: " + error_text(code));
  }
  DWORD got = 0;
  if (!ReadFile(h, data, static_cast<DWORD>(size), &got, nullptr)) {
    // Saved first, because ClearCommError may overwrite the last error.
    DWORD code = GetLastError();
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    if (port_gone(code)) return {ReadResult::closed, 0};
    throw SystemError("ReadFile: " + error_text(code));
  }
  if (got == 0) return {ReadResult::timeout, 0};
  return {ReadResult::data, got};
}

// The constructor never completes, so no object exists for the members below to work on; they only
// complete the class.
PseudoTerminal::PseudoTerminal() { throw SystemError("Pseudo-Terminals gibt es unter Windows nicht."); }

PseudoTerminal::~PseudoTerminal() { release(); }

void PseudoTerminal::open_pair() {}

void PseudoTerminal::release() {}

void PseudoTerminal::write_all(const std::uint8_t*, std::size_t) {}

ReadResult PseudoTerminal::read(std::uint8_t*, std::size_t, double) { return {}; }

void PseudoTerminal::discard_input() {}

SerialSettings PseudoTerminal::line_settings() const { return {}; }

}  // namespace brisel::platform
