#include "platform/serial_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace brisel::platform {
namespace {

// Opens `path` as a serial port in a child process that runs as an unprivileged user (root
// would pass every permission check) and returns the reason the child's open gave.
std::string open_reason_as_unprivileged_user(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0) {
      constexpr uid_t NOBODY = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
          ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
        ::_exit(3);
    }
    SerialPort port;
    std::string reason = port.open(path, SerialSettings{});
    if (reason.empty()) reason = "geöffnet";
    ssize_t written = ::write(out[1], reason.data(), reason.size());
    ::_exit(written == static_cast<ssize_t>(reason.size()) ? 0 : 4);
  }
  ::close(out[1]);
  std::string reason;
  std::array<char, 512> chunk{};
  for (ssize_t n; (n = ::read(out[0], chunk.data(), chunk.size())) > 0;) reason.append(chunk.data(), n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return reason;
}

TEST(SerialPortOpenTest, PermissionAndBusyPortsGetHintsOtherFailuresTheSystemText) {
  PseudoTerminal line;
  const std::string& path = line.slave_path();

  // A device node the user may not open: the group hint instead of "Permission denied".
  ASSERT_EQ(::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  std::string denied = open_reason_as_unprivileged_user(path);
  EXPECT_EQ(denied, access_denied_hint(path));
  EXPECT_NE(denied.find("Gruppe dialout"), std::string::npos);
  EXPECT_TRUE(is_open_hint(denied));

  // A port another program holds exclusively.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  SerialPort holder;
  ASSERT_EQ(holder.open(path, SerialSettings{}), "");
  std::string busy = open_reason_as_unprivileged_user(path);
  EXPECT_EQ(busy, port_busy_hint(path));
  EXPECT_NE(busy.find("von einem anderen Programm belegt"), std::string::npos);
  EXPECT_TRUE(is_open_hint(busy));
  holder.close();
  EXPECT_EQ(open_reason_as_unprivileged_user(path), "geöffnet");

  // Anything else keeps the name and the system's text, and is no hint.
  SerialPort missing;
  std::string gone = missing.open("/dev/ttyNOSUCHPORT9", SerialSettings{});
  EXPECT_EQ(gone, "/dev/ttyNOSUCHPORT9: No such file or directory");
  EXPECT_FALSE(is_open_hint(gone));
}

}  // namespace
}  // namespace brisel::platform
#endif
