// For tests that look into a store's file: the first column of a query's first row.
#pragma once

#include <string>

#include "store/sqlite.h"

namespace brisel::store {

// The first column of the first row of `sql` as text; "" when there is no row.
inline std::string first_text(Database& db, const std::string& sql) {
  Statement query(db, sql);
  return query.step() ? query.column_text(0) : std::string();
}

}  // namespace brisel::store
