// Expected-value search: request validation in a fixed key order, and the answer
// with counts, recommendation and the best candidate groups.
#include "register_data/value_search.h"

#include <stdexcept>

#include "register_data/decoding.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "request/numbers.h"
#include "util/text.h"

namespace brisel::register_data {

using request::_float;
using request::_int;
using request::member_or;

namespace {

// Has static lifetime, so a reference bound to it stays valid for a whole function, whereas a
// temporary default lasts only to the end of its expression. As a default for a required key it
// lets a missing key fail the same check as an explicit null.
const Json NULL_JSON;

// A request text key read as text, trimmed and lower-cased (so 16 selects "16" and an
// explicit null reads "none").
std::string selection(const Json& request, const char* key, const char* fallback) {
  // The fallback passes through the same trimming and lower-casing as request text, so " ALL " and
  // "all" select the same entry.
  auto it = request.find(key);
  return ascii_lower(strip(it == request.end() ? fallback : value_text(*it)));
}

std::vector<std::uint16_t> parse_registers(const Json& request) {
  const Json& registers = member_or(request, "registers", NULL_JSON);
  // A missing key, null, a string such as "1,2" and an empty array all get this one message.
  if (!registers.is_array() || registers.empty()) throw BriselError("Zuerst einen Registerbereich lesen.");
  // The count is checked before any entry is read, so 126 unreadable entries report the count and
  // not the first bad value.
  if (registers.size() > MATCH_MAX_REGISTERS)
    throw BriselError("Für die Zielwertsuche sind höchstens 125 Register erlaubt.");
  std::vector<std::uint16_t> words;
  words.reserve(registers.size());
  // The range check comes before the cast, so narrowing to 16 bits loses nothing. 70000 throws
  // instead of wrapping to 4464.
  for (const Json& entry : registers)
    words.push_back(static_cast<std::uint16_t>(_int(entry, "Registerwert", 0, 65535)));
  return words;
}

// Turns the mode name into type indexes and keeps the table order, because that order ranks the
// types. "16" gives the indexes of uint16 and int16, in that order.
std::vector<int> parse_type_mode(const Json& request) {
  std::string mode = selection(request, "type_mode", "auto");
  for (const auto& row : MATCH_TYPE_MODES) {
    if (row.mode != mode) continue;
    std::vector<int> types;
    // The names come from the tables in the header and not from the request. The unchecked
    // dereference relies on type_index knowing each of them, so a name added to a table must be
    // known there too.
    for (std::string_view data_type : row.data_types) types.push_back(*type_index(data_type));
    return types;
  }
  throw BriselError("Unbekannte Datentyp-Auswahl.");
}

// Returns the position in QUANTITY_TYPE_SCORES instead of the name. The answer later uses that
// position to read the kind back, so request spelling such as " Power" comes out as the table's
// own text.
int parse_quantity(const Json& request) {
  std::string kind = selection(request, "quantity_kind", "free");
  for (std::size_t i = 0; i < QUANTITY_TYPE_SCORES.size(); ++i)
    if (QUANTITY_TYPE_SCORES[i].kind == kind) return static_cast<int>(i);
  throw BriselError("Unbekannte Messgrösse.");
}

std::vector<double> parse_factors(const Json& request) {
  std::vector<double> factors(MATCH_FACTORS.begin(), MATCH_FACTORS.end());
  const Json& custom = member_or(request, "custom_factor", NULL_JSON);
  // Null and the empty string both mean that no extra factor was entered. This has to be decided
  // before _float, which is there for real input such as -1 or "-1".
  if (custom.is_null() || (custom.is_string() && custom.get_ref<const std::string&>().empty())) return factors;
  double factor = _float(custom, "Zusatzfaktor", -1000000000000.0, 1000000000000.0);
  // Zero lies inside the accepted range, so it needs its own check. It would turn each finite
  // reading into 0 and say nothing about the register.
  if (factor == 0) throw BriselError("Der Zusatzfaktor darf nicht 0 sein.");
  // Compares doubles exactly. A custom 0.1 is already in the list and adds nothing, while -1 is
  // appended as one more factor to try on each reading.
  if (std::find(factors.begin(), factors.end(), factor) == factors.end()) factors.push_back(factor);
  return factors;
}

// An order index has meaning only together with the byte width: index 0 is "AB" for one register
// and "ABCD" for two. The register count is therefore doubled into bytes before the lookup, giving
// for example "Int32 · ABCD".
std::string equivalent_label(const Candidate& c) {
  return std::string(match_label(TYPE_COUNTS[c.type].data_type)) + " · " +
         std::string(orders_for_bytes(2 * c.register_count)[c.order]);
}

// Keeps the JSON number type of the reading: an integer register value is answered as 2301 and not
// as 2301.0, although the candidate can also carry a float.
Json raw_json(const Candidate& c) {
  if (c.raw_is_float) return c.raw_value;
  return static_cast<std::int64_t>(c.raw_value);  // exact: |raw| ≤ 2^53 − 1
}

// c.factor is an index into q.factors, custom factor included, so q must be the same query that
// produced the candidate.
Json candidate_json(const Candidate& c, const MatchQuery& q) {
  std::string_view data_type = TYPE_COUNTS[c.type].data_type;
  Json out = {{"address", c.address},
              {"offset", c.offset},
              {"register_count", c.register_count},
              {"type", match_label(data_type)},
              {"data_type", data_type},
              {"order", orders_for_bytes(2 * c.register_count)[c.order]},
              {"raw_value", _safe_value(raw_json(c))},
              {"factor", q.factors[c.factor]},
              {"value", _safe_value(c.value)},
              {"difference", _safe_value(c.difference)},
              {"direct_difference", _safe_value(c.direct_difference)},
              {"deviation_percent", _safe_value(c.deviation_percent)},
              {"within_tolerance", c.within_tolerance},
              {"polarity_mismatch", c.polarity_mismatch},
              {"confidence", c.confidence},
              {"confidence_label", confidence_label(c.confidence)},
              {"visu_type", search_visu_type(c.type)},
              {"reasons", candidate_reasons(c, q)},
              {"base_confidence", c.base_confidence},
              {"ranking_score", c.ranking_score},
              {"width_ambiguous", c.width_ambiguous}};
  // The two alternative keys exist only for ambiguous candidates. Readers should look at
  // width_ambiguous before using them.
  if (c.width_ambiguous) {
    out["width_alternative_address"] = c.alternative_address;
    out["width_alternative_type"] = search_visu_type(c.alternative_type);
  }
  return out;
}

}  // namespace

// The order of these steps decides which error a request with several bad keys gets. `limit` must
// point to a valid object and is written only once the keys before it have passed, so after a
// throw its value may be unchanged.
MatchQuery parse_match_request(const Json& request, std::size_t* limit) {
  if (!request.is_object()) throw std::invalid_argument("match request is not an object");
  MatchQuery q;
  q.registers = parse_registers(request);
  q.start_address = _int(member_or(request, "start_address", Json(0)), "Startadresse", 0, 65535);
  // The null default makes this key mandatory: leaving it out fails as not being a number, while
  // the tolerance below falls back to 10.
  q.expected = _float(member_or(request, "expected_value", NULL_JSON), "Erwarteter Wert", -1000000000000000.0,
                      1000000000000000.0);
  q.tolerance = _float(member_or(request, "tolerance_percent", Json(10)), "Toleranz", 0, 1000);
  q.types = parse_type_mode(request);
  q.quantity = parse_quantity(request);
  *limit = static_cast<std::size_t>(_int(member_or(request, "limit", Json(20)), "Trefferanzahl", 1, 100));
  q.factors = parse_factors(request);
  return q;
}

Json match_register_values(const Json& request) {
  std::size_t limit = 0;
  MatchQuery q = parse_match_request(request, &limit);
  MatchOutcome outcome = find_matches(q, limit);
  Json matches = Json::array();
  // Groups hold indexes into outcome.candidates. The first index is the representative that is
  // shown in full, and the rest shrink to labels.
  for (const auto& members : outcome.top_groups) {
    const Candidate& rep = outcome.candidates[members.front()];
    Json item = candidate_json(rep, q);
    std::string own = equivalent_label(rep);
    Json equivalent = Json::array();
    for (std::size_t k = 1; k < members.size(); ++k) {
      std::string label = equivalent_label(outcome.candidates[members[k]]);
      // A label equal to the representative's own is skipped, so a result is not listed as its own
      // equivalent.
      if (label != own) equivalent.push_back(std::move(label));
    }
    item["equivalent_interpretations"] = std::move(equivalent);
    matches.push_back(std::move(item));
  }
  Json recommendation = nullptr;
  // Only the first match can be recommended; if it misses the tolerance the answer holds null. It
  // is copied, so the match list stays complete when it is moved into the answer.
  if (!matches.empty() && matches[0]["within_tolerance"].get<bool>()) recommendation = matches[0];
  // The counts describe the whole search and not the cut list: 30 groups with the default limit
  // give unique_candidate_count 30 but 20 matches.
  return {{"ok", true},
          {"expected_value", q.expected},
          {"tolerance_percent", q.tolerance},
          {"quantity_kind", QUANTITY_TYPE_SCORES[static_cast<std::size_t>(q.quantity)].kind},
          {"checked_registers", q.registers.size()},
          {"candidate_count", outcome.candidates.size()},
          {"unique_candidate_count", outcome.group_count},
          {"within_tolerance", outcome.groups_within_tolerance},
          {"ambiguous_candidates", outcome.groups_ambiguous},
          {"recommendation", std::move(recommendation)},
          {"matches", std::move(matches)}};
}

}  // namespace brisel::register_data
