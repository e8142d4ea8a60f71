// The libmodbus benchmark server as a child process: started on a loopback port, waited for
// until it prints "READY", and ended with the object. Shared by the benchmark programs.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ModbusServerProcess {
 public:
  ModbusServerProcess(const char* program, int port) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // also ends with us on exit() or a crash
      dup2(fds[1], 1);
      std::string p = std::to_string(port);
      execl(program, program, p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char line[64] = {};
    if (read(fds[0], line, sizeof line - 1) <= 0 || std::string(line).rfind("READY", 0) != 0) {
      std::fprintf(stderr, "server did not start\n");
      std::exit(1);
    }
    close(fds[0]);
  }
  ~ModbusServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ModbusServerProcess(const ModbusServerProcess&) = delete;
  ModbusServerProcess& operator=(const ModbusServerProcess&) = delete;

 private:
  pid_t pid_ = -1;
};
