// Block writes without sending anything: words, coil states, limits, the mask-write word
// and the before/after comparison.
#include "register_data/block_values.h"

#include "register_data/value_encoding.h"
#include "request/brisel_error.h"
#include "request/numbers.h"
#include "util/text.h"

namespace brisel::register_data {

using request::_int;

namespace {

// Gives 0 to 15, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x…" with one to four hexadecimal digits; none for any other text.
std::optional<std::uint16_t> hex_word(const std::string& text, const std::string& name) {
  std::string t = strip(text);
  // No value means "not hexadecimal", and _word then tries the text as a decimal number. Once the
  // prefix is there, faults throw instead, so "0xZZ" never reaches the decimal reading.
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return std::nullopt;
  if (t.size() == 2) throw BriselError(name + " muss eine ganze Zahl sein.");
  unsigned value = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    int d = hex_digit(t[i]);
    if (d < 0) throw BriselError(name + " muss eine ganze Zahl sein.");
    value = value * 16 + static_cast<unsigned>(d);
    // Tested after each digit, so the value stays below 0x100000 and cannot overflow however long
    // the text is. "0x1A2B" runs through 1, 26, 418 and 6699.
    if (value > 0xFFFF) throw BriselError(name + " muss zwischen 0 und 65535 liegen.");
  }
  return static_cast<std::uint16_t>(value);
}

// The values of a block: a non-empty array of at most `maximum` entries.
const Json& block_values(const Json& values, int maximum, const std::string& limit_message) {
  if (!values.is_array() || values.empty()) throw BriselError("Mindestens einen Wert zum Schreiben angeben.");
  if (values.size() > static_cast<std::size_t>(maximum)) throw BriselError(limit_message);
  return values;
}

// Tests the last address used: six entries from 65530 end at 65535 and pass, seven do not. The
// count must be at least 1, which block_values ensures by refusing an empty list.
void check_end(long long address, std::size_t count) {
  if (address + static_cast<long long>(count) - 1 > 65535)
    throw BriselError("Der Block reicht über Adresse 65535 hinaus.");
}

std::string register_limit(int maximum, const char* fc) {
  return std::string("Mit ") + fc + " sind höchstens " + std::to_string(maximum) +
         " Register pro Schreibvorgang erlaubt.";
}

}  // namespace

std::uint16_t _word(const Json& value, const std::string& name) {
  if (value.is_string())
    if (auto hex = hex_word(value.get<std::string>(), name)) return *hex;
  return static_cast<std::uint16_t>(_int(value, name, 0, 65535));
}

// `maximum` limits words, not values, so it is checked twice: on the number of values before any
// work, and on the words while they are joined. With 123 allowed and two words per value, the 62nd
// value brings 124 and throws.
std::vector<std::uint16_t> block_words(const Json& values, long long address, const std::string& data_type,
                                       const std::optional<std::string>& order, int maximum, const char* fc) {
  std::string limit = register_limit(maximum, fc);
  block_values(values, maximum, limit);
  std::vector<std::uint16_t> words;
  // Lowercased so that "UINT16" also takes the plain word path, which accepts hexadecimal text and
  // ignores `order`.
  std::string type = ascii_lower(data_type);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (type.empty() || type == "uint16") {
      words.push_back(_word(values[i], "Wert " + std::to_string(i + 1)));
      continue;
    }
    auto encoded = encode_value(values[i], type, order);
    words.insert(words.end(), encoded.begin(), encoded.end());
    if (words.size() > static_cast<std::size_t>(maximum)) throw BriselError(limit);
  }
  // Has to wait for the joined words, since one value can fill several addresses.
  check_end(address, words.size());
  return words;
}

std::vector<bool> block_coils(const Json& values, long long address) {
  block_values(values, MAX_BLOCK_COILS,
               "Mit FC15 sind höchstens " + std::to_string(MAX_BLOCK_COILS) + " Coils pro Schreibvorgang erlaubt.");
  std::vector<bool> states;
  for (const Json& value : values) states.push_back(coil_state(value));
  check_end(address, states.size());
  return states;
}

// A 1 in and_mask keeps the bit of `current`, a 0 takes it from or_mask. With current 0x00FF,
// and_mask 0xFFF0 and or_mask 0x0005 the parts are 0x00F0 and 0x0005, giving 0x00F5. The cast is
// needed because ~ works on int.
std::uint16_t masked_word(std::uint16_t current, std::uint16_t and_mask, std::uint16_t or_mask) {
  return static_cast<std::uint16_t>((current & and_mask) | (or_mask & ~and_mask));
}

// Rows are matched by position and follow the length of `written`. With 5 before and 7 written,
// reading 7 afterwards gives changed true and differs false; reading 5 gives the reverse.
Json block_comparison(long long address, const Json& written, const Json& before, const Json& after) {
  // Gives null for a list that was not read or is too short, so partial readings still produce a
  // full set of rows.
  auto at = [](const Json& list, std::size_t i) { return list.is_array() && i < list.size() ? list[i] : Json(); };
  Json rows = Json::array();
  for (std::size_t i = 0; i < written.size(); ++i) {
    Json was = at(before, i);
    Json now = at(after, i);
    rows.push_back({{"address", address + static_cast<long long>(i)},
                    {"before", was},
                    {"written", written[i]},
                    {"after", now},
                    {"changed", was.is_null() || now.is_null() ? Json() : Json(was != now)},
                    {"differs", now.is_null() ? Json() : Json(now != written[i])}});
  }
  return rows;
}

}  // namespace brisel::register_data
