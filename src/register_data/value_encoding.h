// Value encoding for writing: a value in display units turned back into register words
// (factor and offset removed, data type and register order applied), the coil state, and
// the encoding preview.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

// Raw integer ranges for writing. `high` + 1 is a power of two, kept as the exclusive
// bound so that every comparison with a double is exact.
struct IntRange {
  std::string_view data_type;
  std::string_view low;  // as printed in messages
  std::string_view high;
  double low_value;
  double high_exclusive;
};
inline constexpr std::array<IntRange, 6> INT_RANGES{{
    {"uint16", "0", "65535", 0, 65536.0},
    {"int16", "-32768", "32767", -32768.0, 32768.0},
    {"uint32", "0", "4294967295", 0, 4294967296.0},
    {"int32", "-2147483648", "2147483647", -2147483648.0, 2147483648.0},
    {"uint64", "0", "18446744073709551615", 0, 18446744073709551616.0},
    {"int64", "-9223372036854775808", "9223372036854775807", -9223372036854775808.0, 9223372036854775808.0},
}};

// How each writable data type is packed, most significant byte first.
enum class Packing : std::uint8_t { unsigned_integer, signed_integer, ieee754 };
struct PackFormat {
  std::string_view data_type;
  int bytes;
  Packing packing;
};
inline constexpr std::array<PackFormat, 9> PACK_FORMATS{{
    {"uint16", 2, Packing::unsigned_integer},
    {"int16", 2, Packing::signed_integer},
    {"uint32", 4, Packing::unsigned_integer},
    {"int32", 4, Packing::signed_integer},
    {"uint64", 8, Packing::unsigned_integer},
    {"int64", 8, Packing::signed_integer},
    {"float16", 2, Packing::ieee754},
    {"float32", 4, Packing::ieee754},
    {"float64", 8, Packing::ieee754},
}};

// Thrown for values that cannot be represented (a text character outside ISO 8859-1, a
// non-finite integer value, a finite value beyond float16/float32): not a BriselError, so
// the request ends with the generic internal-error answer and nothing reaches a device.
class NotRepresentable : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

// The register words for `value` in `data_type` (lower-cased here). `order`: absent or
// empty takes the width's default. raw = (value − `offset`) ÷ `scale`; integers round half
// to even, floats to the nearest representable value. Text (`string`): two ISO 8859-1
// characters per register, padded with zero bytes to 2 × `length` registers' bytes (or
// the character count rounded up to even when no length is given), low byte first only
// for the order "BA"; a text value must be JSON text or a number.
// Throws BriselError 400 with a German message, NotRepresentable (500).
std::vector<std::uint16_t> encode_value(const Json& value, std::string_view data_type,
                                        std::optional<std::string_view> order = std::nullopt, double scale = 1,
                                        double offset = 0, std::optional<long long> length = std::nullopt);

// Register words in device order for the value's `bytes` (most significant first) in
// `order`; the inverse of _bytes_for_order. Requires: `order` is an order of that width.
std::vector<std::uint16_t> _registers_for_order(const std::vector<std::uint8_t>& bytes, std::string_view order);

// IEEE 754 binary16 bits of `value`, rounded half to even; NaN and ±infinity as their bit
// patterns. Throws NotRepresentable beyond the binary16 range.
std::uint16_t double_to_half(double value);

// The coil state of a value: its text, trimmed and lower-cased, is "1", "true", "ein", "on"
// or "an" for on, "0", "false", "aus" or "off" for off (true gives "true", 1 gives "1").
// Anything else, a missing value included, throws BriselError 400: a typing slip must not
// switch a coil off.
bool coil_state(const Json& value);

// POST /api/encode-preview: the words and function a write would use; sends nothing.
// Throws BriselError 400; a `function`, `scale`, `offset` or `length` that is not a number
// throws std::invalid_argument (500).
Json encode_preview(const Json& request);

// "0x08FF 0x0001": each word as 0x and four upper-case hexadecimal digits.
std::string hex_words(const std::vector<std::uint16_t>& words);

}  // namespace brisel::register_data
