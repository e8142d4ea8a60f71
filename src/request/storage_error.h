// StorageError: a store's failure to read or write its data, as the BriselError the routes
// answer.
#pragma once

#include <string>

#include "request/brisel_error.h"

namespace brisel {

// A failure of a store's database or of a document it keeps, with the text of the failing
// layer (SQLite, the JSON reader). Status 500.
class StorageError : public BriselError {
 public:
  explicit StorageError(const std::string& message) : BriselError(message, 500) {}
};

}  // namespace brisel
