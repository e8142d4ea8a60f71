// BriselError: the failure every module raises for the user to see, a German message and
// the HTTP status of the answer.
#pragma once

#include <stdexcept>
#include <string>

namespace brisel {

class BriselError : public std::runtime_error {
 public:
  explicit BriselError(const std::string& message, int status_code = 400)
      : std::runtime_error(message), status_code_(status_code) {}
  int status_code() const { return status_code_; }

 private:
  int status_code_;
};

}  // namespace brisel
