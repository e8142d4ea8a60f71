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

// The memory a parsed document may take beside its text, for a text of `text_bytes`: six and
// a half times the text and 16 MB, so that text and document together stay within about eight
// times a large text. Real documents (profiles, catalog files, answers) need two to six times
// their compact text; a text of nothing but tiny values (`[0,0,…]`, `["",…]`, `[[],…]`) would
// need 16 to 24 times and is refused instead.
std::size_t json_memory_budget(std::size_t text_bytes);

// The outcome of parse_json_within: the document, or why there is none.
struct ParsedJson {
  std::optional<Json> value;
  bool too_costly = false;  // valid so far, but the document would exceed the memory budget
};

// Parses `text` as JSON; no value when it is not valid JSON (the empty text included), when
// arrays and objects nest deeper than MAX_JSON_DEPTH, or when the document would take more
// than `budget` bytes of memory (counted as it is built, before it is allocated).
ParsedJson parse_json_within(std::string_view text, std::size_t budget);

// parse_json_within with json_memory_budget(text.size()); none for any failure. Every request
// body, imported document and answer of an outside service is parsed here.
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
