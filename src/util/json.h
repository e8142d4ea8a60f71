// JSON type used throughout: insertion-ordered objects, so stored documents and answers
// keep the order in which keys were written.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brisel {

using Json = nlohmann::ordered_json;

// Parses `text` as JSON; none when it is not valid JSON (the empty text included).
std::optional<Json> parse_json(const std::string& text);

// Truthiness of a request flag: false, 0, null, "", [] and {} are false.
bool truthy(const Json& value);

// Compact JSON text with non-ASCII characters kept as UTF-8. Invalid UTF-8 in strings is
// replaced rather than thrown on.
std::string dump_compact(const Json& value);

}  // namespace brisel
