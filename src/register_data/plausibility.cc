// DPT suggestion and plausibility hints.
#include "register_data/plausibility.h"

#include <cmath>
#include <cstdio>

#include "register_data/conversion.h"
#include "util/text.h"

namespace brisel::register_data {

// knx_dpt compares the trimmed, lower-cased unit with the first column, so a key with a capital
// letter could not match. Case is gone by then: "mwh" stands for megawatt hours here, as its
// factor of 1000 to kWh shows. A new row needs the array size raised too.
const std::array<DptRow, 25> UNIT_DPTS = {{
    {"w", "14.056", "Leistung (W), 4 Byte Gleitkomma", ""},
    {"kw", "9.024", "Leistung (kW), 2 Byte Gleitkomma", "Alternativ 14.056 in W (Faktor × 1000)"},
    {"wh", "13.010", "Wirkenergie (Wh), 4 Byte ganzzahlig", ""},
    {"kwh", "13.013", "Wirkenergie (kWh), 4 Byte ganzzahlig",
     "Ganzzahlig – für Nachkommastellen 13.010 in Wh (Faktor × 1000)"},
    {"mwh", "13.013", "Wirkenergie (kWh), 4 Byte ganzzahlig", "Faktor × 1000 auf kWh umrechnen"},
    {"varh", "13.012", "Blindenergie (varh), 4 Byte ganzzahlig", ""},
    {"kvarh", "13.015", "Blindenergie (kvarh), 4 Byte ganzzahlig", ""},
    {"vah", "13.011", "Scheinenergie (VAh), 4 Byte ganzzahlig", ""},
    {"kvah", "13.014", "Scheinenergie (kVAh), 4 Byte ganzzahlig", ""},
    {"var", "14.056", "Leistung, 4 Byte Gleitkomma",
     "Kein eigener DPT für Blindleistung – Einheit var in der Bezeichnung"},
    {"kvar", "9.024", "Leistung (kW), 2 Byte Gleitkomma", "Kein eigener DPT für Blindleistung"},
    {"va", "14.056", "Leistung, 4 Byte Gleitkomma",
     "Kein eigener DPT für Scheinleistung – Einheit VA in der Bezeichnung"},
    {"kva", "9.024", "Leistung (kW), 2 Byte Gleitkomma", "Kein eigener DPT für Scheinleistung"},
    {"v", "14.027", "Elektrische Spannung (V), 4 Byte Gleitkomma", ""},
    {"mv", "9.020", "Spannung (mV), 2 Byte Gleitkomma", ""},
    {"a", "14.019", "Elektrischer Strom (A), 4 Byte Gleitkomma", ""},
    {"ma", "9.021", "Strom (mA), 2 Byte Gleitkomma", ""},
    {"hz", "14.033", "Frequenz (Hz), 4 Byte Gleitkomma", ""},
    {"°c", "9.001", "Temperatur (°C), 2 Byte Gleitkomma", ""},
    {"%", "5.001", "Prozent (0–100 %), 1 Byte", "Werte über 100 % oder mit Nachkommastellen: 14.xxx bzw. 9.007"},
    {"m³", "14.076", "Volumen (m³), 4 Byte Gleitkomma", ""},
    {"m3", "14.076", "Volumen (m³), 4 Byte Gleitkomma", ""},
    {"l/h", "9.025", "Durchfluss (l/h), 2 Byte Gleitkomma", ""},
    {"m³/h", "13.002", "Durchfluss (m³/h), 4 Byte ganzzahlig", "Für Nachkommastellen 14.077 (m³/s) mit Umrechnung"},
    {"bar", "9.006", "Druck (Pa), 2 Byte Gleitkomma", "Faktor × 100 000 auf Pa umrechnen"},
}};

// Matched anywhere in the lower-cased name, so "pf" also hits a word such as "pfad". Both users
// therefore require a unit that suits a power factor as well.
const std::array<std::string_view, 4> POWER_FACTOR_WORDS = {"leistungsfaktor", "cos", "power factor", "pf"};

// Both limits still count as plausible: 1000 V gives no range hint, 1001 V does. Units are written
// in lower case to match unit_key.
const std::array<PlausibleRange, 5> PLAUSIBLE = {{
    {"v", 0, 1000, "Spannung"},
    {"hz", 45, 65, "Frequenz"},
    {"a", -6300, 6300, "Strom"},
    {"w", -5000000, 5000000, "Leistung"},
    {"kw", -5000, 5000, "Leistung"},
}};

namespace {

const Dpt SWITCH_DPT{"1.001", "Schalten (1 Bit)", ""};
const Dpt TEXT_DPT{"16.001", "Text (14 Zeichen)", "Längere Texte werden gekürzt"};
const Dpt POWER_FACTOR_DPT{"14.057", "Leistungsfaktor cos φ, 4 Byte Gleitkomma", ""};
const Dpt TEMPERATURE_DPT{"9.001", "Temperatur (°C), 2 Byte Gleitkomma", ""};
const Dpt FALLBACK_DPT{"14.xxx", "4 Byte Gleitkomma", "Untertyp passend zur Einheit wählen"};

const char* const NAN_HINT = "Kein gültiger Zahlenwert (NaN/∞) – Datentyp oder Byte-Reihenfolge prüfen.";
const char* const LOW_VOLTAGE_HINT = "Spannung sehr tief – fehlt ein Faktor (z. B. × 10) oder ist es ein Wandlerwert?";
const char* const LINE_VOLTAGE_HINT = "Spannung ≈ 400 V: verkettete Spannung (L-L) statt L-N? Bezeichnung prüfen.";
const char* const NEGATIVE_METER_HINT =
    "Negativer Zählerstand – Datentyp (signed/unsigned) oder Byte-Reihenfolge prüfen.";
const char* const POWER_FACTOR_HINT = "Leistungsfaktor grösser als 1 – Faktor (z. B. × 0,001) fehlt.";
const char* const NEGATIVE_CONSUMER_HINT =
    "Negative Leistung bei einem Verbraucher – Wandler/Zähler verkehrt eingebaut, Phasen "
    "vertauscht oder Vorzeichenkonvention des Zählers (Einspeisung negativ) prüfen.";

// These lists are compared with lower-cased text, so entries must be lower case.
constexpr std::string_view LINE_TO_LINE_WORDS[] = {"l1-l2", "l2-l3", "l3-l1", "aussenleiter", "verkettet", "ll"};
constexpr std::string_view METER_UNITS[] = {"kwh", "wh", "mwh", "kvarh", "varh"};
constexpr std::string_view CONSUMER_WORDS[] = {"bezug", "verbrauch", "last"};

// The lower-cased name; a null name reads "none" and so matches no word.
std::string lower_name(const Json& point) { return lower_text(field_text(member(point, "name"))); }

// The trimmed, lower-cased unit; a null unit reads "none" and so matches no key.
std::string unit_key(const Json& point) { return lower_text(strip(field_text(member(point, "unit")))); }

template <typename Words>
bool contains_any(const std::string& text, const Words& words) {
  // Finds a word inside longer text as well, which suits free-form names; units go through
  // is_one_of instead.
  for (std::string_view word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// Compares the whole text, so a unit merely containing a listed one does not match.
template <typename Words>
bool is_one_of(const std::string& text, const Words& words) {
  for (std::string_view word : words)
    if (text == word) return true;
  return false;
}

// Accepts a null pointer for an absent member; a value that is not a string counts as no match.
bool is_text(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The hints of rule 3, for a finite number `n`.
std::vector<std::string> number_hints(const Json& point, double n) {
  // The checks are independent and one number can collect several hints, in the order of the code.
  // A power of -6000 kW named "Bezug" gets the range hint and the consumer hint.
  std::string name = lower_name(point);
  std::string u = unit_key(point);
  std::vector<std::string> hints;
  for (const PlausibleRange& range : PLAUSIBLE) {
    // Compares with the lower-cased unit but prints the unit as the point spells it.
    if (u == range.unit && (n < range.lowest || n > range.highest))
      hints.push_back(std::string(range.label) + " " + hint_number(n) + " " + field_text(member(point, "unit")) +
                      " ausserhalb des üblichen Bereichs – Faktor oder Datentyp prüfen.");
  }
  // Exactly 0 V gives no hint, 23 V does. A name containing "dc" is exempt, because low voltages
  // are normal there.
  if (u == "v" && n > 0 && n < 50 && name.find("dc") == std::string::npos) hints.push_back(LOW_VOLTAGE_HINT);
  // The limits are exclusive, and a name that already marks a line-to-line voltage suppresses the
  // hint.
  if (u == "v" && n > 300 && n < 500 && !contains_any(name, LINE_TO_LINE_WORDS)) hints.push_back(LINE_VOLTAGE_HINT);
  if (is_one_of(u, METER_UNITS) && n < 0) hints.push_back(NEGATIVE_METER_HINT);
  // The margin above 1 lets small rounding errors pass, and the magnitude covers negative factors
  // too. A raw 950 that still needs the factor 0.001 is caught.
  if (contains_any(name, POWER_FACTOR_WORDS) && (u.empty() || u == "-") && std::fabs(n) > 1.0001)
    hints.push_back(POWER_FACTOR_HINT);
  if ((u == "w" || u == "kw") && n < 0 && contains_any(name, CONSUMER_WORDS)) hints.push_back(NEGATIVE_CONSUMER_HINT);
  return hints;
}

}  // namespace

// An absent or falsy function counts as 3, the Modbus code for reading holding registers.
std::int64_t point_function(const Json& point) {
  const Json* function = member(point, "function");
  if (!function || !truthy(*function)) return 3;
  return to_int(*function, "function");
}

// The first matching rule wins: single bits, text, power factor, unit table, temperature,
// fallback. A bool point thus gets the switch type whatever its unit says.
Dpt knx_dpt(const Json& point) {
  std::int64_t function = point_function(point);
  const Json* data_type = member(point, "data_type");
  // The Modbus functions 1 and 2 read coils and discrete inputs, which are single bits, so the
  // data type no longer matters.
  if (function == 1 || function == 2 || is_text(data_type, "bool")) return SWITCH_DPT;
  if (is_text(data_type, "string")) return TEXT_DPT;
  std::string u = unit_key(point);
  // The unit decides together with the name: "cos phi" without a unit gets 14.057, while the same
  // name with unit W goes on to the table and gets 14.056.
  if (contains_any(lower_name(point), POWER_FACTOR_WORDS) && (u.empty() || u == "-" || u == "cos φ" || u == "cosφ"))
    return POWER_FACTOR_DPT;
  for (const DptRow& row : UNIT_DPTS)
    if (u == row.unit) return {std::string(row.dpt), std::string(row.label), std::string(row.note)};
  // Reached when the unit has no row: a temperature in K still gets 9.001 instead of the open
  // fallback.
  if (is_text(member(point, "quantity_kind"), "temperature")) return TEMPERATURE_DPT;
  return FALLBACK_DPT;
}

std::vector<std::string> plausibility(const Json& point, const Json& value) {
  // Text and booleans have no range to check and give no hints.
  if (!value.is_number()) return {};
  double n = value.get<double>();
  // Stops before the comparisons, since NaN fails all of them and would pass without any hint.
  if (!std::isfinite(n)) return {NAN_HINT};
  return number_hints(point, n);
}

// Prints six significant digits, so 1234567 appears as 1.23457e+06. Even with sign and exponent
// this fits the buffer.
std::string hint_number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

}  // namespace brisel::register_data
