// JSON type used throughout: insertion-ordered objects, so stored documents and answers
// keep the order in which keys were written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisel {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that a parsed document may have; no stored document
// or request comes near it.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses `text` as JSON; none when it is not valid JSON (the empty text included) or when
// arrays and objects nest deeper than MAX_JSON_DEPTH. Every request body, imported document
// and answer of an outside service is parsed here.
std::optional<Json> parse_json(std::string_view text);

// Empties `value`, innermost containers first. The library destroys an array or object by
// first moving all its elements into a list of their own, which for a large parsed request
// would hold a second copy of every element; emptied this way, nothing is moved. Nesting
// beyond MAX_JSON_DEPTH is left to the library.
void release_json(Json& value);

// Truthiness of a request flag: false, 0, null, "", [] and {} are false.
bool truthy(const Json& value);

// Compact JSON text with non-ASCII characters kept as UTF-8. Invalid UTF-8 in strings is
// replaced rather than thrown on.
std::string dump_compact(const Json& value);

}  // namespace brisel
