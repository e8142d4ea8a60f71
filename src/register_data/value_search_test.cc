/*
 * Runs the expected-value search on small register blocks with literal JSON requests and compares
 * counts, ranking, confidence and German reason texts with exact values. Most tests go through
 * match_register_values and read the JSON answer; one calls parse_match_request and find_matches
 * directly to see candidates that grouping would fold away. The expected numbers depend on the
 * factor table, the score weights and the type order together, so a change to one of these can
 * move results in several tests.
 */
#include "register_data/value_search.h"

#include <gtest/gtest.h>

#include "register_data/decoding.h"
#include "request/brisel_error.h"

namespace brisel::register_data {
namespace {

Json search(Json request) { return match_register_values(request); }

// The returned candidate with these keys, or null.
Json find_match(const Json& answer, long long address, const std::string& data_type, const std::string& order,
                double factor) {
  // Sees only the groups within the request's limit and only their representatives, so callers
  // raise the limit to 100. The factor is compared exactly and must be written as the same double.
  for (const Json& m : answer["matches"])
    if (m["address"] == address && m["data_type"] == data_type && m["order"] == order &&
        m["factor"].get<double>() == factor)
      return m;
  // Callers that could miss should check for null first, so that a failure points to the missing
  // candidate and not to one of its fields.
  return nullptr;
}

TEST(ValueSearchTest, VoltageInOneRegister) {
  Json a =
      search({{"registers", {2301}}, {"start_address", 100}, {"expected_value", 230.1}, {"quantity_kind", "voltage"}});
  // Two types, two byte orders and ten factors make 40. In order AB both types read 2301 and share
  // 10 groups; in order BA they read 64776 and -760 and keep 10 each, which gives 30.
  EXPECT_EQ(a["candidate_count"], 40);
  EXPECT_EQ(a["unique_candidate_count"], 30);
  EXPECT_EQ(a["within_tolerance"], 1);
  EXPECT_EQ(a["ambiguous_candidates"], 0);
  EXPECT_EQ(a["checked_registers"], 1);
  EXPECT_EQ(a["quantity_kind"], "voltage");
  // The default limit of 20 cuts the 30 groups.
  EXPECT_EQ(a["matches"].size(), 20u);
  const Json& m = a["matches"][0];
  EXPECT_EQ(a["recommendation"], m);
  EXPECT_EQ(m["type"], "UInt16");
  EXPECT_EQ(m["order"], "AB");
  EXPECT_EQ(m["address"], 100);
  EXPECT_EQ(m["offset"], 0);
  EXPECT_EQ(m["register_count"], 1);
  EXPECT_EQ(m["factor"], 0.1);
  EXPECT_EQ(m["raw_value"], 2301);
  EXPECT_TRUE(m["raw_value"].is_number_integer());
  // This is the double product 2301 * 0.1, which is not the same double as 230.1. The value is
  // answered without rounding.
  EXPECT_EQ(m["value"], 230.10000000000002);
  EXPECT_EQ(m["confidence"], 94.4);
  EXPECT_EQ(m["confidence_label"], "hoch");
  EXPECT_EQ(m["visu_type"], "UINT16");
  EXPECT_EQ(m["reasons"], Json({"Messwert liegt innerhalb der Toleranz (0.000 %).", "Standard-Reihenfolge AB."}));
  EXPECT_EQ(m["equivalent_interpretations"], Json({"Int16 · AB"}));
  EXPECT_EQ(m["width_ambiguous"], false);
  EXPECT_FALSE(m.contains("width_alternative_address"));
  EXPECT_EQ(a["matches"][1]["within_tolerance"], false);
}

TEST(ValueSearchTest, EnergyCounterInTwoRegisters) {
  Json a = search({{"registers", {0x0001, 0xE240}},
                   {"start_address", 100},
                   {"expected_value", 12345.6},
                   {"quantity_kind", "energy"}});
  // The two single registers give 40 candidates each, and the pair gives three 32-bit types times
  // four orders times ten factors, 120 more.
  EXPECT_EQ(a["candidate_count"], 200);
  EXPECT_EQ(a["unique_candidate_count"], 140);
  const Json& m = a["matches"][0];
  EXPECT_EQ(m["type"], "UInt32");
  EXPECT_EQ(m["order"], "ABCD");
  EXPECT_EQ(m["address"], 100);
  EXPECT_EQ(m["factor"], 0.1);
  // 0x0001E240 is 123456, and times 0.1 that is the expected reading. Its top bit is clear, so
  // Int32 reads the same number and appears as the equivalent.
  EXPECT_EQ(m["value"], 12345.6);
  EXPECT_EQ(m["confidence"], 100.0);
  EXPECT_EQ(m["reasons"], Json({"Messwert liegt innerhalb der Toleranz (0.000 %).",
                                "UINT32 ist typisch für einen positiven Zählerstand.", "Standard-Reihenfolge ABCD."}));
  EXPECT_EQ(m["equivalent_interpretations"], Json({"Int32 · ABCD"}));
}

// The high word is 0, so register 101 alone reads 1234, the same as the pair from 100. Both
// readings hit 123.4 with factor 0.1, and the search has to prefer the wide one.
TEST(ValueSearchTest, LowWordOfA32BitValueIsWidthAmbiguous) {
  Json a = search(
      {{"registers", {0x0000, 0x04D2}}, {"start_address", 100}, {"expected_value", 123.4}, {"quantity_kind", "power"}});
  const Json& first = a["matches"][0];
  EXPECT_EQ(first["type"], "Int32");
  EXPECT_EQ(first["order"], "ABCD");
  EXPECT_EQ(first["factor"], 0.1);
  EXPECT_EQ(first["confidence"], 100.0);
  EXPECT_EQ(first["equivalent_interpretations"], Json({"UInt32 · ABCD"}));
  const Json& second = a["matches"][1];
  EXPECT_EQ(second["type"], "Int16");
  EXPECT_EQ(second["order"], "AB");
  EXPECT_EQ(second["address"], 101);
  EXPECT_EQ(second["factor"], 0.1);
  // The base score is kept beside the adjusted ones: 84.8 becomes a shown confidence of 84.0 and a
  // ranking score of 79.8, which is 5 below the base.
  EXPECT_EQ(second["base_confidence"], 84.8);
  EXPECT_EQ(second["confidence"], 84.0);
  EXPECT_EQ(second["confidence_label"], "mittel");
  EXPECT_EQ(second["ranking_score"], 79.8);
  EXPECT_EQ(second["width_ambiguous"], true);
  EXPECT_EQ(second["width_alternative_address"], 100);
  // The alternative named here is UINT32 although the first match is shown as Int32; both read the
  // same value at address 100.
  EXPECT_EQ(second["width_alternative_type"], "UINT32");
  EXPECT_EQ(second["reasons"], Json({"Messwert liegt innerhalb der Toleranz (0.000 %).",
                                     "Identischer Teilwert eines möglichen 32-Bit-Datenpunkts ab Register 100.",
                                     "Nur 16 Bit; bei Energie- und Leistungswerten weniger typisch."}));
  EXPECT_EQ(second["equivalent_interpretations"], Json({"UInt16 · AB"}));
  EXPECT_EQ(a["ambiguous_candidates"], 1);
  // The UInt32 partner (base 80.8) is capped at 87 and keeps its ranking score.
  Json all = search({{"registers", {0x0000, 0x04D2}},
                     {"start_address", 100},
                     {"expected_value", 123.4},
                     {"quantity_kind", "power"},
                     {"type_mode", "32"}});
  // Mode "32" produces no 16-bit readings, so nothing narrow can collide with the wide one and the
  // flag stays false.
  ASSERT_EQ(all["matches"][0]["type"], "Int32");
  EXPECT_EQ(all["matches"][0]["width_ambiguous"], false);
}

// With both words 0, each half equals the full 32-bit value. The wide reading therefore collects a
// reason from both halves, while the alternative fields have room for only one.
TEST(ValueSearchTest, PartnerOfTwoNarrowReadingsNotesBoth) {
  Json a = search({{"registers", {0, 0}}, {"start_address", 100}, {"expected_value", 0}});
  const Json& m = a["matches"][0];
  EXPECT_EQ(m["type"], "UInt32");
  EXPECT_EQ(m["order"], "ABCD");
  EXPECT_EQ(m["factor"], 1.0);
  EXPECT_EQ(m["base_confidence"], 97.6);
  EXPECT_EQ(m["ranking_score"], 97.6);
  // Only the shown confidence is capped. The ranking score stays at 97.6, so the wide reading
  // keeps first place, and the label follows the capped number.
  EXPECT_EQ(m["confidence"], 87.0);
  EXPECT_EQ(m["confidence_label"], "mittel");
  EXPECT_EQ(m["width_alternative_address"], 101);  // the last narrow reading visited
  EXPECT_EQ(m["width_alternative_type"], "SINT16");
  EXPECT_EQ(m["reasons"],
            Json({"Messwert liegt innerhalb der Toleranz (0.000 %).",
                  "Der Wert erscheint zugleich als 16-Bit-Teilregister 101; 32-Bit wird vollständig bevorzugt.",
                  "Der Wert erscheint zugleich als 16-Bit-Teilregister 100; 32-Bit wird vollständig bevorzugt."}));
  // Three 32-bit types in four orders all read 0, which makes 12 labels; the representative's own
  // is left out.
  EXPECT_EQ(m["equivalent_interpretations"].size(), 11u);
}

TEST(ValueSearchTest, ReversedEnergyFlowMatchesByMagnitude) {
  Json a = search(
      {{"registers", {0xFFFF, 0xFB2E}}, {"start_address", 100}, {"expected_value", 1234}, {"quantity_kind", "power"}});
  // Two of the four float32 orders, ABCD and BADC, read as NaN here and yield no candidates. That
  // takes 2 * 10 away from the usual 200.
  EXPECT_EQ(a["candidate_count"], 180);
  const Json& m = a["matches"][0];
  EXPECT_EQ(m["type"], "Int32");
  EXPECT_EQ(m["order"], "ABCD");
  EXPECT_EQ(m["factor"], 1.0);
  EXPECT_EQ(m["value"], -1234.0);
  EXPECT_EQ(m["polarity_mismatch"], true);
  // 0xFFFFFB2E is -1234 as Int32. For power the rated difference compares magnitudes and is 0,
  // while the direct difference keeps the sign: 1234 - (-1234) = 2468.
  EXPECT_EQ(m["difference"], 0.0);
  EXPECT_EQ(m["direct_difference"], 2468.0);
  EXPECT_EQ(m["confidence"], 100.0);
  EXPECT_EQ(m["reasons"][0], "Betrag passt (0.000 %); Vorzeichen ist entgegengesetzt – Energieflussrichtung prüfen.");
  EXPECT_EQ(m["reasons"][1], "SINT32 passt zu einer vorzeichenbehafteten Leistung.");
}

TEST(ValueSearchTest, NegativeExpectedValueAndUnsignedTypes) {
  // UInt32 readings fold into the better-rated Int32 groups, so look at every candidate.
  std::size_t limit = 0;
  MatchQuery q = parse_match_request(
      {{"registers", {0x0000, 0x00C8}}, {"expected_value", -200}, {"quantity_kind", "energy"}}, &limit);
  MatchOutcome outcome = find_matches(q, limit);
  // Takes table indexes, not names or factor values, and looks only at order 0. The returned
  // reference points into outcome.candidates, so outcome must outlive its use.
  auto find = [&](int offset, int type, int factor) -> const Candidate& {
    for (const Candidate& c : outcome.candidates)
      if (c.offset == offset && c.type == type && c.order == 0 && c.factor == factor) return c;
    // A reference cannot express "not found", so a miss ends the test with an exception.
    throw std::runtime_error("no such candidate");
  };
  const Candidate& u32 = find(0, *type_index("uint32"), 0);
  // The type part is 0.4 * 10 = 4, the other parts add 18 + 7 + 5, and closeness adds nothing: 34.
  EXPECT_EQ(u32.confidence, 34.0);  // type score capped at 10, outside tolerance
  EXPECT_EQ(candidate_reasons(u32, q), std::vector<std::string>({"UINT32 ist typisch für einen positiven Zählerstand.",
                                                                 "Standard-Reihenfolge ABCD."}));
  // Offset 1 is the register holding 0x00C8, which is 200. The sign warning has to come first
  // among the reasons.
  const Candidate& u16 = find(1, *type_index("uint16"), 0);
  EXPECT_EQ(candidate_reasons(u16, q)[0], "Vorzeichenloser Datentyp passt schlecht zu einem negativen Sollwert.");
  EXPECT_EQ(find(1, *type_index("int16"), 0).confidence, 22.0 + 18 + 7 + 5);  // 0.4 * 55
}

TEST(ValueSearchTest, ToleranceZeroAndExpectedZero) {
  Json inexact = search({{"registers", {2301}}, {"expected_value", 230.1}, {"tolerance_percent", 0}});
  // 2301 * 0.1 misses 230.1 in the last binary digits, which is enough to fail a tolerance of 0.
  // Below, 2300 * 0.1 gives exactly 230 and passes.
  EXPECT_EQ(inexact["within_tolerance"], 0);
  EXPECT_TRUE(inexact["recommendation"].is_null());
  Json exact = search({{"registers", {2300}}, {"expected_value", 230}, {"tolerance_percent", 0}});
  EXPECT_EQ(exact["within_tolerance"], 1);
  EXPECT_EQ(exact["recommendation"]["type"], "UInt16");
  EXPECT_EQ(exact["recommendation"]["factor"], 0.1);
  EXPECT_EQ(exact["tolerance_percent"], 0.0);
  EXPECT_EQ(exact["expected_value"], 230.0);

  Json zero = search({{"registers", {5}}, {"expected_value", 0}, {"limit", 100}});
  Json m = find_match(zero, 0, "uint16", "AB", 0.01);
  // A percentage of 0 is undefined, so the deviation is measured against 1 here: 5 * 0.01 = 0.05
  // counts as 5 %, inside the default tolerance of 10.
  EXPECT_EQ(m["reasons"][0], "Messwert liegt innerhalb der Toleranz (5.000 %).");
}

TEST(ValueSearchTest, CustomFactor) {
  Json base = {{"registers", {2301}}, {"expected_value", 230.1}, {"limit", 100}};
  Json same = base, negative = base;
  same["custom_factor"] = 0.1;
  negative["custom_factor"] = "-1";
  // 0.1 is already among the built-in factors, so the count stays at 40. The new factor -1 below,
  // accepted as text, adds one candidate for each of the four readings.
  EXPECT_EQ(search(same)["candidate_count"], 40);
  Json a = search(negative);
  EXPECT_EQ(a["candidate_count"], 44);
  Json m = find_match(a, 0, "int16", "BA", -1);
  ASSERT_FALSE(m.is_null());
  // 0x08FD with its bytes swapped is 0xFD08, or -760 as Int16, and the factor -1 turns it
  // positive.
  EXPECT_EQ(m["value"], 760.0);
  // 0.3 * 0 + 0.4 * 82 + 0.18 * 65 + 0.07 * 86 + 0.05 * 100
  EXPECT_EQ(m["confidence"], 55.5);
}

TEST(ValueSearchTest, SignedZeroAndPlainZeroAreSeparateGroups) {
  // float64 ABCDEFGH is -0.0; HGFEDCBA is a tiny subnormal that the factor 1e-6 turns into +0.0.
  Json a = search({{"registers", {0x8000, 0, 0, 0}}, {"expected_value", 0}, {"type_mode", 64}, {"limit", 100}});
  Json negative = find_match(a, 0, "float64", "ABCDEFGH", 0.000001);
  Json positive = find_match(a, 0, "float64", "GHEFCDAB", 0.000001);  // also a subnormal
  ASSERT_FALSE(negative.is_null());
  ASSERT_FALSE(positive.is_null());
  // -0.0 and 0.0 compare equal, so only the sign bit can tell the two groups apart.
  EXPECT_TRUE(std::signbit(negative["value"].get<double>()));
  EXPECT_EQ(negative["equivalent_interpretations"], Json::array());
  EXPECT_FALSE(std::signbit(positive["value"].get<double>()));
  EXPECT_EQ(positive["equivalent_interpretations"], Json({"Float64 · HGFEDCBA"}));
}

TEST(ValueSearchTest, AddressesRunPastTheRegisterSpace) {
  Json a = search({{"registers", Json(std::vector<int>(10, 1))},
                   {"start_address", 65535},
                   {"expected_value", 1},
                   {"limit", 100},
                   {"type_mode", "16"}});
  long long highest = 0;
  for (const Json& m : a["matches"]) highest = std::max(highest, m["address"].get<long long>());
  // Ten registers from 65535 end at 65535 + 9. Addresses are neither wrapped nor clamped to 16
  // bits.
  EXPECT_EQ(highest, 65544);
}

TEST(ValueSearchTest, AllTypesWithFloat16) {
  // 0x4B80 is float16 15.0; uint16 19328 and int16 too.
  Json a = search({{"registers", {0x4B80}}, {"expected_value", 15}, {"type_mode", "all"}});
  const Json& m = a["matches"][0];
  EXPECT_EQ(m["type"], "Float16");
  EXPECT_EQ(m["visu_type"], "FLOAT16");
  // The parts are 30 for closeness, 0.4 * 40 = 16 for the type, then 18, 7 and 5.
  EXPECT_EQ(m["confidence"], 76.0);  // type score 40
  // One register has room only for the three 16-bit types, so the count is 3 types * 2 orders * 10
  // factors.
  EXPECT_EQ(a["candidate_count"], 60);
}

TEST(ValueSearchTest, ValidationInKeyOrder) {
  struct Case {
    Json request;
    const char* message;
  };
  Json ok = {{"registers", {1}}, {"expected_value", 1}};
  auto with = [&](const char* key, Json value) {
    Json r = ok;
    r[key] = std::move(value);
    return r;
  };
  // The entries are not numbers on purpose: the case passes only if the length is checked before
  // the content.
  std::vector<Json> many(126, "x");
  // Each case breaks one key of a valid request, except the first, which is empty, and the last,
  // which breaks two and must report the registers. The number 16.0 fails because it is compared
  // as text and does not read "16".
  for (const Case& c : {
           Case{Json::object(), "Zuerst einen Registerbereich lesen."},
           Case{with("registers", Json::array()), "Zuerst einen Registerbereich lesen."},
           Case{with("registers", "1,2"), "Zuerst einen Registerbereich lesen."},
           Case{with("registers", many), "Für die Zielwertsuche sind höchstens 125 Register erlaubt."},
           Case{with("registers", {1, 70000}), "Registerwert muss zwischen 0 und 65535 liegen."},
           Case{with("registers", {1, nullptr}), "Registerwert muss eine ganze Zahl sein."},
           Case{with("start_address", -1), "Startadresse muss zwischen 0 und 65535 liegen."},
           Case{{{"registers", {1}}}, "Erwarteter Wert muss eine Zahl sein."},
           Case{with("expected_value", 1e16),
                "Erwarteter Wert muss zwischen -1000000000000000.0 und 1000000000000000.0 liegen."},
           Case{with("tolerance_percent", 1000.5), "Toleranz muss zwischen 0 und 1000 liegen."},
           Case{with("type_mode", nullptr), "Unbekannte Datentyp-Auswahl."},
           Case{with("type_mode", 16.0), "Unbekannte Datentyp-Auswahl."},
           Case{with("quantity_kind", "Spannung"), "Unbekannte Messgrösse."},
           Case{with("limit", 0), "Trefferanzahl muss zwischen 1 und 100 liegen."},
           Case{with("custom_factor", 1e13), "Zusatzfaktor muss zwischen -1000000000000.0 und 1000000000000.0 liegen."},
           Case{with("custom_factor", 0), "Der Zusatzfaktor darf nicht 0 sein."},
           Case{{{"registers", {70000}}, {"limit", 0}}, "Registerwert muss zwischen 0 und 65535 liegen."},
       }) {
    try {
      search(c.request);
      ADD_FAILURE() << "no error for " << c.request.dump();
    } catch (const BriselError& e) {
      EXPECT_EQ(e.what(), std::string(c.message)) << c.request.dump();
      EXPECT_EQ(e.status_code(), 400);
    }
  }
  for (Json fine : {with("type_mode", 16), with("type_mode", " ALL "), with("quantity_kind", " Power"),
                    with("custom_factor", nullptr), with("custom_factor", "")})
    EXPECT_EQ(search(fine)["ok"], true) << fine.dump();
  // A request that is no object is a different kind of failure: it throws std::invalid_argument
  // and not the BriselError with status 400.
  EXPECT_THROW(search(Json::array({1, 2})), std::invalid_argument);
}

}  // namespace
}  // namespace brisel::register_data
