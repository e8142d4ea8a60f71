// ISO 8859-1, the text encoding of Modbus registers and identification objects: each byte is
// the code point of its character.
#pragma once

#include <string>
#include <string_view>

namespace brisel {

// UTF-8 text of ISO 8859-1 `bytes`.
std::string utf8_from_latin1(std::string_view bytes);

// ISO 8859-1 bytes of UTF-8 `text` whose characters all lie at or below U+00FF; bytes of
// any longer sequence are passed through unchanged.
std::string latin1_from_utf8(std::string_view text);

}  // namespace brisel
