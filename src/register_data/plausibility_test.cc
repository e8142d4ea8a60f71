/*
 * Checks the DPT suggestion, the reading of a point's function, the plausibility hints and the
 * number format used inside them. The suggestion and hint tests run tables in which a JSON text
 * describes the point, and compare the complete answer, so both the winning rule and the exact
 * German wording are fixed. Rows that satisfy two rules at once show which rule comes first or
 * that both hints appear in order. The tests share no state beyond the constant hint texts.
 */
#include "register_data/plausibility.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "request/brisel_error.h"

namespace brisel::register_data {
namespace {

// Ends a range hint, which starts with the quantity's label, the value and the unit, as in
// "Spannung 1200 V". The constants after it are complete hints. All are compared byte for byte, so
// a change of wording in the rules has to be repeated here.
const char* const RANGE_TAIL = " ausserhalb des üblichen Bereichs – Faktor oder Datentyp prüfen.";
const char* const LOW = "Spannung sehr tief – fehlt ein Faktor (z. B. × 10) oder ist es ein Wandlerwert?";
const char* const L_L = "Spannung ≈ 400 V: verkettete Spannung (L-L) statt L-N? Bezeichnung prüfen.";
const char* const NEG_METER = "Negativer Zählerstand – Datentyp (signed/unsigned) oder Byte-Reihenfolge prüfen.";
const char* const PF = "Leistungsfaktor grösser als 1 – Faktor (z. B. × 0,001) fehlt.";
const char* const NEG_CONSUMER =
    "Negative Leistung bei einem Verbraucher – Wandler/Zähler verkehrt eingebaut, Phasen "
    "vertauscht oder Vorzeichenkonvention des Zählers (Einspeisung negativ) prüfen.";
const char* const NAN_HINT = "Kein gültiger Zahlenwert (NaN/∞) – Datentyp oder Byte-Reihenfolge prüfen.";

TEST(KnxDptTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* point;
    const char* dpt;
    const char* label;
    const char* note;
  };
  // The rows pin precedence. Functions 1 and 2 win over a unit, and so do the data types "bool"
  // and "string", but only in lower case: "STRING" with unit V falls through to the voltage row.
  // The quantity kind "temperature" beats the unit Pa and is case-sensitive too. A power-factor
  // name counts when the unit is missing or empty, while "%" keeps its own suggestion, 5.001.
  const Case cases[] = {
      {R"({"function": 1, "unit": "kWh"})", "1.001", "Schalten (1 Bit)", ""},
      {R"({"function": "2", "unit": "W"})", "1.001", "Schalten (1 Bit)", ""},
      {R"({"function": 3, "data_type": "bool"})", "1.001", "Schalten (1 Bit)", ""},
      {R"({"data_type": "string", "unit": "V"})", "16.001", "Text (14 Zeichen)", "Längere Texte werden gekürzt"},
      {R"({"data_type": "STRING", "unit": "V"})", "14.027", "Elektrische Spannung (V), 4 Byte Gleitkomma", ""},
      {R"({"unit": " kWh "})", "13.013", "Wirkenergie (kWh), 4 Byte ganzzahlig",
       "Ganzzahlig – für Nachkommastellen 13.010 in Wh (Faktor × 1000)"},
      {R"({"unit": "MWh"})", "13.013", "Wirkenergie (kWh), 4 Byte ganzzahlig", "Faktor × 1000 auf kWh umrechnen"},
      {R"({"unit": "°C"})", "9.001", "Temperatur (°C), 2 Byte Gleitkomma", ""},
      {R"({"unit": "M³/h"})", "13.002", "Durchfluss (m³/h), 4 Byte ganzzahlig",
       "Für Nachkommastellen 14.077 (m³/s) mit Umrechnung"},
      {R"({"unit": "bar"})", "9.006", "Druck (Pa), 2 Byte Gleitkomma", "Faktor × 100 000 auf Pa umrechnen"},
      {R"({"unit": "Pa", "quantity_kind": "temperature"})", "9.001", "Temperatur (°C), 2 Byte Gleitkomma", ""},
      {R"({"unit": "Pa"})", "14.xxx", "4 Byte Gleitkomma", "Untertyp passend zur Einheit wählen"},
      {R"({"unit": "Pa", "quantity_kind": "Temperature"})", "14.xxx", "4 Byte Gleitkomma",
       "Untertyp passend zur Einheit wählen"},
      {R"({"name": "Leistungsfaktor L1", "unit": ""})", "14.057", "Leistungsfaktor cos φ, 4 Byte Gleitkomma", ""},
      {R"({"name": "PF total", "unit": "COS Φ"})", "14.057", "Leistungsfaktor cos φ, 4 Byte Gleitkomma", ""},
      {R"({"name": "Leistungsfaktor L1"})", "14.057", "Leistungsfaktor cos φ, 4 Byte Gleitkomma", ""},
      {R"({"name": "Leistungsfaktor L1", "unit": "%"})", "5.001", "Prozent (0–100 %), 1 Byte",
       "Werte über 100 % oder mit Nachkommastellen: 14.xxx bzw. 9.007"},
      // A null unit is not empty: no power-factor rule, no unit key.
      {R"({"name": "Leistungsfaktor L1", "unit": null})", "14.xxx", "4 Byte Gleitkomma",
       "Untertyp passend zur Einheit wählen"},
      {R"({"function": 0, "unit": "A"})", "14.019", "Elektrischer Strom (A), 4 Byte Gleitkomma", ""},
      {R"({"function": null, "unit": "kvar"})", "9.024", "Leistung (kW), 2 Byte Gleitkomma",
       "Kein eigener DPT für Blindleistung"},
  };
  for (const Case& c : cases) {
    Dpt dpt = knx_dpt(Json::parse(c.point));
    // All three texts are compared, because several units share a number and label and differ only
    // in the note, as kWh and MWh do with 13.013.
    EXPECT_EQ(dpt.dpt, c.dpt) << c.point;
    EXPECT_EQ(dpt.label, c.label) << c.point;
    EXPECT_EQ(dpt.note, c.note) << c.point;
  }
}

TEST(KnxDptTest, FunctionThatIsNoIntegerFails) {
  // A text must spell a whole number, so "3.0" is refused even though its value is whole.
  for (const char* point : {R"({"function": "abc"})", R"({"function": "3.0"})", R"({"function": [3]})"}) {
    EXPECT_THROW(knx_dpt(Json::parse(point)), BriselError) << point;
  }
  // A real number, unlike a text, is cut toward zero: 4.9 gives 4, not 5.
  EXPECT_EQ(point_function(Json::parse(R"({"function": 4.9})")), 4);
  EXPECT_EQ(point_function(Json::parse(R"({"function": " 2 "})")), 2);
  EXPECT_EQ(point_function(Json::parse(R"({"function": ""})")), 3);
}

TEST(PlausibilityTest, HintsInRuleOrder) {
  struct Case {
    const char* point;
    // Held as Json rather than double because some rows pass a text, a boolean, null or a list,
    // none of which may produce a hint.
    Json value;
    std::vector<std::string> hints;
  };
  // Neighbouring rows differ in one detail that switches a hint on or off. At 400 V the name
  // "L1-L2" or "Aussenleiter" silences the line-to-line hint, "DC" silences the low-voltage hint,
  // and 0 V is not reported as low. For " HZ " the unit is matched trimmed and lower-cased but
  // shown as given, hence the extra blanks in the text. At -7000.5 kW the range hint precedes the
  // consumer hint. Negative infinity in kWh gives only the hint for invalid numbers, not the one
  // for negative meters.
  const Case cases[] = {
      {R"({"name": "Spannung L1-N", "unit": "V"})", 230, {}},
      {R"({"name": "Spannung L1", "unit": "V"})", 400, {L_L}},
      {R"({"name": "Spannung L1-L2", "unit": "V"})", 400, {}},
      {R"({"name": "Spannung Aussenleiter", "unit": "V"})", 400.5, {}},
      {R"({"name": "Spannung L1", "unit": "V"})", 23, {LOW}},
      {R"({"name": "Batterie DC", "unit": "V"})", 23, {}},
      {R"({"name": "Spannung L1", "unit": "V"})", 0, {}},
      {R"({"name": "Spannung L1", "unit": "V"})", 1200, {std::string("Spannung 1200 V") + RANGE_TAIL}},
      {R"({"name": "Frequenz", "unit": "Hz"})", 5000, {std::string("Frequenz 5000 Hz") + RANGE_TAIL}},
      {R"({"name": "Frequenz", "unit": " HZ "})", 44.99, {std::string("Frequenz 44.99  HZ ") + RANGE_TAIL}},
      {R"({"name": "Frequenz", "unit": "Hz"})", 45, {}},
      {R"({"unit": "kW"})", 1234567, {std::string("Leistung 1.23457e+06 kW") + RANGE_TAIL}},
      {R"({"unit": "W"})", 5000001, {std::string("Leistung 5e+06 W") + RANGE_TAIL}},
      {R"({"unit": "kW", "name": "Bezug"})", -7000.5, {std::string("Leistung -7000.5 kW") + RANGE_TAIL, NEG_CONSUMER}},
      {R"({"unit": "A"})", -6300, {}},
      {R"({"unit": "kWh"})", -1.5, {NEG_METER}},
      {R"({"unit": "varh"})", -1, {NEG_METER}},
      {R"({"unit": "W", "name": "Bezug"})", -200, {NEG_CONSUMER}},
      {R"({"unit": "W", "name": "Einspeisung"})", -200, {}},
      {R"({"unit": "W", "name": "Gesamtlast"})", -200, {NEG_CONSUMER}},
      {R"({"name": "Power Factor", "unit": "-"})", 950, {PF}},
      {R"({"name": "cos phi"})", -1.0002, {PF}},
      {R"({"name": "cos phi"})", 1.0001, {}},
      {R"({"name": "Leistungsfaktor", "unit": "%"})", 95, {}},
      {R"({"unit": "V"})", "nan", {}},
      {R"({"unit": "V"})", true, {}},
      {R"({"unit": "V"})", nullptr, {}},
      {R"({"unit": "V"})", Json::array({5000}), {}},
      {R"({"unit": "V"})", std::numeric_limits<double>::quiet_NaN(), {NAN_HINT}},
      {R"({"unit": "kWh"})", -std::numeric_limits<double>::infinity(), {NAN_HINT}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plausibility(Json::parse(c.point), c.value), c.hints) << c.point << " " << c.value.dump();
  }
}

TEST(PlausibilityTest, HintNumbersHaveSixSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Rounding comes before the choice of form: 999999.4 becomes 999999, but 999999.5 rounds up to a
  // seventh digit and so prints as 1e+06. At the lower end 0.0001 is still written out, while
  // 0.00001234 takes an exponent.
  for (Case c : {Case{1200, "1200"},
                 {1234567, "1.23457e+06"},
                 {-7000.5, "-7000.5"},
                 {999999.4, "999999"},
                 {999999.5, "1e+06"},
                 {0.0001, "0.0001"},
                 {0.00001234, "1.234e-05"},
                 {5000000.5, "5e+06"},
                 {-6300.25, "-6300.25"}}) {
    EXPECT_EQ(hint_number(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace brisel::register_data
