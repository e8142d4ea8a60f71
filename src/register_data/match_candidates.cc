// Expected-value search engine. Candidates live in one vector sized up front; sorting and
// grouping work on compact keys and indexes, so a worst-case block (125 registers, nine
// types, eleven factors: about 41 000 candidates) allocates only a handful of buffers.
// All arithmetic is plain double, evaluated in the written order (no fused multiply-add),
// so ratings and rounding do not depend on how the compiler contracts the arithmetic.
#include "register_data/match_candidates.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "register_data/decoding.h"
#include "util/text.h"

namespace brisel::register_data {
namespace {

// 2^53 - 1, the limit up to which a double tells every integer from its neighbours.
constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;
// The values are indexes into TYPE_COUNTS and SCORE_COLUMN, so the three lists must keep the same
// order. UINT32, INT32 and FLOAT32 must also stay adjacent, because WideIndex subtracts UINT32 to
// get a column from 0 to 2.
enum Type { BOOL, UINT16, INT16, FLOAT16, UINT32, INT32, FLOAT32, UINT64, INT64, FLOAT64 };
// Indexes of the first three rows of QUANTITY_TYPE_SCORES; reordering that table would silently
// change which quantity gets the power and energy rules.
enum Kind { FREE, ENERGY, POWER };

// Column of QUANTITY_TYPE_SCORES per TYPE_COUNTS index; -1 for float16 (and bool).
constexpr int SCORE_COLUMN[] = {-1, 0, 1, -1, 2, 3, 4, 5, 6, 7};
// Order scores by width slot (1, 2, 4 registers) and order index.
constexpr int ORDER_SCORES[3][4] = {{100, 65, 0, 0}, {100, 78, 94, 70}, {100, 76, 92, 68}};
// Parallel to MATCH_FACTORS: 0.00001 scores 96 and 0.000001 scores 92. Index 10, the custom
// factor, lies past the end and takes CUSTOM_FACTOR_SCORE instead.
constexpr int FACTOR_SCORES[] = {100, 100, 100, 100, 100, 96, 92, 96, 96, 96};
constexpr int CUSTOM_FACTOR_SCORE = 86;

int width_slot(int registers) { return registers == 1 ? 0 : registers == 2 ? 1 : 2; }
bool is_unsigned(int type) { return type == UINT16 || type == UINT32 || type == UINT64; }

// Rounds to one decimal, half to even on the exact binary value. x × 10 is exact enough to
// decide unless it lies next to a half; only then is the exact decimal expansion consulted.
double round_one_decimal(double x) {
  double scaled = x * 10.0;
  double fraction = std::fabs(scaled - std::trunc(scaled));
  // For 84.26 the scaled value is about 842.6, clearly off a half, so it rounds to 843 and gives
  // 84.3. For 84.25 it is 842.5, and the slower exact path decides.
  if (std::fabs(fraction - 0.5) > 1e-6) return std::nearbyint(scaled) / 10.0;
  return round_half_even(x, 1);
}

// Whether two finite doubles print alike with 12 significant digits ("%.12g").
bool same_12_digits(double a, double b) {
  if (std::signbit(a) != std::signbit(b)) return false;  // "-0" is not "0"
  if (a == b) return true;
  double largest = std::max(std::fabs(a), std::fabs(b));
  // One unit in the twelfth digit is at most 1e-11 of the number, so the doubled limit leaves
  // slack: this shortcut spares the formatting without separating a pair that prints alike.
  if (std::fabs(a - b) > largest * 2e-11) return false;  // further apart than one 12th digit
  char ta[32], tb[32];
  // Twelve digits with sign, point and exponent fit well within 32 characters, so the error code
  // is not read.
  auto ea = std::to_chars(ta, ta + sizeof ta, a, std::chars_format::general, 12).ptr;
  auto eb = std::to_chars(tb, tb + sizeof tb, b, std::chars_format::general, 12).ptr;
  return std::string_view(ta, static_cast<std::size_t>(ea - ta)) ==
         std::string_view(tb, static_cast<std::size_t>(eb - tb));
}

// Holds a reference, so the query must outlive the rater. The members are initialised in
// declaration order; divisor reads abs_expected and must stay below it.
struct Rater {
  const MatchQuery& q;
  double abs_expected = std::fabs(q.expected);
  // The floor of 1 avoids dividing by zero and tames small expected values: for 0.5 expected and
  // 0.6 read, the deviation is 10 %, not 20 %.
  double divisor = std::max(abs_expected, 1.0);
  bool power = q.quantity == POWER;

  // Reads value, type, order, factor, address and register_count, so the caller must fill these
  // first. It sets the rating fields but leaves the alternative reading to width_check.
  void rate(Candidate& c) const {
    double direct = std::fabs(c.value - q.expected);
    double magnitude = std::fabs(std::fabs(c.value) - abs_expected);
    c.direct_difference = direct;
    // For power, a reading with the opposite sign is judged by its magnitude. With 500 expected
    // and -498 read, the direct difference is 998 but the magnitude differs by 2, so the deviation
    // is 0.4 % and the mismatch is flagged.
    c.polarity_mismatch =
        power && q.expected != 0 && c.value != 0 && (c.value < 0) != (q.expected < 0) && magnitude < direct;
    c.difference = c.polarity_mismatch ? magnitude : direct;
    c.deviation_percent = c.difference / divisor * 100.0;
    c.within_tolerance = c.deviation_percent <= q.tolerance;
    // Falls linearly from 100 at an exact match to 0 at the edge of the tolerance: 2.5 % deviation
    // at 10 % tolerance gives 75. With zero tolerance the division is skipped and only an exact
    // match scores.
    double proximity = q.tolerance > 0 ? std::max(0.0, 100.0 - c.deviation_percent / q.tolerance * 100.0)
                                       : (c.difference == 0 ? 100.0 : 0.0);
    // The weights add up to 1, which keeps the result between 0 and 100. A perfect float16 match
    // at an unscaled factor gets 30 + 16 + 18 + 7 + 5 = 76.
    double confidence = 0.30 * proximity + 0.40 * type_score(c.type) +
                        0.18 * ORDER_SCORES[width_slot(c.register_count)][c.order] + 0.07 * factor_score(c.factor) +
                        0.05 * alignment_score(c);
    // All three start equal. width_check later lowers confidence and ranking_score but leaves
    // base_confidence alone, so its comparisons do not depend on which pairs were handled before.
    c.confidence = c.base_confidence = c.ranking_score = round_one_decimal(confidence);
    c.width_ambiguous = false;
    c.partner_note_count = 0;
  }

  double type_score(int type) const {
    int column = SCORE_COLUMN[type];
    int score =
        column < 0
            ? FLOAT16_TYPE_SCORE
            : QUANTITY_TYPE_SCORES[static_cast<std::size_t>(q.quantity)].scores[static_cast<std::size_t>(column)];
    // The cap costs an unsigned type up to 36 points of confidence, as the type score weighs 0.40
    // and can fall from 100 to 10.
    if (q.expected < 0 && is_unsigned(type)) score = std::min(score, 10);
    return score;
  }
  static double factor_score(int factor) { return factor < 10 ? FACTOR_SCORES[factor] : CUSTOM_FACTOR_SCORE; }
  // A wide reading at an odd address loses 10 points here, which is half a point of confidence.
  static double alignment_score(const Candidate& c) { return c.register_count == 1 || c.address % 2 == 0 ? 100 : 90; }
};

// Finite raw number of one interpretation; false when it cannot be a candidate.
bool raw_number(const RawNumber& r, double* raw, bool* is_float) {
  *is_float = r.kind == RawNumber::Kind::floating;
  if (*is_float) {
    *raw = r.float_value;
    return std::isfinite(*raw);
  }
  if (r.kind == RawNumber::Kind::unsigned_integer) {
    *raw = static_cast<double>(r.unsigned_value);
    // Beyond this limit a double would change the number: 9007199254740993 would turn into
    // 9007199254740992.
    return r.unsigned_value <= 9007199254740991ULL;
  }
  *raw = static_cast<double>(r.signed_value);
  // The check can follow the conversion, since an integer above the limit converts to at least
  // 2^53. Working on the double also avoids negating INT64_MIN.
  return std::fabs(*raw) <= MAX_SAFE_INTEGER;
}

// Two-register candidates by (offset, type, order, factor), for the width check.
class WideIndex {
 public:
  // One slot for each offset, two-register type, order and factor; -1 marks a combination without
  // a candidate.
  WideIndex(std::size_t offsets, std::size_t factors) : factors_(factors), slots_(offsets * 3 * 4 * factors, -1) {}
  // Requires a type from UINT32 to FLOAT32 and has no range check. With ten factors, offset 1,
  // INT32, order 2 and factor 3 land in slot ((1 * 3 + 1) * 4 + 2) * 10 + 3 = 183.
  int& at(long long offset, int type, int order, int factor) {
    return slots_[((static_cast<std::size_t>(offset) * 3 + static_cast<std::size_t>(type - UINT32)) * 4 +
                   static_cast<std::size_t>(order)) *
                      factors_ +
                  static_cast<std::size_t>(factor)];
  }

 private:
  std::size_t factors_;
  std::vector<int> slots_;
};

// Builds candidates by offset, then type, order and factor. Later steps refer to them by their
// position in this vector, so it must not be reordered afterwards.
std::vector<Candidate> generate(const MatchQuery& q, WideIndex& wide) {
  const auto n = static_cast<int>(q.registers.size());
  const auto factors = static_cast<int>(q.factors.size());
  std::size_t bound = 0;
  // Sums the orders of the selected types. Nine types have 30, so 30 * 125 registers * 11 factors
  // gives 41 250, an upper bound that keeps push_back from reallocating.
  for (int type : q.types) bound += orders_for_bytes(2 * TYPE_COUNTS[static_cast<std::size_t>(type)].registers).size();
  std::vector<Candidate> out;
  out.reserve(bound * q.registers.size() * q.factors.size());
  Rater rater{q};
  for (int offset = 0; offset < n; ++offset) {
    for (std::size_t rank = 0; rank < q.types.size(); ++rank) {
      int type = q.types[rank];
      int count = TYPE_COUNTS[static_cast<std::size_t>(type)].registers;
      // Skips a type that would read past the block, but goes on, because a narrower type later in
      // the selection may still fit.
      if (offset + count > n) continue;
      auto orders = static_cast<int>(orders_for_bytes(2 * count).size());
      for (int order = 0; order < orders; ++order) {
        double raw;
        bool is_float;
        if (!raw_number(decode_number(&q.registers[static_cast<std::size_t>(offset)], type, order), &raw, &is_float))
          continue;
        for (int f = 0; f < factors; ++f) {
          double value = raw * q.factors[static_cast<std::size_t>(f)];
          // A finite raw number can still overflow here: 1e306 times 1000 is infinite.
          if (!std::isfinite(value)) continue;
          Candidate c{};
          c.raw_value = raw;
          c.value = value;
          c.address = q.start_address + offset;
          c.offset = offset;
          c.type = static_cast<std::uint8_t>(type);
          c.type_rank = static_cast<std::uint8_t>(rank);
          c.order = static_cast<std::uint8_t>(order);
          c.factor = static_cast<std::uint8_t>(f);
          c.register_count = static_cast<std::uint8_t>(count);
          c.raw_is_float = is_float;
          rater.rate(c);
          // The size before push_back is the index this candidate is about to get, so the two
          // lines must stay in this order.
          if (count == 2) wide.at(offset, type, order, f) = static_cast<int>(out.size());
          out.push_back(c);
        }
      }
    }
  }
  return out;
}

// Whether `a` is the better-preferred partner than `b`.
bool preferred(const Candidate& a, int ia, const Candidate& b, int ib) {
  // Uses base_confidence because confidence may already be capped by an earlier pair. The final
  // comparison of indexes leaves no ties between different candidates.
  if (a.base_confidence != b.base_confidence) return a.base_confidence > b.base_confidence;
  if ((a.order == 0) != (b.order == 0)) return a.order == 0;
  if (a.address != b.address) return a.address < b.address;
  return ia < ib;
}

// A 32-bit integer whose high word is 0 shows the same number in its low register: pair
// such readings so that the complete 32-bit reading ranks first.
void width_check(std::vector<Candidate>& cs, const MatchQuery& q, WideIndex& wide) {
  // Absorbs rounding in the scaled values: 230 expected allows a gap of 2.3e-7.
  const double epsilon = std::max(std::fabs(q.expected), 1.0) * 1e-9;
  std::vector<int> partners;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    Candidate& narrow = cs[i];
    if (narrow.register_count != 1 || !narrow.within_tolerance) continue;
    partners.clear();
    int best = -1;
    // A pair that contains this register starts at it or one before it. The registers 0, 230 read
    // as 230 in ABCD order from the first, and 230, 0 do so in CDAB order, where the narrow
    // reading shares the offset.
    for (int offset : {narrow.offset, narrow.offset - 1}) {
      if (offset < 0) continue;
      for (int type : q.types) {
        if (TYPE_COUNTS[static_cast<std::size_t>(type)].registers != 2) continue;
        for (int order = 0; order < 4; ++order) {
          // Looking up the same factor means that equal values stem from equal raw numbers, up to
          // rounding.
          int j = wide.at(offset, type, order, narrow.factor);
          if (j < 0) continue;
          const Candidate& p = cs[static_cast<std::size_t>(j)];
          if (!p.within_tolerance || std::fabs(p.value - narrow.value) > epsilon ||
              std::fabs(p.base_confidence - narrow.base_confidence) > 10)
            continue;
          partners.push_back(j);
          if (best < 0 || preferred(p, j, cs[static_cast<std::size_t>(best)], best)) best = j;
        }
      }
    }
    if (best < 0) continue;
    const Candidate& chosen = cs[static_cast<std::size_t>(best)];
    narrow.width_ambiguous = true;
    narrow.alternative_address = chosen.address;
    narrow.alternative_type = chosen.type;
    // Puts the narrow reading at least one point behind its partner: with 95 against 92 it ranks
    // at 91.
    narrow.ranking_score = std::min(narrow.base_confidence, chosen.base_confidence - 1);
    // The caps of 84 here and 87 below keep both readings under the 88 that confidence_label needs
    // for "hoch".
    narrow.confidence = std::min(narrow.confidence, 84.0);
    for (int j : partners) {
      Candidate& p = cs[static_cast<std::size_t>(j)];
      p.width_ambiguous = true;
      // A later narrow reading overwrites this alternative, while partner_notes collects the
      // distinct addresses. Two places suffice, since a two-register reading covers two addresses.
      p.alternative_address = narrow.address;
      p.alternative_type = narrow.type;
      p.confidence = std::min(p.confidence, 87.0);
      bool noted = false;
      for (int k = 0; k < p.partner_note_count; ++k) noted |= p.partner_notes[k] == narrow.address;
      if (!noted && p.partner_note_count < 2) p.partner_notes[p.partner_note_count++] = narrow.address;
    }
  }
}

// Ascending rank: within tolerance first; then by score; ties by address, type, factor, order.
struct RankKey {
  bool outside;
  double first;
  double second;
  std::uint32_t tail;
};

RankKey rank_key(const Candidate& c) {
  // Packs the tie-breakers into one number, so type_rank and factor must stay below 16 and order
  // below 4. Offset 2, rank 1, factor 3 and order 2 give ((2 * 16 + 1) * 16 + 3) * 4 + 2 = 2126.
  // No two candidates share a tail, which makes the ranking repeatable.
  std::uint32_t tail = ((static_cast<std::uint32_t>(c.offset) * 16 + c.type_rank) * 16 + c.factor) * 4 + c.order;
  // Scores are negated so that an ascending sort puts the highest first. Outside the tolerance the
  // deviation leads and confidence breaks ties.
  if (c.within_tolerance) return {false, -c.ranking_score, c.deviation_percent, tail};
  return {true, c.deviation_percent, -c.confidence, tail};
}

bool ranks_before(const RankKey& a, const RankKey& b) {
  if (a.outside != b.outside) return b.outside;
  if (a.first != b.first) return a.first < b.first;
  if (a.second != b.second) return a.second < b.second;
  return a.tail < b.tail;
}

// Groups: same address, register count, factor and value at 12 significant digits. A group
// can only hold readings of one offset, width and factor group, so each candidate is compared
// with the few groups of its bucket.
void group(const MatchQuery& q, const std::vector<RankKey>& keys, std::size_t limit, MatchOutcome& out) {
  const auto& cs = out.candidates;
  std::size_t factors = q.factors.size();
  std::vector<std::size_t> factor_group(factors);
  for (std::size_t f = 0; f < factors; ++f) {
    // Factors that print alike share the lowest index: a custom 0.1 at index 10 joins group 1, so
    // its readings merge with those of the built-in factor.
    factor_group[f] = f;
    for (std::size_t g = 0; g < f; ++g)
      if (same_12_digits(q.factors[f], q.factors[g])) {
        factor_group[f] = g;
        break;
      }
  }
  constexpr std::size_t PER_BUCKET = 24;  // 3 types × 4 orders × at most 2 factors alike
  std::size_t buckets = q.registers.size() * 3 * factors;
  std::vector<std::uint32_t> bucket_groups(buckets * PER_BUCKET);
  std::vector<std::uint8_t> bucket_size(buckets, 0);
  // Indexed by group number: first holds the candidate that opened the group and stays fixed for
  // value comparisons, while best follows the highest-ranked member. group_of leads from a
  // candidate back to its group.
  std::vector<std::uint32_t> first, best, group_of(cs.size());
  for (std::uint32_t i = 0; i < cs.size(); ++i) {
    const Candidate& c = cs[i];
    std::size_t b =
        (static_cast<std::size_t>(c.offset) * 3 + static_cast<std::size_t>(width_slot(c.register_count))) * factors +
        factor_group[c.factor];
    std::uint32_t* slots = &bucket_groups[b * PER_BUCKET];
    std::size_t g = SIZE_MAX;
    for (std::size_t k = 0; k < bucket_size[b]; ++k)
      if (same_12_digits(cs[first[slots[k]]].value, c.value)) {
        g = slots[k];
        break;
      }
    if (g == SIZE_MAX) {
      g = first.size();
      first.push_back(i);
      best.push_back(i);
      slots[bucket_size[b]++] = static_cast<std::uint32_t>(g);
    } else if (ranks_before(keys[i], keys[best[g]])) {
      best[g] = i;
    }
    group_of[i] = static_cast<std::uint32_t>(g);
  }
  out.group_count = first.size();
  // Counts every group through its representative, including groups beyond the limit.
  for (std::uint32_t rep : best) {
    out.groups_within_tolerance += cs[rep].within_tolerance;
    out.groups_ambiguous += cs[rep].width_ambiguous;
  }
  auto before = [&](std::uint32_t a, std::uint32_t b) { return ranks_before(keys[a], keys[b]); };
  std::size_t shown = std::min(limit, best.size());
  // Sorts just the groups to be shown. From here on a position in best is no longer a group
  // number, which is why slot_of goes through group_of.
  std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(shown), best.end(), before);
  std::vector<int> slot_of(first.size(), -1);
  for (std::size_t s = 0; s < shown; ++s) slot_of[group_of[best[s]]] = static_cast<int>(s);
  out.top_groups.assign(shown, {});
  for (std::uint32_t i = 0; i < cs.size(); ++i)
    if (int s = slot_of[group_of[i]]; s >= 0) out.top_groups[static_cast<std::size_t>(s)].push_back(i);
  for (auto& members : out.top_groups) std::sort(members.begin(), members.end(), before);
}

}  // namespace

// The steps depend on each other: generate fills the index that width_check searches, and the keys
// must be taken after width_check has lowered the scores. Keys and candidates share their indexes.
MatchOutcome find_matches(const MatchQuery& query, std::size_t limit) {
  MatchOutcome out;
  WideIndex wide(query.registers.size(), query.factors.size());
  out.candidates = generate(query, wide);
  width_check(out.candidates, query, wide);
  std::vector<RankKey> keys(out.candidates.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = rank_key(out.candidates[i]);
  group(query, keys, limit, out);
  return out;
}

std::string_view confidence_label(double confidence) {
  return confidence >= 88 ? "hoch" : confidence >= 72 ? "mittel" : "niedrig";
}

std::string_view search_visu_type(int type) {
  if (type == FLOAT16) return FLOAT16_VISU_TYPE;
  return visu_type(TYPE_COUNTS[static_cast<std::size_t>(type)].data_type);
}

// Collects up to three parts in order: deviation, if within tolerance, then the first type remark
// that fits, then the byte order. Width notes are pushed in behind the first.
std::vector<std::string> candidate_reasons(const Candidate& c, const MatchQuery& q) {
  std::vector<std::string> reasons;
  std::string deviation = fixed(c.deviation_percent, 3);
  if (c.polarity_mismatch && c.within_tolerance)
    reasons.push_back("Betrag passt (" + deviation +
                      " %); Vorzeichen ist entgegengesetzt – Energieflussrichtung prüfen.");
  else if (c.within_tolerance)
    reasons.push_back("Messwert liegt innerhalb der Toleranz (" + deviation + " %).");
  if (q.quantity == POWER && c.type == INT32)
    reasons.push_back("SINT32 passt zu einer vorzeichenbehafteten Leistung.");
  else if (q.quantity == ENERGY && c.type == UINT32)
    reasons.push_back("UINT32 ist typisch für einen positiven Zählerstand.");
  else if (q.expected < 0 && is_unsigned(c.type))
    reasons.push_back("Vorzeichenloser Datentyp passt schlecht zu einem negativen Sollwert.");
  else if (c.register_count == 2)
    reasons.push_back("32-Bit-Messwert über zwei zusammenhängende Register.");
  else if (c.register_count == 1 && (q.quantity == POWER || q.quantity == ENERGY))
    reasons.push_back("Nur 16 Bit; bei Energie- und Leistungswerten weniger typisch.");
  // The order index counts within one width, so it needs register_count to become a name.
  std::string order(orders_for_bytes(2 * c.register_count)[c.order]);
  if (c.order == 0)
    reasons.push_back("Standard-Reihenfolge " + order + ".");
  else if (order == "CDAB" || order == "GHEFCDAB")
    reasons.push_back("Word-Reihenfolge " + order + " ist bei Modbus gebräuchlich.");
  else
    reasons.push_back("Byte-Tausch " + order + "; als Zufallstreffer kritischer prüfen.");
  auto insert_second = [&](const std::string& reason) {
    // Inserting R into A, B, C gives A, R, B: the last reason, usually the byte order, makes room.
    // With several notes the latest one comes first.
    reasons.insert(reasons.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(reasons.size())), reason);
    if (reasons.size() > 3) reasons.resize(3);
  };
  if (c.width_ambiguous && c.register_count == 1)
    insert_second("Identischer Teilwert eines möglichen 32-Bit-Datenpunkts ab Register " +
                  std::to_string(c.alternative_address) + ".");
  for (int k = 0; k < c.partner_note_count; ++k) {
    std::string reason = "Der Wert erscheint zugleich als 16-Bit-Teilregister " + std::to_string(c.partner_notes[k]) +
                         "; 32-Bit wird vollständig bevorzugt.";
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) insert_second(reason);
  }
  return reasons;
}

}  // namespace brisel::register_data
