// The pool's message for a serial port that cannot be opened, with the real serial client on
// a pseudo-terminal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "connection_pool/connection_pool.h"
#include "modbus/client_adapter.h"
#include "modbus/serial_open_hints.h"
#include "platform/serial_io.h"
#include "testing/unprivileged_child.h"

namespace brisel::connection_pool {
namespace {

const std::string GENERAL_SERIAL_FAILURE =
    "Schnittstelle lässt sich nicht öffnen. Ist der USB-RS485-Adapter eingesteckt und der COM-Port richtig? "
    "Belegt ein anderes Programm (z. B. Hersteller-Software) den Port, dieses zuerst schliessen.";

// Both texts come back joined by "|", so one string comparison checks the exception message and
// the status row's last_error together. The pool is built inside the lambda, so a failed open in
// one call leaves no trace in the next.
std::string session_failure_as_unprivileged_user(const Target& target) {
  return testing::run_as_unprivileged_user([&] {
    ConnectionPool pool(modbus::_client);
    try {
      pool.session(target, "Test", [](auto&) {});
    } catch (const ConnectionUnavailable& error) {
      return std::string(error.what()) + "|" + pool.status().at(0)["last_error"].get<std::string>();
    }
    return std::string("(connected)");
  });
}

TEST(SerialOpenHintTest, DeniedAndBusyPortsNameTheCauseOtherFailuresAddTheSystemsWords) {
  platform::PseudoTerminal line;
  const std::string& path = line.slave_path();
  const Target target{path, 0, 0.5, modbus::Transport::rtu_serial, 0, 9600, "8N1"};
  const std::string prefix = "Keine Verbindung über " + target.label() + ". ";

  // The mode has to shut out the child, not the test. As root the terminal gets 0600, which closes
  // it to other users; an ordinary user is held out of its own port only by 0000.
  ASSERT_EQ(::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  std::string denied = modbus::access_denied_hint(path);
  EXPECT_EQ(session_failure_as_unprivileged_user(target), prefix + denied + "|" + denied);

  // Everyone may open the port now, so the exclusive hold of `holder` is the one thing left that
  // can make the child's open fail.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  platform::SerialPort holder;
  ASSERT_TRUE(holder.open(path, platform::SerialSettings{}).ok());
  std::string busy = modbus::port_busy_hint(path);
  EXPECT_EQ(session_failure_as_unprivileged_user(target), prefix + busy + "|" + busy);
  holder.close();

  const Target missing{"/dev/ttyNOSUCHPORT9", 0, 0.5, modbus::Transport::rtu_serial, 0, 9600, "8N1"};
  // The general text does not name the cause, so the system's words follow it. The two specific
  // hints above are expected without them.
  const std::string SYSTEM_WORDS = " Meldung des Systems: /dev/ttyNOSUCHPORT9: No such file or directory.";
  EXPECT_EQ(session_failure_as_unprivileged_user(missing), "Keine Verbindung über " + missing.label() + ". " +
                                                               GENERAL_SERIAL_FAILURE + SYSTEM_WORDS + "|" +
                                                               GENERAL_SERIAL_FAILURE + SYSTEM_WORDS);
}

}  // namespace
}  // namespace brisel::connection_pool
#endif
