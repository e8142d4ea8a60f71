// Raw JSON values: stored JSON text passed on without being read and written again.
#pragma once

#include <string_view>

#include "util/json.h"

namespace brisel {

// A value that dump_compact writes as `json_text`, unchanged. Requires: `json_text` is one
// valid JSON value (for instance as json_member_text vouches for it). To everything but
// dump_compact it is a binary value: read the written answer back to inspect it.
Json raw_json(std::string_view json_text);
bool is_raw_json(const Json& value);

}  // namespace brisel
