/*
 * Checks how raw registers become values, how a model definition is laid out at addresses and how
 * a decoded point is described, mostly through tables of cases walked in a loop. The layout tests
 * build small definitions, hand in a value map where a count names a point, and compare the
 * resulting names and addresses. The description tests share a fixture that lays out its own
 * definition and passes raw values straight to _describe, so they do not depend on decode_point.
 * In the tables a discarded Json stands for something left out, because null is itself a value
 * under test.
 */
#include "sunspec/points.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sunspec/definitions.h"
#include "sunspec/model_image_test_util.h"

namespace brisel::sunspec {
namespace {

std::vector<std::string> names(const std::vector<FlatPoint>& flat) {
  std::vector<std::string> out;
  for (const FlatPoint& p : flat) out.push_back(p.name);
  return out;
}

// The result refers into `flat`, so the vector has to outlive it. An unknown name throws, which
// fails the running test instead of returning a dangling or made-up point.
const FlatPoint& point_named(const std::vector<FlatPoint>& flat, const std::string& name) {
  for (const FlatPoint& p : flat)
    if (p.name == name) return p;
  throw std::invalid_argument(name);
}

TEST(SunSpecPointTest, DecodesEveryKindOfRawValue) {
  struct Case {
    const char* type;
    std::vector<std::uint16_t> registers;
    Json expected;
  };
  // The pairs around a type's not-implemented pattern matter most: uint16 0xFFFF is null while
  // 0xFFFE is 65534, and an accumulator turns this round, with 0 as null and 0xFFFF as the plain
  // number 65535. Multi-register values take the first register as the highest: acc32 {1, 2} is 1
  // * 65536 + 2 = 65538.
  const Case cases[] = {
      {"int16", {0x8000}, nullptr},
      {"int16", {0xFFFE}, -2},
      {"sunssf", {0x8000}, nullptr},
      {"sunssf", {0xFFFE}, -2},
      {"uint16", {0xFFFF}, nullptr},
      {"uint16", {0xFFFE}, 65534},
      {"count", {0xFFFF}, nullptr},
      {"enum16", {0xFFFF}, nullptr},
      {"bitfield16", {0xFFFF}, nullptr},
      {"acc16", {0}, nullptr},
      {"acc16", {0xFFFF}, 65535},
      {"acc32", {0, 0}, nullptr},
      {"acc32", {1, 2}, 65538},
      {"acc64", {0, 0, 0, 0}, nullptr},
      {"int32", {0x8000, 0}, nullptr},
      {"int32", {0xFFFF, 0xFFFE}, -2},
      {"uint32", {0xFFFF, 0xFFFF}, nullptr},
      {"enum32", {0xFFFF, 0xFFFF}, nullptr},
      {"bitfield32", {0xFFFF, 0xFFFF}, nullptr},
      {"ipaddr", {0xC0A8, 0x0101}, 3232235777u},
      {"int64", {0x8000, 0, 0, 0}, nullptr},
      {"int64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, -1},
      {"uint64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, nullptr},
      {"uint64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, 18446744073709551614u},
      {"float32", {0x4148, 0x0000}, 12.5},
      {"float32", {0x7FC0, 0x0000}, nullptr},
      {"float64", {0x4029, 0, 0, 0}, 12.5},
      {"float64", {0x7FF8, 0, 0, 0}, nullptr},
      {"string", {0x5A65, 0x6C74, 0x6100, 0x0000}, "Zelta"},
      {"string", {0x4100, 0x4200}, "A"},  // cut at the first zero byte
      {"string", {0x0000, 0x0000}, nullptr},
      {"string", {0x2047, 0x7200, 0x00FF}, "Gr"},
      {"string", {0x4DFC, 0x6C6C}, "Müll"},  // ISO 8859-1
      {"eui48", {0, 1, 2, 3}, 4295098371u},
  };
  // Json compares numbers by value, so an expected 12.5 or -2 does not fix whether the result is
  // stored as an integer or a float. The type name in the message tells the cases of a failure
  // apart.
  for (const Case& c : cases) EXPECT_EQ(decode_point(c.type, c.registers), c.expected) << c.type;
  EXPECT_EQ(_raw_int(std::vector<std::uint16_t>{0x1234, 0x5678}), 0x12345678u);
}

// The module number is added only to labels that come from the German table: module2.DCA becomes
// "DC-Strom (Modul 2)", but module3.Fremd returns its fallback unchanged. A prefix without digits,
// as in curve.W, gives the plain German label.
TEST(SunSpecPointTest, GermanLabelsWithModuleNumbers) {
  struct Case {
    const char* name;
    const char* fallback;
    const char* label;
  };
  for (const Case& c : {Case{"DCA", "DC Current", "DC-Strom"},
                        {"module2.DCA", "DC Current", "DC-Strom (Modul 2)"},
                        {"module1.ID", "Input ID", "Modul-ID (Modul 1)"},
                        {"module12.IDStr", "x", "Modulname (Modul 12)"},
                        {"Fremd", "Fremdwert", "Fremdwert"},
                        {"module3.Fremd", "Fremd", "Fremd"},
                        {"curve.W", "Watts", "Wirkleistung gesamt"}})
    EXPECT_EQ(german_label(c.name, c.fallback), c.label) << c.name;
}

// Top-level points (10 registers with ID and L) and a repeating group of 3 registers.
Json counted_model(Json count) {
  // The fixed points take 1 + 1 + 1 + 7 = 10 registers and one repetition of "module" takes 1 + 2
  // = 3; the expected counts and addresses below rest on both sums. The group "empty" has no
  // registers and must add nothing to the layout.
  Json group = Json::parse(R"({"name": "m", "points": [
      {"name": "ID", "type": "uint16", "size": 1}, {"name": "L", "type": "uint16", "size": 1},
      {"name": "N", "type": "uint16", "size": 1}, {"name": "Pad", "type": "pad", "size": 7}],
    "groups": [{"name": "module", "points": [
      {"name": "DCA", "type": "uint16", "size": 1}, {"name": "DCW", "type": "uint32", "size": 2}]},
      {"name": "empty", "points": []}]})");
  // A discarded count leaves the member out, which means one repetition, whereas a null count is
  // stored and means as many as fit.
  if (!count.is_discarded()) group["groups"][0]["count"] = count;
  return group;
}

TEST(SunSpecFlattenTest, RepetitionsByCount) {
  struct Case {
    Json count;       // discarded: no count member
    long long total;  // model length with header
    Json n;           // value of N in the value map; discarded: none yet
    int repetitions;
  };
  const Json none = Json::value_t::discarded;
  // Totals include the 10 fixed registers: 21 leaves 11, which holds 3 whole repetitions of 3, and
  // 400 leaves 390, enough for 130 but cut to 50. A total of 8 is less than the fixed part and has
  // to give 0, not a negative number.
  const Case cases[] = {
      {none, 100, none, 1},                                            // absent: once
      {"N", 100, 3, 3},                                                // named point
      {"N", 100, none, 0},                                             // named point not decoded yet
      {"N", 100, nullptr, 0},                                          // named point not implemented
      {"N", 400, 80, 50},                                              // at most 50
      {0, 19, none, 3},                                                // as many as fit: (19 - 10) / 3
      {0, 21, none, 3},                                                // whole repetitions only
      {nullptr, 13, none, 1},                                          // null as 0
      {0, 8, none, 0},                                                 // no room at all
      {0, 400, none, 50},     {2, 100, none, 2}, {2.7, 100, none, 2},  // fraction dropped
      {-1, 100, none, 0},
  };
  for (const Case& c : cases) {
    Json group = counted_model(c.count);
    ValueMap values;
    if (!c.n.is_discarded()) values["N"] = c.n;
    std::vector<FlatPoint> flat = _flatten(group, 1000, c.total, values);
    // Four fixed points plus DCA and DCW for each repetition. ASSERT leaves the test on a
    // mismatch, so the checks on the last point below never run on a layout of the wrong size.
    ASSERT_EQ(static_cast<int>(flat.size()), 4 + 2 * c.repetitions) << c.count << " " << c.total;
    if (c.repetitions > 0) {
      const FlatPoint& last = flat.back();
      EXPECT_EQ(last.name, "module" + std::to_string(c.repetitions) + ".DCW");
      // DCW lies one register behind DCA in its repetition. With 3 repetitions that is 1000 + 10 +
      // 3 * 2 + 1 = 1017.
      EXPECT_EQ(last.address, 1000 + 10 + 3 * (c.repetitions - 1) + 1);
      EXPECT_EQ(last.size, 2);
    }
  }
}

TEST(SunSpecFlattenTest, NestedGroupsTakeThePrefixOfTheirRepetition) {
  Json group = Json::parse(R"({"points": [{"name": "ID", "type": "uint16"}, {"name": "NPt", "type": "uint16"}],
    "groups": [{"name": "Crv", "count": 2, "points": [{"name": "V", "type": "uint16"}],
                "groups": [{"name": "Pt", "count": "NPt", "points": [{"name": "W", "type": "int16"}]}]}]})");
  // The top-level NPt of 2 must not be used for the inner count. Crv1 has no entry "Crv1.NPt" and
  // therefore gets no Pt, while "Crv2.NPt" gives exactly one.
  ValueMap values{{"NPt", 2}, {"Crv2.NPt", 1}};
  std::vector<FlatPoint> flat = _flatten(group, 0, 100, values);
  // The inner count is looked up under the repetition's own prefix; the repetition size of
  // Crv counts only its own point.
  EXPECT_EQ(names(flat), (std::vector<std::string>{"ID", "NPt", "Crv1.V", "Crv2.V", "Crv2.Pt1.W"}));
  // None of these points states a size, and each takes one register: ID 0, NPt 1, Crv1.V 2, Crv2.V
  // 3.
  EXPECT_EQ(point_named(flat, "Crv2.V").address, 3);
  EXPECT_EQ(point_named(flat, "Crv2.Pt1.W").address, 4);
}

TEST(SunSpecFlattenTest, PublishedModel160FillsTheModelWithModules) {
  auto models = published_models();
  if (!models) GTEST_SKIP() << "no published SunSpec definitions in this build";
  const Json& group = *model_group(*models, 160);
  // The length is 8 fixed registers, three modules of 20 and the 2 header registers. The value map
  // is empty, so the number of modules cannot come from a decoded point. Module i then starts at
  // 40070 + 10 + 20 * (i - 1).
  std::vector<FlatPoint> flat = _flatten(group, 40070, 8 + 3 * 20 + 2, {});
  EXPECT_EQ(flat.size(), 9u + 3 * 10);
  EXPECT_EQ(point_named(flat, "module1.ID").address, 40070 + 10);
  EXPECT_EQ(point_named(flat, "module3.DCEvt").address, 40070 + 10 + 40 + 18);
  EXPECT_EQ(flat.back().name, "module3.DCEvt");
}

class SunSpecDescribeTest : public ::testing::Test {
 protected:
  Json group = Json::parse(R"({"points": [
      {"name": "ID", "type": "uint16"}, {"name": "L", "type": "uint16"},
      {"name": "A", "type": "uint16", "sf": "A_SF", "units": "A", "label": "Amps"},
      {"name": "A_SF", "type": "sunssf"},
      {"name": "St", "type": "enum16", "sf": "A_SF", "label": "Operating State"},
      {"name": "Tmp", "type": "int16", "sf": -1, "units": "C"},
      {"name": "Foo", "type": "float32", "size": 2, "sf": "A_SF"},
      {"name": "Lost", "type": "uint16", "sf": "Nowhere"}],
    "groups": [{"name": "module", "count": 1, "points": [
      {"name": "DCA", "type": "uint16", "sf": "DCA_SF"}, {"name": "DCA_SF", "type": "sunssf"},
      {"name": "W", "type": "uint16", "sf": "A_SF"}]}]})");
  // Must stay declared after `group`: members are initialised in declaration order, and the flat
  // points keep pointers into that definition. The layout puts A at 40002, A_SF at 40003, the
  // two-register Foo at 40006, module1.DCA at 40009 and its DCA_SF at 40010.
  std::vector<FlatPoint> flat = _flatten(group, 40000, 100, {});

  Json describe(const std::string& name, const Json& raw, const ValueMap& values) {
    return _describe(point_named(flat, name), raw, flat, values);
  }
};

TEST_F(SunSpecDescribeTest, ScaleFactors) {
  struct Case {
    const char* name;
    Json raw;
    Json exponent;  // value of the scale-factor point; discarded: not decoded
    Json value;
    Json scale;
    Json scale_factor_address;
  };
  const Json none = Json::value_t::discarded;
  // For A, raw 1234 with exponent -2 gives 1234 * 0.01 = 12.34. Tmp carries its exponent in the
  // definition, and Lost names a point that does not exist, so neither has a scale factor address.
  const Case cases[] = {
      {"A", 1234, -2, 12.34, 0.01, 40003},      {"A", 1234, 0, 1234, 1, 40003},   {"A", 1234, 2, 123400, 100, 40003},
      {"A", 1234, nullptr, 1234, 1, 40003},                                     // scale factor not implemented
      {"A", 1234, none, 1234, 1, 40003},                                        // scale factor not decoded
      {"A", nullptr, -1, nullptr, 0.1, 40003},  {"St", 4, -2, 4, 0.01, 40003},  // enumerations are never scaled
      {"Tmp", 253, none, 25.3, 0.1, nullptr},                                   // numeric sf
      {"Tmp", -5, none, -0.5, 0.1, nullptr},    {"Foo", 1.5, 1, 15.0, 10, 40003}, {"Lost", 7, none, 7, 1, nullptr},
      {"module1.DCA", 55, -1, 5.5, 0.1, 40010},  // the repetition's own scale factor
      {"module1.W", 55, -1, 5.5, 0.1, 40003},    // else the top-level one
  };
  for (const Case& c : cases) {
    ValueMap values;
    // Both scale factors get the same exponent, so module1.DCA and module1.W have equal values and
    // scales; only the address, 40010 against 40003, shows which one was used. A discarded
    // exponent adds no entry at all, unlike null.
    if (!c.exponent.is_discarded()) values["A_SF"] = values["module1.DCA_SF"] = c.exponent;
    Json record = describe(c.name, c.raw, values);
    EXPECT_EQ(record["value"], c.value) << c.name << " " << c.raw << " " << c.exponent;
    EXPECT_EQ(record["scale"], c.scale) << c.name << " " << c.exponent;
    EXPECT_EQ(record["scale_factor_address"], c.scale_factor_address) << c.name;
    // Depends on the raw value alone: a point whose scale factor is missing still counts as
    // implemented.
    EXPECT_EQ(record["implemented"], !c.raw.is_null());
  }
  // A negative exponent gives a floating-point value, scale 1 keeps the integer.
  EXPECT_TRUE(describe("A", 1200, {{"A_SF", -2}})["value"].is_number_float());
  // The table cannot catch this, since Json treats 1200 and 1200.0 as equal.
  EXPECT_TRUE(describe("A", 1200, {{"A_SF", 0}})["value"].is_number_integer());
}

TEST_F(SunSpecDescribeTest, RecordFields) {
  Json record = describe("module1.DCA", 55, {{"module1.DCA_SF", -1}});
  // Comparing the dumped text is stricter than comparing the Json values, because an integer and a
  // float of equal value can be written differently. The value is 55 * 0.1 = 5.5, and units is an
  // empty text because DCA defines none.
  EXPECT_EQ(record.dump(), Json::parse(R"json({"name": "module1.DCA", "label": "DC-Strom (Modul 1)", "address": 40009,
      "size": 1, "sunspec_type": "uint16", "data_type": "uint16", "order": "AB", "scale": 0.1,
      "scale_factor_address": 40010, "units": "", "value": 5.5, "implemented": true})json")
                               .dump());
  // The German label wins over the definition's own "Operating State", just as it does over "Amps"
  // for A below.
  EXPECT_EQ(describe("St", 1, {})["label"], "Betriebszustand");
  EXPECT_EQ(describe("A", 1, {})["label"], "Strom gesamt");
  EXPECT_EQ(describe("Lost", 1, {})["label"], "Lost");  // neither German nor a label
  Json foo = describe("Foo", 1.0, {});
  // Two registers give four letters, where the single register of module1.DCA gives "AB".
  EXPECT_EQ(foo["order"], "ABCD");
  EXPECT_EQ(foo["data_type"], "float32");
  EXPECT_EQ(foo["label"], "Foo");
}

}  // namespace
}  // namespace brisel::sunspec
