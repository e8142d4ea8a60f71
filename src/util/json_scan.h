// One member of a JSON object found in the object's text, without building the document:
// lets a stored document's part be passed on as it was written.
#pragma once

#include <optional>
#include <string_view>

namespace brisel {

// The text of the value of member `key` of the object that `document` holds, when the whole
// `document` is one JSON object that the JSON reader takes without error and `key` is one
// of its top-level members, once. None otherwise, and for texts this check does not vouch
// for (a key written with escapes, nesting deeper than 512, numbers beyond the double range
// or of more than 40 characters, a byte order mark); callers then read the document whole.
// Runs in one pass without recursion.
std::optional<std::string_view> json_member_text(std::string_view document, std::string_view key);

}  // namespace brisel
