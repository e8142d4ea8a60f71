#include "util/json.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

// `item` repeated into a JSON array of about `bytes`.
std::string repeated(const std::string& item, std::size_t bytes) {
  std::string text = "[";
  while (text.size() < bytes) text += item + ",";
  text.back() = ']';
  return text;
}

// The budget of a large text without its fixed part: what a 32 MB body is held to.
std::size_t proportional_budget(std::size_t bytes) { return json_memory_budget(bytes) - json_memory_budget(0); }

TEST(JsonTest, DocumentsOfTinyValuesAreRefusedBeforeTheyCostTheirWeight) {
  const std::size_t size = 256 * 1024;
  for (const char* item : {"0", "\"\"", "[]", "{}", "null", "[[]]"}) {
    ParsedJson parsed = parse_json_within(repeated(item, size), proportional_budget(size));
    EXPECT_FALSE(parsed.value) << item;
    EXPECT_TRUE(parsed.too_costly) << item;
  }
  // Below the fixed part every document is taken.
  EXPECT_TRUE(parse_json(repeated("0", size)));
}

TEST(JsonTest, RealDocumentsFitTheBudget) {
  const std::string point =
      R"({"name":"Wirkleistung L1","address":12,"function":3,"data_type":"float32","byte_order":"ABCD",)"
      R"("factor":1,"unit":"W","quantity":"power"})";
  struct Case {
    std::string text;
    std::size_t size;
  };
  for (const Case& c : {Case{repeated(point, 256 * 1024), 256 * 1024},
                        Case{repeated("\"Zählerstand Bezug total\"", 256 * 1024), 256 * 1024},
                        Case{repeated("12345678", 256 * 1024), 256 * 1024}}) {
    ParsedJson parsed = parse_json_within(c.text, proportional_budget(c.text.size()));
    ASSERT_TRUE(parsed.value) << c.size;
    EXPECT_FALSE(parsed.too_costly);
    EXPECT_EQ(dump_compact(*parsed.value), c.text);
  }
  // Invalid text is no document, and not too costly.
  ParsedJson broken = parse_json_within("[1,", json_memory_budget(3));
  EXPECT_FALSE(broken.value);
  EXPECT_FALSE(broken.too_costly);
}

TEST(JsonTest, RepeatedKeysAndLargeObjectsKeepTheirOrder) {
  std::string members;
  for (int i = 0; i < 100; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto parsed = parse_json("{" + members + "\"k3\":\"neu\",\"a\":1}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["k3"], "neu");
  EXPECT_EQ(parsed->size(), 101u);
  EXPECT_EQ(parsed->items().begin().key(), "k0");
  EXPECT_EQ(std::prev(parsed->end()).key(), "a");
}

}  // namespace
}  // namespace brisel
