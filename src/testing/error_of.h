// The failure of a call as a test sees it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "request/brisel_error.h"

namespace brisel::testing {

// (status, message) of the BriselError that `operation` throws; (0, "") when it returns.
// Other exceptions pass through.
inline std::pair<int, std::string> error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const BriselError& error) {
    return {error.status_code(), error.what()};
  }
  return {0, ""};
}

// The message of the BriselError 400 that `operation` throws; `none` when it returns.
inline std::string message_of_400(const std::function<void()>& operation, const std::string& none = "(no error)") {
  auto [status, message] = error_of(operation);
  if (status == 0) return none;
  EXPECT_EQ(status, 400) << message;
  return message;
}

}  // namespace brisel::testing
