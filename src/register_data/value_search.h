// Expected-value search: finds the register, data type, order and factor that hold a value
// the technician knows, in a block of register words read before. Sends nothing to a device.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "register_data/match_candidates.h"
#include "util/json.h"

namespace brisel::register_data {

// Type selections (request key `type_mode`); the list order is the type priority.
struct MatchTypeMode {
  std::string_view mode;
  std::span<const std::string_view> data_types;
};
inline constexpr std::string_view MATCH_TYPES_AUTO[] = {"uint16", "int16", "uint32", "int32", "float32"};
inline constexpr std::string_view MATCH_TYPES_16[] = {"uint16", "int16"};
inline constexpr std::string_view MATCH_TYPES_32[] = {"uint32", "int32", "float32"};
inline constexpr std::string_view MATCH_TYPES_64[] = {"uint64", "int64", "float64"};
inline constexpr std::string_view MATCH_TYPES_ALL[] = {"uint16",  "int16",  "float16", "uint32", "int32",
                                                       "float32", "uint64", "int64",   "float64"};
inline constexpr std::array<MatchTypeMode, 5> MATCH_TYPE_MODES{{{"auto", MATCH_TYPES_AUTO},
                                                                {"16", MATCH_TYPES_16},
                                                                {"32", MATCH_TYPES_32},
                                                                {"64", MATCH_TYPES_64},
                                                                {"all", MATCH_TYPES_ALL}}};

inline constexpr std::size_t MATCH_MAX_REGISTERS = 125;

// POST /api/match-values. Validates `request` key by key (the first failure throws its
// BriselError 400), rates every interpretation of `registers` against `expected_value` and
// answers the counts, the recommendation and the first `limit` candidate groups. A request
// that is not a JSON object throws std::invalid_argument (the generic 500 answer).
Json match_register_values(const Json& request);

// The validated query and limit of `request`; throws as match_register_values does.
MatchQuery parse_match_request(const Json& request, std::size_t* limit);

}  // namespace brisel::register_data
