// The points of a SunSpec model: laying a definition out at register addresses, decoding a
// point's registers, and describing a point for the answer.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::sunspec {

// One point of a model laid out at its register address.
struct FlatPoint {
  const Json* definition;  // the point object of the definitions; outlives the FlatPoint
  std::string name;        // with the repetition prefix, e.g. "module1.DCA"
  long long address;       // absolute register address
  int size;                // registers
};

// Raw values decoded so far, by prefixed point name (numbers, texts or null).
using ValueMap = std::map<std::string, Json>;

// Lays out `group` (a checked group of the definitions) from register `start` inside a
// model of `total_length` registers counted from `start`: first the group's own points in
// order, then each child group repeated by its `count` (absent: once; the name of a point:
// that point's value in `values`, 0 while it has none; 0 or null: as many as fit in the rest
// of the model; another number: that number), at most MAX_REPETITIONS times. Repetition i
// of child group "module" gets the name prefix `prefix` + "module{i}.". A child whose own
// points have no registers is skipped. Recursion depth is bounded by the definitions'
// checked group depth.
std::vector<FlatPoint> _flatten(const Json& group, long long start, long long total_length, const ValueMap& values,
                                const std::string& prefix = "");

// `registers` joined big-endian into one unsigned number (16 bits each, at most 8 used).
unsigned __int128 _raw_int(std::span<const std::uint16_t> registers);

// The raw value of a point of `sunspec_type` held in `registers`: a text for "string" (cut
// at the first zero byte, ISO 8859-1, trimmed), a number for the floats and every other
// type (two's complement for int16, sunssf, int32 and int64); null when the point is not
// implemented (NOT_IMPLEMENTED, an accumulator at 0, a float NaN, an empty text). Integers
// beyond 64 bits are given as floating-point numbers.
Json decode_point(std::string_view sunspec_type, std::span<const std::uint16_t> registers);

// The German label of point `name` (its part after the last "."), with " (Modul {n})" when
// the name's first part carries the digits n; `fallback` when GERMAN has no entry.
std::string german_label(const std::string& name, const std::string& fallback);

// The point record of `point` with raw value `raw`: label, address, size, types, order,
// scale (from the scale-factor point found in `flat` and its value in `values`, or a numeric
// `sf`), scale_factor_address, units, the scaled value and implemented; for enumerated and
// bitfield points with symbols also `value_texts` or `bit_names` and the `value_text` of
// the raw value.
Json _describe(const FlatPoint& point, const Json& raw, const std::vector<FlatPoint>& flat, const ValueMap& values);

}  // namespace brisel::sunspec
