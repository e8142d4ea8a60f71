// Process services on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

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
  if (fd < 0)
    throw std::runtime_error("Logdatei " + file.string() + ": " + std::strerror(errno));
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

}  // namespace brisel::platform
