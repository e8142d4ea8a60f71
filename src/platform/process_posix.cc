// Process services on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/byte_stream.h"
#include "platform/fd_wait_posix.h"

extern char** environ;

namespace brisel::platform {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

bool stream_present(StdStream stream) {
  int fd = stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO;
  return fcntl(fd, F_GETFD) != -1;
}

void redirect_stream(StdStream stream, const std::filesystem::path& file) {
  int target = stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("Logdatei " + file.string() + ": " + std::strerror(errno));
  if (fd != target) {
    if (dup2(fd, target) < 0) {
      int err = errno;
      close(fd);
      throw std::runtime_error("Logdatei " + file.string() + ": " + std::strerror(err));
    }
    close(fd);
  }
  // Line by line: each finished line reaches the file at once.
  std::setvbuf(stream == StdStream::output ? stdout : stderr, nullptr, _IOLBF, 0);
}

namespace {

// The child's standard streams: input from /dev/null, output into `out_fd`, errors to
// /dev/null; every other descriptor of ours closed where the C library can do it (the
// server's sockets are not all close-on-exec).
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  explicit SpawnActions(int out_fd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Reads `fd` until end of file or `deadline`; false when the deadline came first.
bool read_until_end(int fd, double deadline, std::size_t max_output, std::string& out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, std::min(static_cast<std::size_t>(n), max_output - std::min(max_output, out.size())));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return true;  // the pipe broke: as good as the end
    double left = deadline - posix::now_s();
    try {
      if (left <= 0 || !posix::wait_for(fd, POLLIN, left)) return false;
    } catch (const SystemError&) {
      return false;
    }
  }
}

// Waits for `pid` to end until `deadline`, then kills it. The exit status when it ended by
// itself in time; -1 otherwise.
int reap(pid_t pid, double deadline) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (posix::now_s() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

}  // namespace

std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                       double timeout_s, std::size_t max_output) {
  double deadline = posix::now_s() + timeout_s;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // Only our end waits without blocking: the child's writes must block when the pipe is full.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc;
  {
    SpawnActions spawn(fds[1]);
    rc = ::posix_spawnp(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  }
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool in_time = read_until_end(fds[0], deadline, max_output, out);
  ::close(fds[0]);
  int status = reap(pid, in_time ? deadline : posix::now_s());
  if (!in_time || status != 0) return std::nullopt;
  return out;
}

}  // namespace brisel::platform
