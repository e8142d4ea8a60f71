/*
 * Tests json_member_text against expected texts and against parse_json, then dump_compact on
 * documents that hold raw values. The first two tests send their documents through a shared helper
 * that compares scanner and reader, so a text that only the scanner takes fails. The nesting and
 * number cases call the scanner directly. The raw value test compares whole output strings, byte
 * for byte.
 */
#include "util/json_scan.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/raw_json.h"

namespace brisel {
namespace {

// Every text the scanner vouches for must read back, through the JSON reader, as the value
// the reader finds in the whole document; every text the reader refuses must be refused.
void expect_agrees_with_the_reader(const std::string& document, const char* key = "points") {
  std::optional<std::string_view> text = json_member_text(document, key);
  std::optional<Json> whole = parse_json(document);
  if (!whole) {
    EXPECT_FALSE(text) << "reader refuses: " << document;
    return;
  }
  // The check runs one way: the scanner may decline a document that the reader accepts, such as
  // one holding the key twice.
  if (text) {
    // Ends the helper here, since looking up a string key in an array would throw.
    ASSERT_TRUE(whole->is_object()) << document;
    EXPECT_EQ(Json::parse(*text), (*whole)[key]) << document;
  }
}

TEST(JsonScanTest, FindsTheTopLevelMember) {
  struct Case {
    std::string document;
    std::optional<std::string> text;
  };
  // In the second case `points` inside `a` lies one level too deep to match, and the `]` within a
  // string must not close the array. Space around the value is dropped, space inside it stays.
  const Case cases[] = {
      {R"({"points":[1,2]})", "[1,2]"},
      {" {\n\t\"a\" : {\"points\": 1} , \"points\" :\r [ {\"x\": \"]\"} ] } ", R"([ {"x": "]"} ])"},
      {R"({"points":"t\"ext"})", R"("t\"ext")"},
      {R"({"a":[[[]]],"points":-0.5e-3,"b":{}})", "-0.5e-3"},
      {R"({"points":null})", "null"},
      {R"({"other":[1]})", std::nullopt},
      {R"({"points":[1],"points":[2]})", std::nullopt},  // twice
      {R"({"poin\u0074s":[1]})", std::nullopt},          // a key with escapes is not vouched for
      {R"([{"points":[1]}])", std::nullopt},             // not an object
      {"\xEF\xBB\xBF{\"points\":[1]}", std::nullopt},    // byte order mark
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> text = json_member_text(c.document, "points");
    // The view is copied into a string so that both sides have the same optional type.
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.document;
    expect_agrees_with_the_reader(c.document);
  }
}

TEST(JsonScanTest, RefusesWhatTheReaderRefuses) {
  // The explicit length 18 keeps the text after the NUL byte; without it the string would end at
  // `a`. The byte cases include an overlong form (C0 AF), an encoded surrogate (ED A0 80) and a
  // value above U+10FFFF (F4 90 80 80).
  const std::string documents[] = {
      "",
      "{",
      "{\"points\":[1,]}",
      "{\"points\":[1]} x",
      "{\"points\":[1]}}",
      "{\"points\" [1]}",
      "{\"points\":01}",
      "{\"points\":1.}",
      "{\"points\":.5}",
      "{\"points\":-}",
      "{\"points\":1e}",
      "{\"points\":+1}",
      "{\"points\":tru}",
      "{\"points\":True}",
      "{\"points\":[\"a\nb\"]}",
      "{\"points\":[\"\\x\"]}",
      "{\"points\":[\"\\u12G4\"]}",
      "{\"points\":[\"\\ud800\"]}",
      "{\"points\":[\"\\udc00\"]}",
      "{\"points\":[\"\\ud800\\u0041\"]}",
      "{\"points\":[\"\xC3\x28\"]}",
      "{\"points\":[\"\xC0\xAF\"]}",
      "{\"points\":[\"\xED\xA0\x80\"]}",
      "{\"points\":[\"\xF4\x90\x80\x80\"]}",
      "{\"points\":[\"\xE2\x82\"]}",
      "{\"points\":[1]",
      "{'points':[1]}",
      "{\"points\":[1]/*x*/}",
      std::string("{\"points\":[\"a\0b\"]}", 18),
      "{\"points\":[}",
      "{\"points\":{1:2}}",
  };
  for (const std::string& document : documents) {
    EXPECT_FALSE(json_member_text(document, "points")) << document;
    expect_agrees_with_the_reader(document);
  }
  // Valid multi-byte characters and escapes pass.
  for (const char* document : {"{\"points\":[\"Zähler €𝄞\"]}", "{\"points\":[\"\\ud834\\udd1e \\/\\b\\f\\r\\t\"]}",
                               "{\"points\":[\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]}"}) {
    // EF BF BF and F4 8F BF BF are U+FFFF and U+10FFFF, the upper ends of the three-byte and
    // four-byte ranges.
    EXPECT_TRUE(json_member_text(document, "points")) << document;
    expect_agrees_with_the_reader(document);
  }
}

TEST(JsonScanTest, LeavesDeepNestingAndExtremeNumbersToTheReader) {
  // The object is a level too: 513 arrays make 514, over the limit of 512.
  std::string deep = "{\"points\":" + std::string(513, '[') + std::string(513, ']') + "}";
  EXPECT_FALSE(json_member_text(deep, "points"));
  // 511 arrays and the object make exactly 512. The reader stops at 64, so the helper would count
  // this text as a disagreement.
  std::string allowed = "{\"points\":" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_TRUE(json_member_text(allowed, "points"));
  // The exponent's sign is ignored and 300 is already refused, so 1e300 and -2.5E-999 both fail;
  // the last number has 41 characters, one too many.
  for (const char* number : {"1e400", "1e300", "-2.5E-999", "12345678901234567890123456789012345678901"}) {
    std::string document = std::string("{\"points\":[") + number + "]}";
    EXPECT_FALSE(json_member_text(document, "points")) << number;
  }
  EXPECT_TRUE(json_member_text("{\"points\":[1e299, 1.7976931348623157e+30, -0]}", "points"));
}

TEST(RawJsonTest, DumpWritesTheTextInPlace) {
  Json value = {{"ok", true},
                {"entries", Json::array({Json{{"name", "Zähler \"A\"\n"}, {"points", raw_json("[ 1, {\"a\" : 2} ]")}},
                                         Json{{"points", raw_json("[]")}, {"x", 0.1}}})}};
  // The spaces inside the raw array survive, while everything around it is written compactly.
  EXPECT_EQ(dump_compact(value),
            "{\"ok\":true,\"entries\":[{\"name\":\"Zähler \\\"A\\\"\\n\",\"points\":[ 1, {\"a\" : 2} ]},"
            "{\"points\":[],\"x\":0.1}]}");
  EXPECT_TRUE(is_raw_json(value["entries"][1]["points"]));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  // Without raw values the writer is the library's, with its replacement of broken UTF-8.
  Json plain = {{"a", std::string("\xC3\x28")}, {"b", {1.5, nullptr}}};
  // C3 opens a two-byte sequence that 28 cannot continue, so C3 becomes U+FFFD and 28 stays as
  // `(`.
  EXPECT_EQ(dump_compact(plain), "{\"a\":\"\xEF\xBF\xBD(\",\"b\":[1.5,null]}");
  // One raw value must leave the output of the other members unchanged, the replacement included.
  plain["raw"] = raw_json("7");
  EXPECT_EQ(dump_compact(plain), "{\"a\":\"\xEF\xBF\xBD(\",\"b\":[1.5,null],\"raw\":7}");
}

}  // namespace
}  // namespace brisel
