// Serial ports through termios, and pseudo-terminal pairs.
#include "platform/serial_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/fd_wait_posix.h"

namespace brisel::platform {

namespace {

// Drives serial ports and pseudo-terminals through non-blocking descriptors. Opening a port claims
// it exclusively, then sets raw mode, framing and speed, and stores the descriptor only when all
// of that has succeeded. Ports and pseudo-terminal masters share the same read and write loops,
// which try the transfer first and wait for readiness only when the descriptor reports that it
// would block. Speeds found in the table go through termios; others need a second, Linux-specific
// step after the termios settings are in place.
struct BaudRow {
  int baudrate;
  speed_t code;
};
// A rate missing here is not refused at once: configure hands it to set_custom_rate.
constexpr BaudRow BAUD_RATES[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

#ifdef __linux__
// The kernel's termios2, for rates without a B constant (14400). Declared here because
// <asm/termbits.h> clashes with <termios.h>.
struct Termios2 {
  // Field order and sizes must match the kernel's struct, because the ioctls copy it as raw
  // memory.
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
// _IOR and _IOW encode sizeof(Termios2) in the request number, so a changed struct would also
// change the request.
constexpr unsigned long TCGETS2_REQUEST = _IOR('T', 0x2A, Termios2);
constexpr unsigned long TCSETS2_REQUEST = _IOW('T', 0x2B, Termios2);
constexpr tcflag_t BOTHER_FLAG = 0010000;

// Reads the current settings back and replaces just the speed, so the framing that configure has
// already applied survives.
bool set_custom_rate(int fd, int baudrate) {
  Termios2 t{};
  if (::ioctl(fd, TCGETS2_REQUEST, &t) != 0) return false;
  // With BOTHER in the speed bits the kernel takes the rate from c_ispeed and c_ospeed as a plain
  // number, such as 14400.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | BOTHER_FLAG;
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baudrate);
  return ::ioctl(fd, TCSETS2_REQUEST, &t) == 0;
}
#else
// Elsewhere a rate outside the table ends in configure's "nicht unterstützt" text.
bool set_custom_rate(int, int) { return false; }
#endif

using posix::now_s;
using posix::wait_for;

// The time limit covers the whole buffer, not each partial write: if 5 of 8 bytes go out at first,
// the other 3 must fit into the time left. An interrupted write is simply repeated.
void write_bytes(int fd, const std::uint8_t* data, std::size_t size, double timeout_s) {
  double deadline = now_s() + timeout_s;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline - now_s())) throw SystemError("write: Zeitüberschreitung");
    } else if (n < 0 && errno != EINTR) {
      throw SystemError(std::string("write: ") + std::strerror(errno));
    }
  }
}

// Reads before waiting, so bytes already there are returned even with a time limit of 0. May
// return fewer than `size` bytes; putting a frame together is up to the caller.
ReadResult read_bytes(int fd, std::uint8_t* data, std::size_t size, double timeout_s) {
  double deadline = -1;
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n > 0) return {ReadResult::data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadResult::closed, 0};
    if (errno == EINTR) continue;
    // A hung-up line or a removed device shows up as one of these errors and is reported as closed
    // instead of thrown.
    if (errno == EIO || errno == ENXIO || errno == ENODEV) return {ReadResult::closed, 0};
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SystemError(std::string("read: ") + std::strerror(errno));
    // The clock starts at the first empty read and is not restarted by later rounds, so repeated
    // wake-ups cannot stretch the wait.
    if (deadline < 0) deadline = now_s() + timeout_s;
    double left = deadline - now_s();
    if (left <= 0 || !wait_for(fd, POLLIN, left)) return {ReadResult::timeout, 0};
  }
}

std::string configure(int fd, const SerialSettings& s) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return std::strerror(errno);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
  if (s.data_bits < 5 || s.data_bits > 8) return "Datenbits " + std::to_string(s.data_bits) + " nicht unterstützt";
  t.c_cflag |= SIZES[s.data_bits - 5];
  if (s.parity == 'E') t.c_cflag |= PARENB;
  if (s.parity == 'O') t.c_cflag |= PARENB | PARODD;
  // termios knows one or two stop bits; 1.5 exist only beside 5 data bits in some UARTs.
  if (s.stop_bits != 1 && s.stop_bits != 2) return "1,5 Stoppbits werden unter diesem System nicht unterstützt";
  // With parity on, check it on input too: a byte with a parity error then reads as 0 and
  // spoils the frame's CRC instead of passing as data.
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  if (s.parity == 'E' || s.parity == 'O') {
    // Once without the check: a terminal that cannot keep the parity bit (a pseudo-terminal)
    // then still sees the check switched on, a change, and takes the settings instead of
    // refusing them all for want of any change.
    termios plain = t;
    plain.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    ::tcsetattr(fd, TCSANOW, &plain);
    t.c_iflag |= INPCK;
  }
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 makes an empty non-blocking read fail with EAGAIN; 0 would read as end of file.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const BaudRow* row = nullptr;
  for (const BaudRow& r : BAUD_RATES)
    if (r.baudrate == s.baudrate) row = &r;
  if (row) {
    ::cfsetispeed(&t, row->code);
    ::cfsetospeed(&t, row->code);
  }
  // A driver that keeps its own data bits or parity (a pseudo-terminal: always 8 bits, no
  // parity) takes nothing of a request that differs from the port's state only there, and
  // the kernel reports that as EINVAL; the port then runs as the driver can, as when other
  // bits had changed with it.
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    termios now{};
    if (errno != EINVAL || ::tcgetattr(fd, &now) != 0 || ::cfgetospeed(&now) != ::cfgetospeed(&t))
      return std::strerror(errno);
  }
  if (!row && !set_custom_rate(fd, s.baudrate)) return "Baudrate " + std::to_string(s.baudrate) + " nicht unterstützt";
  ::tcflush(fd, TCIOFLUSH);
  return {};
}

// Device nodes belong to the group dialout on Debian and most other systems; a port that
// another process opened exclusively (TIOCEXCL) refuses with EBUSY.
SerialOpen open_failure(const std::string& name, int code) {
  using Failure = SerialOpen::Failure;
  Failure failure = code == EACCES || code == EPERM ? Failure::access_denied
                    : code == EBUSY                 ? Failure::busy
                                                    : Failure::other;
  return {failure, name + ": " + std::strerror(code)};
}

}  // namespace

SerialPort::~SerialPort() { close(); }

SerialOpen SerialPort::open(const std::string& name, const SerialSettings& settings) {
  close();
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return open_failure(name, errno);
  // Another program holding the port would mix its frames with ours.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    int code = errno;
    ::close(fd);
    return open_failure(name, code);
  }
  std::string problem = configure(fd, settings);
  if (!problem.empty()) {
    ::close(fd);
    return {SerialOpen::Failure::settings, name + ": " + problem};
  }
  handle_ = fd;
  return {};
}

// Exclusive mode belongs to the terminal, not to the descriptor, so it is lifted explicitly;
// otherwise it would outlast this close while another descriptor, such as the slave end held by
// PseudoTerminal, stays open.
void SerialPort::close() {
  if (handle_ < 0) return;
  ::ioctl(static_cast<int>(handle_), TIOCNXCL);
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool SerialPort::is_open() const { return handle_ >= 0; }

void SerialPort::write_all(const std::uint8_t* data, std::size_t size, double timeout_s) {
  write_bytes(static_cast<int>(handle_), data, size, timeout_s);
}

ReadResult SerialPort::read(std::uint8_t* data, std::size_t size, double timeout_s) {
  return read_bytes(static_cast<int>(handle_), data, size, timeout_s);
}

// The destructor does not run for an object whose constructor throws, so descriptors opened so far
// are released here.
PseudoTerminal::PseudoTerminal() {
  try {
    open_pair();
  } catch (...) {
    release();
    throw;
  }
}

void PseudoTerminal::open_pair() {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Stored before the checks so that release can close it if a later step throws.
  master_ = fd;
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
    throw SystemError(std::string("pty: ") + std::strerror(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char name[128] = {};
  if (::ptsname_r(fd, name, sizeof name) != 0) throw SystemError(std::string("ptsname: ") + std::strerror(errno));
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) throw SystemError(std::string("pty slave: ") + std::strerror(errno));
  // Puts the line into raw mode before any client opens it, so that no echo or line editing alters
  // the bytes.
  std::string problem = configure(static_cast<int>(slave_), SerialSettings{});
  if (!problem.empty()) throw SystemError("pty: " + problem);
}

PseudoTerminal::~PseudoTerminal() { release(); }

void PseudoTerminal::release() {
  if (slave_ >= 0) ::close(static_cast<int>(slave_));
  if (master_ >= 0) ::close(static_cast<int>(master_));
  // Back to -1, so a second call closes nothing.
  slave_ = master_ = -1;
}

void PseudoTerminal::write_all(const std::uint8_t* data, std::size_t size) {
  write_bytes(static_cast<int>(master_), data, size, 1.0);
}

ReadResult PseudoTerminal::read(std::uint8_t* data, std::size_t size, double timeout_s) {
  return read_bytes(static_cast<int>(master_), data, size, timeout_s);
}

void PseudoTerminal::discard_input() { ::tcflush(static_cast<int>(master_), TCIFLUSH); }

SerialSettings PseudoTerminal::line_settings() const {
  SerialSettings settings;
  termios t{};
  if (::tcgetattr(static_cast<int>(slave_), &t) != 0) return settings;
  speed_t code = ::cfgetospeed(&t);
  for (const BaudRow& r : BAUD_RATES)
    if (r.code == code) settings.baudrate = r.baudrate;
  settings.parity = !(t.c_iflag & INPCK) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
  settings.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return settings;
}

}  // namespace brisel::platform
