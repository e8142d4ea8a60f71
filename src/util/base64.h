// Base64 in the standard alphabet with padding (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisel {

std::string base64_encode(std::string_view bytes);

// The bytes `text` stands for; none when it is not canonical padded base64 (a character
// outside the alphabet, white space, a wrong length, missing or misplaced padding, or set
// bits after the last full byte).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brisel
