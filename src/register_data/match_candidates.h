// The engine of the expected-value search: every interpretation of a register block rated
// against the known value, the 16/32-bit width check, ranking and grouping. Plain records,
// no JSON; value_search.h turns requests and results into JSON.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::register_data {

// Quantity kinds with how typical each data type is for them, 0 to 100.
// Columns: uint16, int16, uint32, int32, float32, uint64, int64, float64.
struct QuantityScores {
  std::string_view kind;
  std::array<int, 8> scores;
};
inline constexpr std::array<QuantityScores, 8> QUANTITY_TYPE_SCORES{{
    {"free", {82, 82, 94, 94, 92, 80, 80, 78}},
    {"energy", {68, 55, 100, 92, 82, 94, 84, 78}},
    {"power", {42, 62, 52, 100, 92, 64, 82, 76}},
    {"voltage", {86, 70, 84, 76, 100, 62, 58, 82}},
    {"current", {78, 82, 82, 88, 100, 60, 64, 82}},
    {"frequency", {88, 72, 82, 74, 100, 55, 52, 78}},
    {"temperature", {62, 92, 70, 88, 100, 50, 62, 78}},
    {"percent", {94, 84, 76, 72, 88, 48, 48, 68}},
}};

// float16 is tried in the selection "all" but has no column above: it scores below every
// listed type for every quantity, so a perfect float16 match reaches "mittel" at best.
inline constexpr int FLOAT16_TYPE_SCORE = 40;
// Its visualisation type in search results (the visualisation has no half-precision type).
inline constexpr std::string_view FLOAT16_VISU_TYPE = "FLOAT16";

// Factors in priority order; a custom factor is tried as the eleventh.
inline constexpr std::array<double, 10> MATCH_FACTORS{1, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 10, 100, 1000};

// What to search: the block, the known value and the selections (already validated).
struct MatchQuery {
  std::vector<std::uint16_t> registers;
  long long start_address = 0;
  double expected = 0;
  double tolerance = 10;        // percent
  std::vector<int> types;       // indexes into TYPE_COUNTS, in priority order
  int quantity = 0;             // index into QUANTITY_TYPE_SCORES
  std::vector<double> factors;  // MATCH_FACTORS, plus a custom factor
};

// One rated interpretation.
struct Candidate {
  double raw_value;
  double value;
  double difference;
  double direct_difference;
  double deviation_percent;
  double confidence;
  double base_confidence;
  double ranking_score;
  long long address;
  long long alternative_address;
  long long partner_notes[2];  // addresses of narrow readings noted on a 32-bit reading
  int offset;
  std::uint8_t type;       // index into TYPE_COUNTS
  std::uint8_t type_rank;  // position in the selection
  std::uint8_t order;      // index into the width's orders
  std::uint8_t factor;     // index into MatchQuery::factors
  std::uint8_t register_count;
  std::uint8_t alternative_type;  // TYPE_COUNTS index of the paired reading
  std::uint8_t partner_note_count;
  bool raw_is_float;
  bool within_tolerance;
  bool polarity_mismatch;
  bool width_ambiguous;
};

// All candidates (generation order) with their groups.
struct MatchOutcome {
  std::vector<Candidate> candidates;
  std::size_t group_count = 0;
  std::size_t groups_within_tolerance = 0;
  std::size_t groups_ambiguous = 0;
  // The first `limit` groups in rank order: each is its members in rank order, the
  // representative first.
  std::vector<std::vector<std::uint32_t>> top_groups;
};

// Generates, rates, width-checks, ranks and groups. Requires: a valid query with 1 to
// 125 registers.
MatchOutcome find_matches(const MatchQuery& query, std::size_t limit);

// "hoch" from 88, "mittel" from 72, else "niedrig".
std::string_view confidence_label(double confidence);

// The German reasons of `candidate` (at most three).
std::vector<std::string> candidate_reasons(const Candidate& candidate, const MatchQuery& query);

// Visualisation type of TYPE_COUNTS[`type`] as search results name it.
std::string_view search_visu_type(int type);

}  // namespace brisel::register_data
