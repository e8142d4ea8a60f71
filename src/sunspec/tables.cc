// The SunSpec tables and their lookups.
#include "sunspec/tables.h"

#include <algorithm>

namespace brisel::sunspec {
namespace {

// Maps SunSpec names and numbers to decoder types, register orders, raw markers and German words.
// The lookup functions at the end of the file pass their table, a key and the member to compare to
// one shared linear search and turn "no row" into either a default text or an empty optional. The
// tables are constant and hold views of string literals, so lookups keep no state, can run in any
// order, and their results stay valid for the whole run.
template <typename Table, typename Key, typename Field>
auto find_row(const Table& table, const Key& key, Field field) {
  // The first matching row wins, so a second row with the same key would never be found. The
  // iterator points into the caller's table and must be compared with that table's end().
  return std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.*field == key; });
}

}  // namespace

// Several SunSpec types share one decoder type, so "acc32", "enum32" and "ipaddr" all decode as
// "uint32". The row count is part of the array type: too many rows fail to compile, while too few
// leave rows with empty texts at the end.
const std::array<TypeMapping, 19> TYPE_MAP = {{
    {"int16", "int16"},   {"sunssf", "int16"},      {"uint16", "uint16"},   {"count", "uint16"},  {"acc16", "uint16"},
    {"enum16", "uint16"}, {"bitfield16", "uint16"}, {"int32", "int32"},     {"uint32", "uint32"}, {"acc32", "uint32"},
    {"enum32", "uint32"}, {"bitfield32", "uint32"}, {"ipaddr", "uint32"},   {"int64", "int64"},   {"uint64", "uint64"},
    {"acc64", "uint64"},  {"float32", "float32"},   {"float64", "float64"}, {"string", "string"},
}};

// Values are compared as raw unsigned bits, before any sign is applied: an int16 marker is 0x8000
// (32768) here, not -32768. Types without a row, such as "acc16", "ipaddr", "float32" and
// "string", have no marker in this table.
const std::array<NotImplemented, 12> NOT_IMPLEMENTED = {{
    {"int16", 0x8000},
    {"sunssf", 0x8000},
    {"uint16", 0xFFFF},
    {"count", 0xFFFF},
    {"enum16", 0xFFFF},
    {"bitfield16", 0xFFFF},
    {"int32", 0x80000000},
    {"uint32", 0xFFFFFFFF},
    {"enum32", 0xFFFFFFFF},
    {"bitfield32", 0xFFFFFFFF},
    {"int64", 0x8000000000000000},
    {"uint64", 0xFFFFFFFFFFFFFFFF},
}};

const std::array<ModelName, 24> MODEL_NAMES = {{
    {1, "Geräteinformation"},
    {101, "Wechselrichter einphasig"},
    {102, "Wechselrichter zweiphasig"},
    {103, "Wechselrichter dreiphasig"},
    {111, "Wechselrichter einphasig (Float)"},
    {112, "Wechselrichter zweiphasig (Float)"},
    {113, "Wechselrichter dreiphasig (Float)"},
    {120, "Typenschild"},
    {121, "Grundeinstellungen"},
    {122, "Messwerte & Status"},
    {123, "Sofortsteuerung"},
    {124, "Speicher"},
    {160, "MPP-Tracker (Strings)"},
    {201, "Zähler einphasig"},
    {202, "Zähler zweiphasig"},
    {203, "Zähler dreiphasig (Stern)"},
    {204, "Zähler dreiphasig (Dreieck)"},
    {211, "Zähler einphasig (Float)"},
    {212, "Zähler zweiphasig (Float)"},
    {213, "Zähler dreiphasig Stern (Float)"},
    {214, "Zähler dreiphasig Dreieck (Float)"},
    {701, "DER-Messwerte"},
    {702, "DER-Kapazität"},
    {802, "Batterie"},
}};

// Keys are case-sensitive, which is why "VAR" and "VAr" each have a row. Labels are not unique
// ("SoC" and "ChaState" share one), so a label cannot be mapped back to its point.
const std::array<GermanLabel, 54> GERMAN = {{
    {"Mn", "Hersteller"},
    {"Md", "Modell"},
    {"Opt", "Optionen"},
    {"Vr", "Firmware"},
    {"SN", "Seriennummer"},
    {"DA", "Geräteadresse"},
    {"A", "Strom gesamt"},
    {"AphA", "Strom L1"},
    {"AphB", "Strom L2"},
    {"AphC", "Strom L3"},
    {"PPVphAB", "Spannung L1-L2"},
    {"PPVphBC", "Spannung L2-L3"},
    {"PPVphCA", "Spannung L3-L1"},
    {"PhVphA", "Spannung L1-N"},
    {"PhVphB", "Spannung L2-N"},
    {"PhVphC", "Spannung L3-N"},
    {"PhV", "Spannung L-N Mittel"},
    {"PPV", "Spannung L-L Mittel"},
    {"W", "Wirkleistung gesamt"},
    {"WphA", "Wirkleistung L1"},
    {"WphB", "Wirkleistung L2"},
    {"WphC", "Wirkleistung L3"},
    {"Hz", "Frequenz"},
    {"VA", "Scheinleistung"},
    {"VAR", "Blindleistung"},
    {"VAr", "Blindleistung"},
    {"PF", "Leistungsfaktor"},
    {"WH", "Energie (Zählerstand)"},
    {"TmpCab", "Gehäusetemperatur"},
    {"TmpSnk", "Kühlkörpertemperatur"},
    {"TmpTrns", "Trafotemperatur"},
    {"TmpOt", "Sonstige Temperatur"},
    {"St", "Betriebszustand"},
    {"StVnd", "Herstellerzustand"},
    {"Evt1", "Ereignisse 1"},
    {"Evt2", "Ereignisse 2"},
    {"TotWhExp", "Energie Einspeisung (Zählerstand)"},
    {"TotWhImp", "Energie Bezug (Zählerstand)"},
    {"TotVAhExp", "Scheinenergie Einspeisung"},
    {"TotVAhImp", "Scheinenergie Bezug"},
    {"SoC", "Ladezustand"},
    {"SoH", "Gesundheitszustand"},
    {"ChaState", "Ladezustand"},
    {"WChaMax", "Max. Ladeleistung"},
    {"WHRtg", "Nennkapazität"},
    {"DCSt", "DC-Status"},
    {"N", "Anzahl Module"},
    {"ID", "Modul-ID"},
    {"IDStr", "Modulname"},
    {"Tmp", "Temperatur"},
    {"DCWH", "DC-Energie (Zählerstand)"},
    {"DCA", "DC-Strom"},
    {"DCV", "DC-Spannung"},
    {"DCW", "DC-Leistung"},
}};

// Reuses GermanLabel, so the member `point` holds a symbol name here.
const std::array<GermanLabel, 44> GERMAN_SYMBOLS = {{
    {"OFF", "Aus"},
    {"SLEEPING", "Schlafmodus"},
    {"STARTING", "Startet"},
    {"MPPT", "Einspeisung"},
    {"THROTTLED", "Gedrosselt"},
    {"SHUTTING_DOWN", "Fährt herunter"},
    {"FAULT", "Fehler"},
    {"STANDBY", "Bereitschaft"},
    {"ON", "Ein"},
    {"GROUND_FAULT", "Erdschluss"},
    {"DC_OVER_VOLT", "DC-Überspannung"},
    {"AC_DISCONNECT", "AC getrennt"},
    {"DC_DISCONNECT", "DC getrennt"},
    {"GRID_DISCONNECT", "Netz getrennt"},
    {"CABINET_OPEN", "Gehäuse offen"},
    {"MANUAL_SHUTDOWN", "Von Hand abgeschaltet"},
    {"OVER_TEMP", "Übertemperatur"},
    {"OVER_FREQUENCY", "Überfrequenz"},
    {"UNDER_FREQUENCY", "Unterfrequenz"},
    {"AC_OVER_VOLT", "AC-Überspannung"},
    {"AC_UNDER_VOLT", "AC-Unterspannung"},
    {"BLOWN_STRING_FUSE", "Strangsicherung ausgelöst"},
    {"UNDER_TEMP", "Untertemperatur"},
    {"MEMORY_LOSS", "Speicherverlust"},
    {"HW_TEST_FAILURE", "Hardwaretest fehlgeschlagen"},
    {"GRID_FAULT", "Netzfehler"},
    {"OVER_VOLT", "Überspannung"},
    {"UNDER_VOLT", "Unterspannung"},
    {"OVER_CURRENT", "Überstrom"},
    {"ISOLATION_FAULT", "Isolationsfehler"},
    {"COMMUNICATION_ERROR", "Kommunikationsfehler"},
    {"TEST", "Test"},
    {"LOW_SOC", "Ladezustand tief"},
    {"RUNNING", "In Betrieb"},
    {"EMPTY", "Leer"},
    {"DISCHARGING", "Entlädt"},
    {"CHARGING", "Lädt"},
    {"FULL", "Voll"},
    {"HOLDING", "Hält"},
    {"TESTING", "Test"},
    {"DISCONNECTED", "Getrennt"},
    {"CONNECTED", "Verbunden"},
    {"DISCONNECT", "Getrennt"},
    {"CONNECT", "Verbunden"},
}};

std::string_view data_type_of(std::string_view sunspec_type) {
  auto row = find_row(TYPE_MAP, sunspec_type, &TypeMapping::sunspec_type);
  // "sunssf" gives "int16"; a name without a row falls back to "uint16" instead of failing.
  return row == TYPE_MAP.end() ? "uint16" : row->data_type;
}

std::string_view order_of(std::string_view sunspec_type, int size) {
  // Strings must be handled before the size lookup, or a text of two registers would get "ABCD".
  if (sunspec_type == "string") return "AB";
  auto row = find_row(ORDER, size, &RegisterOrder::size);
  // Size 4 gives "ABCDEFGH"; a size without a row, such as 3, gives "AB".
  return row == ORDER.end() ? "AB" : row->order;
}

std::optional<std::uint64_t> not_implemented_raw(std::string_view sunspec_type) {
  auto row = find_row(NOT_IMPLEMENTED, sunspec_type, &NotImplemented::sunspec_type);
  // An empty optional means that the type has no marker, which a caller must keep apart from a raw
  // value of 0.
  if (row == NOT_IMPLEMENTED.end()) return std::nullopt;
  return row->raw;
}

std::optional<std::string_view> model_name(long long id) {
  // The int identifiers are widened to long long for the comparison, so a large `id` is not cut
  // down to a wrong match.
  auto row = find_row(MODEL_NAMES, id, &ModelName::id);
  if (row == MODEL_NAMES.end()) return std::nullopt;
  return row->name;
}

std::optional<std::string_view> german_text(std::string_view point) {
  // Matches the bare point name only: "DCA" is found, "module1.DCA" is not, so a repetition prefix
  // has to be removed first.
  auto row = find_row(GERMAN, point, &GermanLabel::point);
  if (row == GERMAN.end()) return std::nullopt;
  return row->label;
}

std::optional<std::string_view> german_symbol(std::string_view symbol) {
  auto row = find_row(GERMAN_SYMBOLS, symbol, &GermanLabel::point);
  if (row == GERMAN_SYMBOLS.end()) return std::nullopt;
  return row->label;
}

}  // namespace brisel::sunspec
