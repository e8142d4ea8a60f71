// Keeps the test binary on this machine: before any test runs, the outgoing services of the
// program point at a loopback port that refuses connections, and an inherited
// DVMODBUS_ALLOW_PUBLIC is dropped. Tests that need a service hand in their own fake.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ai_lookup/ai_lookup.h"
#include "gemini_lookup/gemini_lookup.h"
#include "modbus/target.h"

namespace brisel::testing {
namespace {

// A socket bound to a loopback port and never listened on, held for the life of the
// process: connects to the port are refused and nothing else can take it.
std::string refusing_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return "http://127.0.0.1:9";  // discard port; nothing listens there on a test machine
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

[[maybe_unused]] const bool OFFLINE = [] {
  std::string url = refusing_url();
  // The update check lives in app/, above this folder: its variable by name.
  for (const char* name : {"DVMODBUS_UPDATE_URL", ai_lookup::ANTHROPIC_URL_ENV, gemini_lookup::GEMINI_URL_ENV})
    ::setenv(name, url.c_str(), 1);
  ::unsetenv(modbus::ALLOW_PUBLIC_ENV);
  return true;
}();

}  // namespace
}  // namespace brisel::testing
