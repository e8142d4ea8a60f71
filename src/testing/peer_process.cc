// Peer programs for tests, on POSIX.
#include "testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace brisel::testing {

// Forks the program with its stdout on a pipe, then reads that pipe until the READY line, end of
// file or the deadline.
PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args, double timeout_s) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The -u switch turns off Python's output buffering, so the READY line is not held back in the
  // child.
  std::vector<std::string> argv_text = {"/usr/bin/python3", "-u", script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not change or go away before the exec.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], 1);
    ::setpgid(0, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    // Waits 50 ms at most, so the deadline is checked again even when the peer prints nothing.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    if (::read(out_, &c, 1) != 1) break;
    if (c != '\n') {
      line += c;
    } else if (line.rfind("READY ", 0) == 0) {
      where_ = line.substr(6);
      return;
    } else {
      line.clear();
    }
  }
  // A constructor that throws gets no destructor call, so the child and the pipe are released
  // here.
  stop();
  throw std::runtime_error("peer " + script + " did not get ready");
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // Up to 40 waits of 25 ms give the program about one second to end before SIGKILL.
    for (int i = 0; i < 40; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::string source_path(const std::string& relative) { return std::string(BRISEL_SOURCE_DIR) + "/" + relative; }

}  // namespace brisel::testing
