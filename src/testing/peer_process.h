// A peer program for tests (a Modbus server of another implementation), run with Debian's
// /usr/bin/python3 and ended with the object.
#pragma once

#include <string>
#include <vector>

namespace brisel::testing {

class PeerProcess {
 public:
  // Runs /usr/bin/python3 `script` `args` and waits up to `timeout_s` for its stdout line
  // "READY <where>". Throws std::runtime_error when the line does not come.
  PeerProcess(const std::string& script, const std::vector<std::string>& args, double timeout_s = 10.0);
  ~PeerProcess();  // ends the program (SIGTERM, then SIGKILL) and reaps it
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // What followed READY: a port or a device path.
  const std::string& where() const { return where_; }

 private:
  void stop();
  int pid_ = -1;
  int out_ = -1;
  std::string where_;
};

// Path of a file in the source tree, e.g. "tests/peers/pymodbus_server.py".
std::string source_path(const std::string& relative);

}  // namespace brisel::testing
