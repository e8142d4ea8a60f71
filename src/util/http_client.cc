// Outgoing HTTP(S): request checks shared by every platform's client.
#include "util/http_client.h"

#include <stdexcept>
#include <string_view>

#include "platform/http_exchange.h"

namespace brisel {
namespace {

bool has_line_break(const std::string& text) {
  // The explicit length 3 keeps the NUL in the set; as a plain C string it would end after "\n".
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Throws at the first bad header; a bad name is not repeated in the message.
void check_headers(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (has_line_break(name) || has_line_break(value))
      throw std::invalid_argument("invalid character in request header " +
                                  (has_line_break(name) ? std::string("name") : name));
}

}  // namespace

HttpResponse http_send(const HttpRequest& request) {
  // Runs first, so a refused request never reaches the platform's client.
  check_headers(request);
  return platform::http_exchange(request);
}

}  // namespace brisel
