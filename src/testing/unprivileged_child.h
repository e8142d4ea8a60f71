// Runs a piece of a test in a child process under an unprivileged user, for checks of what
// a user without root may not do (root passes every permission check). POSIX only.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

namespace brisel::testing {

// Forks; the child drops to user and group 65534 when running as root, runs `work` and
// hands its text back. Returns "child failed" when the child could not drop its rights or
// ended abnormally. Call it from a test process without other threads.
inline std::string run_as_unprivileged_user(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0) {
      constexpr uid_t NOBODY = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
          ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
        ::_exit(3);
    }
    std::string text = work();
    ssize_t written = ::write(out[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 512> chunk{};
  for (ssize_t n; (n = ::read(out[0], chunk.data(), chunk.size())) > 0;) text.append(chunk.data(), n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

}  // namespace brisel::testing
#endif
