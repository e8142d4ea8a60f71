#include "platform/serial_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "testing/unprivileged_child.h"

namespace brisel::platform {
namespace {

// The kind and text of opening `path` as a user without privileges, as "kind|text".
std::string open_as_unprivileged_user(const std::string& path) {
  return testing::run_as_unprivileged_user([&] {
    SerialPort port;
    SerialOpen open = port.open(path, SerialSettings{});
    const char* kinds[] = {"none", "access_denied", "busy", "other"};
    return std::string(kinds[static_cast<int>(open.failure)]) + "|" + open.text;
  });
}

TEST(SerialPortOpenTest, PermissionAndBusyPortsAreToldApartFromOtherFailures) {
  PseudoTerminal line;
  const std::string& path = line.slave_path();

  // A device node the user may not open.
  ASSERT_EQ(::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  std::string denied = open_as_unprivileged_user(path);  // EACCES or EPERM
  EXPECT_EQ(denied.rfind("access_denied|" + path + ": ", 0), 0u) << denied;

  // A port another program holds exclusively.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  SerialPort holder;
  ASSERT_TRUE(holder.open(path, SerialSettings{}).ok());
  EXPECT_EQ(open_as_unprivileged_user(path), "busy|" + path + ": Device or resource busy");
  holder.close();
  EXPECT_EQ(open_as_unprivileged_user(path), "none|");

  // Anything else keeps the name and the system's text.
  SerialPort missing;
  SerialOpen gone = missing.open("/dev/ttyNOSUCHPORT9", SerialSettings{});
  EXPECT_EQ(gone.failure, SerialOpen::Failure::other);
  EXPECT_EQ(gone.text, "/dev/ttyNOSUCHPORT9: No such file or directory");
}

// A pseudo-terminal keeps 8 data bits and no parity whatever is asked: opening it again with
// the same 7-bit or even-parity settings changes nothing the driver takes, and still opens.
TEST(SerialPortOpenTest, ReopensWithSettingsTheDriverKeepsToItself) {
  PseudoTerminal line;
  for (SerialSettings settings :
       {SerialSettings{9600, 7, 'E', 1}, SerialSettings{19200, 7, 'N', 2}, SerialSettings{9600, 8, 'E', 1}}) {
    for (int round = 0; round < 2; ++round) {
      SerialPort port;
      SerialOpen open = port.open(line.slave_path(), settings);
      EXPECT_TRUE(open.ok()) << settings.data_bits << settings.parity << settings.stop_bits << " round " << round
                             << ": " << open.text;
    }
  }
}

}  // namespace
}  // namespace brisel::platform
#endif
