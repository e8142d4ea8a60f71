// Block writes without sending anything: the words or coil states of a block from the
// request's values, the protocol's limits with their messages, the word a mask write
// gives, and the comparison of a block before and after writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

inline constexpr int MAX_BLOCK_REGISTERS = 123;   // FC16
inline constexpr int MAX_BLOCK_COILS = 1968;      // FC15
inline constexpr int MAX_READ_WRITE_WORDS = 121;  // FC23's write part

// One register word: a whole number 0–65535, or a text in decimal or hexadecimal ("0x1A2B",
// at most four digits). Throws BriselError 400 "{name} muss eine ganze Zahl sein." or
// "{name} muss zwischen 0 und 65535 liegen.".
std::uint16_t _word(const Json& value, const std::string& name);

// The words of a block from `values` (a JSON array): each a word as `_word` reads it
// ("Wert {n}"), or, with a `data_type` other than uint16, each value encoded in that type and
// `order` and the words joined. At most `maximum` words from `address` on, all within
// 0–65535. Throws BriselError 400 "Mindestens einen Wert zum Schreiben angeben.", "Mit
// {fc} sind höchstens {maximum} Register pro Schreibvorgang erlaubt.", "Der Block reicht
// über Adresse 65535 hinaus." and the messages of encode_value; NotRepresentable (500).
std::vector<std::uint16_t> block_words(const Json& values, long long address, const std::string& data_type,
                                       const std::optional<std::string>& order, int maximum, const char* fc);

// The coil states of a block (true/false, 1/0 and the texts of coil_state), at most 1968.
// Throws BriselError 400 as block_words with "Coils" for "Register".
std::vector<bool> block_coils(const Json& values, long long address);

// The word FC22 leaves in a register holding `current`: (current AND and_mask) OR (or_mask
// AND NOT and_mask).
std::uint16_t masked_word(std::uint16_t current, std::uint16_t and_mask, std::uint16_t or_mask);

// One row per written point from `address`: {"address", "before", "written", "after",
// "changed" (after differs from before), "differs" (after differs from what was written)}.
// `before` and `after` are JSON arrays of numbers or booleans, or null when not read; a
// missing value is null and its marks null.
Json block_comparison(long long address, const Json& written, const Json& before, const Json& after);

}  // namespace brisel::register_data
