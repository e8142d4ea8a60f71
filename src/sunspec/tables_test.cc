/*
 * Checks the SunSpec constants and lookup tables against values written out a second time, so a
 * change to a table has to be made here as well. The tests go through the lookup functions, which
 * covers the rows together with the fallback for unknown keys. For the not-implemented, model-name
 * and label tables the sizes are compared first; with distinct expected keys, equal sizes and a
 * hit for each key leave no room for an extra or duplicate row.
 */
#include "sunspec/tables.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::sunspec {
namespace {

// The scan depends on these values together: where it probes, when the walk ends and how large a
// read may be. A change here also alters the request lists that the scan tests expect.
TEST(SunSpecTablesTest, WalkConstants) {
  // Each register holds two characters, high byte first: 0x53 0x75 is "Su", and 0x6E 0x53 is "nS".
  // In decimal these are 21365 and 28243.
  EXPECT_EQ(MARKER[0], 0x5375);
  EXPECT_EQ(MARKER[1], 0x6E53);
  // Comparing as vectors covers the number and order of the addresses too. The order matters
  // because probing stops at the first address that carries the marker.
  EXPECT_EQ(std::vector<int>(BASE_ADDRESSES.begin(), BASE_ADDRESSES.end()),
            (std::vector<int>{40000, 0, 50000, 40001, 1, 50001}));
  EXPECT_EQ(END_MODEL, 65535);
  EXPECT_EQ(MAX_MODELS, 64);
  // Stays below 125, the most registers a Modbus read request may ask for.
  EXPECT_EQ(CHUNK, 120);
  // The constant is a `const char*`, so `EXPECT_EQ` would compare pointers; this form compares the
  // text.
  EXPECT_STREQ(MODELS_FILE, "data/sunspec_models.json");
}

// Covers both steps of choosing how registers are decoded: the data type by name, then the
// register order by size, with strings as the exception.
TEST(SunSpecTablesTest, TypeMapAndOrder) {
  // The first 19 pairs are the rows of the table. The last four types, from "pad" on, have no row
  // and show the fallback to "uint16"; "unheard" stands for a type name the table has not met.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"int16", "int16"},     {"sunssf", "int16"},    {"uint16", "uint16"},     {"count", "uint16"},
      {"acc16", "uint16"},    {"enum16", "uint16"},   {"bitfield16", "uint16"}, {"int32", "int32"},
      {"uint32", "uint32"},   {"acc32", "uint32"},    {"enum32", "uint32"},     {"bitfield32", "uint32"},
      {"ipaddr", "uint32"},   {"int64", "int64"},     {"uint64", "uint64"},     {"acc64", "uint64"},
      {"float32", "float32"}, {"float64", "float64"}, {"string", "string"},     {"pad", "uint16"},
      {"eui48", "uint16"},    {"ipv6addr", "uint16"}, {"unheard", "uint16"}};
  // The type is added to the message because a failed comparison in a loop would not tell which
  // row it was.
  for (const auto& [type, data_type] : expected) EXPECT_EQ(data_type_of(type), data_type) << type;

  // `size` counts registers, not bytes: a uint32 has size 2.
  struct Case {
    std::string type;
    int size;
    std::string order;
  };
  // Sizes 3 and 8 have no row and fall back to "AB". The strings of size 2 and 4 do have a row for
  // their size, so they show that the type is looked at first.
  for (const Case& c : {Case{"uint16", 1, "AB"},
                        {"uint32", 2, "ABCD"},
                        {"uint64", 4, "ABCDEFGH"},
                        {"ipv6addr", 8, "AB"},
                        {"pad", 3, "AB"},
                        {"string", 1, "AB"},
                        {"string", 2, "AB"},
                        {"string", 4, "AB"}})
    EXPECT_EQ(order_of(c.type, c.size), c.order) << c.type << " " << c.size;
}

// The lookup result is an optional, and an empty one is unequal to a plain number, so a missing
// row fails here just as a wrong value does.
TEST(SunSpecTablesTest, NotImplementedMarkers) {
  // The decimal values repeat the hexadecimal patterns of the table: 32768 is 0x8000, and
  // 2147483648 is 0x80000000. The suffix is needed for the largest ones, since an unsuffixed
  // decimal literal is not given an unsigned type and 9223372036854775808 does not fit a signed
  // 64-bit integer.
  std::vector<std::pair<std::string, std::uint64_t>> expected = {{"int16", 32768},
                                                                 {"sunssf", 32768},
                                                                 {"uint16", 65535},
                                                                 {"count", 65535},
                                                                 {"enum16", 65535},
                                                                 {"bitfield16", 65535},
                                                                 {"int32", 2147483648ULL},
                                                                 {"uint32", 4294967295ULL},
                                                                 {"enum32", 4294967295ULL},
                                                                 {"bitfield32", 4294967295ULL},
                                                                 {"int64", 9223372036854775808ULL},
                                                                 {"uint64", 18446744073709551615ULL}};
  // Stops the test on a mismatch, so a differing row count is reported first and the rows are not
  // compared.
  ASSERT_EQ(NOT_IMPLEMENTED.size(), expected.size());
  for (const auto& [type, raw] : expected) EXPECT_EQ(not_implemented_raw(type), raw) << type;
  // These types have no marker. The check is whether the optional is empty, not whether its value
  // is 0.
  for (const char* type : {"acc16", "acc32", "acc64", "ipaddr", "float32", "string", "pad"})
    EXPECT_FALSE(not_implemented_raw(type)) << type;
}

// Names are compared byte for byte, so umlauts have to be encoded the same way here and in the
// table.
TEST(SunSpecTablesTest, ModelNames) {
  std::vector<std::pair<int, std::string>> expected = {{1, "Geräteinformation"},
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
                                                       {802, "Batterie"}};
  // Catches a model added to the table but not to this list, which the loop below would not
  // notice.
  ASSERT_EQ(MODEL_NAMES.size(), expected.size());
  for (const auto& [id, name] : expected) EXPECT_EQ(model_name(id), name) << id;
  // An unknown model must give an empty result rather than an empty name; the scan reports such a
  // model with a null name.
  EXPECT_FALSE(model_name(64001));
}

// Different points may share a label, as "SoC" and "ChaState" do, so the label cannot be used to
// find the point again.
TEST(SunSpecTablesTest, GermanLabels) {
  // "VAR" and "VAr" are both listed because the lookup does not fold case; dropping one would
  // leave that spelling without a label.
  std::vector<std::pair<std::string, std::string>> expected = {{"Mn", "Hersteller"},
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
                                                               {"DCW", "DC-Leistung"}};
  // Fixes the length of the list itself. If the same label were removed here and from the table,
  // the next comparison alone would still pass.
  ASSERT_EQ(expected.size(), 54u);
  ASSERT_EQ(GERMAN.size(), expected.size());
  // Goes through the lookup instead of comparing rows by position, so the order of the table may
  // change without failing the test.
  for (const auto& [point, label] : expected) EXPECT_EQ(german_text(point), label) << point;
  EXPECT_FALSE(german_text("var"));  // names are case-sensitive
}

}  // namespace
}  // namespace brisel::sunspec
