#include "platform/serial_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "testing/unprivileged_child.h"

namespace brisel::platform {
namespace {

std::string open_reason_as_unprivileged_user(const std::string& path) {
  return testing::run_as_unprivileged_user([&] {
    SerialPort port;
    std::string reason = port.open(path, SerialSettings{});
    return reason.empty() ? std::string("geöffnet") : reason;
  });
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
