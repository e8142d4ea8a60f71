/*
 * Maps bytes from 0x80 up to two-byte sequences led by 0xC2 or 0xC3 and back, copying other bytes.
 */
#include "util/latin1.h"

namespace brisel {

std::string utf8_from_latin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // 0xE4 becomes 0xC3 0xA4: the top two bits go into the lead byte.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string latin1_from_utf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // 0xC3 0xA4 becomes 0xE4; a lead byte that ends the text is copied.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size())
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    else
      bytes += static_cast<char>(c);
  }
  return bytes;
}

}  // namespace brisel
