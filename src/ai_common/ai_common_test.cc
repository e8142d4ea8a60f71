#include "ai_common/ai_common.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"

namespace brisel::ai_common {
namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

TEST(ResearchPromptTest, WholePromptWithAQuantity) {
  std::string prompt = research_prompt("ACME", "EM 3", "", "Wirkleistung L1");
  auto l = lines(prompt);
  ASSERT_EQ(l.size(), 16u);
  EXPECT_EQ(l[0],
            "Du hilfst bei der Inbetriebnahme eines Modbus-Geräts. Gerät: Hersteller: ACME, "
            "Modell: EM 3.");
  EXPECT_EQ(l[2],
            "Suche gezielt nach dem Modbus-Register für die Grösse \"Wirkleistung L1\" bei "
            "diesem Gerät. Gib nur die 1-3 wahrscheinlichsten Register für genau diese "
            "Grösse zurück.");
  for (int empty : {1, 3, 5}) EXPECT_EQ(l[empty], "") << empty;
  EXPECT_EQ(l[6], "Wichtige Hinweise für deine Antwort:");
  EXPECT_EQ(l[9],
            "- 'data_type' muss einer von: bool, uint16, int16, float16, uint32, int32, "
            "float32, uint64, int64, float64 sein.");
  EXPECT_EQ(l[11],
            "- 'quantity_kind' beschreibt die physikalische Grösse (free, energy, power, "
            "voltage, current, frequency, temperature, percent, other).");
  EXPECT_EQ(l[15], "- Maximal 12 Vorschläge.");
  EXPECT_NE(prompt.back(), '\n');
}

TEST(ResearchPromptTest, DeviceTextAndTask) {
  struct Case {
    std::string manufacturer, model, firmware, line;
  };
  for (const Case& c : {
           Case{"", "EM 3", "", "Gerät: Modell: EM 3."},
           {"ACME", "EM 3", "1.2", "Gerät: Hersteller: ACME, Modell: EM 3, Firmware: 1.2."},
           {"ACME", "", "1.2", "Gerät: Hersteller: ACME, Firmware: 1.2."},
           {"", "", "", "Gerät: unbekannt."},
       }) {
    std::string line = first_line(research_prompt(c.manufacturer, c.model, c.firmware));
    EXPECT_EQ(line.substr(line.find("Gerät: ")), c.line);
  }
  EXPECT_EQ(lines(research_prompt("A", "B", ""))[2],
            "Suche nach den wichtigsten, typischerweise für eine Visualisierung/SCADA relevanten "
            "Modbus-Datenpunkten dieses Geräts (z. B. Leistung, Spannung, Strom, Energie, "
            "Frequenz, je nach Gerätetyp).");
  // Request texts go in unescaped.
  EXPECT_NE(research_prompt("A\"B", "x\ny", "").find("Hersteller: A\"B, Modell: x\ny."), std::string::npos);
}

TEST(ResearchPromptTest, QuantityIsTrimmedCutAndRequired) {
  EXPECT_EQ(_quantity("  " + std::string(200, 'x') + " "), std::string(160, 'x'));
  EXPECT_EQ(_quantity("Spannung L1 "), "Spannung L1");
  EXPECT_EQ(_quantity("Ä" + std::string(199, 'q')), "Ä" + std::string(159, 'q'));
  for (const char* empty : {"", "   ", "\t\n"}) {
    try {
      _quantity(empty);
      ADD_FAILURE() << "no failure for '" << empty << "'";
    } catch (const BriselError& e) {
      EXPECT_EQ(e.status_code(), 400);
      EXPECT_STREQ(e.what(), "Bitte eine Grösse angeben, nach der gesucht werden soll.");
    }
  }
}

Json valid_point(int i) {
  return Json{{"name", "P" + std::to_string(i)},
              {"quantity_kind", "power"},
              {"data_type", "int32"},
              {"order", "CDAB"},
              {"confidence", "hoch"}};
}

TEST(SuggestionValidationTest, PointsAreNormalisedInTheirKeyOrder) {
  Json answer = {{"device_identified", true},
                 {"general_notes", "  Notiz  "},
                 {"warnings", Json::array()},
                 {"points", Json::array({{{"name", " Leistung "},
                                          {"quantity_kind", "power"},
                                          {"function", 4},
                                          {"function_guess_note", 7},
                                          {"address", 30775},
                                          {"address_notes", "30776 - 1"},
                                          {"data_type", "int32"},
                                          {"order", "CDAB"},
                                          {"scale", 0.1},
                                          {"unit", "W"},
                                          {"confidence", "mittel"},
                                          {"source_url", "https://example.invalid/m.pdf"},
                                          {"source_note", "S. 12"},
                                          {"caveats", std::string(600, 'c')},
                                          {"extra", "dropped"}}})}};
  Json expected_point = {{"name", "Leistung"},     {"quantity_kind", "power"},
                         {"function", 4},          {"function_guess_note", "7"},
                         {"address", 30775},       {"address_notes", "30776 - 1"},
                         {"data_type", "int32"},   {"order", "CDAB"},
                         {"scale", 0.1},           {"unit", "W"},
                         {"confidence", "mittel"}, {"source_url", "https://example.invalid/m.pdf"},
                         {"source_note", "S. 12"}, {"caveats", std::string(500, 'c')}};
  Json payload = validate_suggestions_payload(answer);
  EXPECT_EQ(payload.dump(), (Json{{"device_identified", true},
                                  {"general_notes", "Notiz"},
                                  {"warnings", Json::array()},
                                  {"points", Json::array({expected_point})}})
                                .dump());
}

TEST(SuggestionValidationTest, FieldFallbacks) {
  struct Case {
    Json changes;
    const char* key;
    Json expected;
  };
  for (const Case& c : {
           Case{{{"data_type", "float32"}, {"order", "AB"}}, "order", "ABCD"},
           {{{"data_type", "float64"}, {"order", "abcdefgh"}}, "order", "ABCDEFGH"},
           {{{"data_type", "bool"}, {"order", "BA"}}, "order", "BA"},
           {{{"data_type", "uint16"}, {"order", nullptr}}, "order", "AB"},
           {{{"confidence", nullptr}}, "confidence", "niedrig"},
           {{{"confidence", "Hoch"}}, "confidence", "niedrig"},
           {{{"quantity_kind", "energie"}}, "quantity_kind", "other"},
           {{{"function", 6}}, "function", nullptr},
           {{{"function", true}}, "function", nullptr},
           {{{"function", 3.0}}, "function", nullptr},
           {{{"function", 1}}, "function", 1},
           // As parsed from a service's answer: whole numbers from 0 up are unsigned.
           {Json::parse(R"({"function": 0})"), "function", nullptr},
           {Json::parse(R"({"function": 5})"), "function", nullptr},
           {Json::parse(R"({"function": 4})"), "function", 4},
           {{{"function", 0}}, "function", nullptr},
           {{{"address", "40001"}}, "address", nullptr},
           {{{"address", -1}}, "address", nullptr},
           {{{"address", 0}}, "address", 0},
           {{{"scale", "0.1"}}, "scale", nullptr},
           {{{"scale", -2}}, "scale", -2},
           {{{"unit", std::string(50, 'u')}}, "unit", std::string(40, 'u')},
           {{{"name", 42}}, "name", "42"},
       }) {
    Json point = valid_point(0);
    point.update(c.changes);
    Json out = validate_suggestions_payload(Json{{"points", Json::array({point})}});
    ASSERT_EQ(out["points"].size(), 1u) << c.changes.dump();
    EXPECT_EQ(out["points"][0][c.key], c.expected) << c.changes.dump();
  }
}

TEST(SuggestionValidationTest, DroppedPointsAndTheLimitOfTwelve) {
  auto payload_of = [](Json points) {
    return validate_suggestions_payload(Json{{"points", std::move(points)}})["points"];
  };
  Json fifteen = Json::array();
  for (int i = 0; i < 15; ++i) fifteen.push_back(valid_point(i));
  Json twelve = payload_of(fifteen);
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve[11]["name"], "P11");

  Json late_valid = Json::array();
  for (int i = 0; i < 12; ++i) late_valid.push_back(Json{{"name", "x"}, {"data_type", "string"}});
  for (int i = 0; i < 3; ++i) late_valid.push_back(valid_point(i));
  EXPECT_EQ(payload_of(late_valid), Json::array());

  Json nameless = valid_point(1);
  nameless["name"] = "   ";
  Json typeless = valid_point(2);
  typeless.erase("data_type");
  Json mixed = Json::array({1, "text", nullptr, nameless, typeless, valid_point(5)});
  Json kept = payload_of(mixed);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["name"], "P5");
  EXPECT_EQ(payload_of(Json::array()), Json::array());
}

TEST(SuggestionValidationTest, TopLevelFields) {
  for (Json flag : {Json(true), Json(1), Json("ja"), Json::array({0}), Json{{"a", 1}}})
    EXPECT_EQ(
        validate_suggestions_payload(Json{{"points", Json::array()}, {"device_identified", flag}})["device_identified"],
        true)
        << flag.dump();
  for (Json flag : {Json(false), Json(0), Json(""), Json(nullptr), Json::array()})
    EXPECT_EQ(
        validate_suggestions_payload(Json{{"points", Json::array()}, {"device_identified", flag}})["device_identified"],
        false)
        << flag.dump();

  Json warnings = Json::array({"   ", nullptr});
  for (int i = 0; i < 25; ++i) warnings.push_back(" W" + std::to_string(i) + " ");
  warnings.push_back(std::string(600, 'w'));
  Json out = validate_suggestions_payload(
      Json{{"points", Json::array()}, {"warnings", warnings}, {"general_notes", std::string(2500, 'n')}});
  ASSERT_EQ(out["warnings"].size(), 20u);
  EXPECT_EQ(out["warnings"][0], "W0");
  EXPECT_EQ(out["warnings"][19], "W19");
  EXPECT_EQ(out["general_notes"], std::string(2000, 'n'));
  Json odd = validate_suggestions_payload(
      Json{{"points", Json::array()}, {"warnings", Json::array({5, std::string(600, 'w')})}});
  EXPECT_EQ(odd["warnings"], Json::array({"5", std::string(500, 'w')}));
  for (Json none : {Json(nullptr), Json(""), Json(7)})
    EXPECT_EQ(validate_suggestions_payload(Json{{"points", Json::array()}, {"warnings", none}})["warnings"],
              Json::array());
  EXPECT_EQ(validate_suggestions_payload(Json{{"points", Json::array()}})["general_notes"], "");
}

TEST(SuggestionValidationTest, AnswersWithoutAPointsListFail) {
  for (Json answer : {Json{{"device_identified", true}}, Json{{"points", "none"}}, Json{{"points", nullptr}},
                      Json::array({valid_point(0)}), Json("x")}) {
    try {
      validate_suggestions_payload(answer);
      ADD_FAILURE() << answer.dump();
    } catch (const BriselError& e) {
      EXPECT_EQ(e.status_code(), 502);
      EXPECT_STREQ(e.what(), "Antwort der KI konnte nicht ausgewertet werden.");
    }
  }
}

TEST(AiCommonTest, LabelsScrubbingAndServiceTexts) {
  EXPECT_EQ(provider_label("anthropic"), "Anthropic");
  EXPECT_EQ(provider_label("gemini"), "Google Gemini");
  EXPECT_EQ(service_text(std::string(498, 'a') + "SECRETKEY", "SECRETKEY"), std::string(498, 'a') + "**");
  EXPECT_EQ(error_answer_text({500, R"({"type":"error","error":{"type":"api_error","message":"Boom"}})"}),
            "Boom (HTTP 500)");
  EXPECT_EQ(error_answer_text({400, R"({"error":{"code":400,"message":"Bad","status":"X"}})"}), "Bad (HTTP 400)");
  for (const char* body : {"", "<html>", R"({"error":"text"})", R"({"error":{"message":" "}})", "[]"})
    EXPECT_EQ(error_answer_text({502, body}), "HTTP 502") << body;
}

// A key echoed by a service in any recognisable form is masked; other text stays as it is.
TEST(AiCommonTest, ScrubMasksTheKeyInEveryEchoedForm) {
  const std::string key = "sk-ant-api03-Xy7Qw2Rt9Lp4";
  struct Case {
    const char* what;
    std::string text;
    std::string secret;
    std::string expected;
  };
  const Case cases[] = {
      {"exact", "invalid x-api-key: " + key + ".", key, "invalid x-api-key: ***."},
      {"upper-cased", "KEY SK-ANT-API03-XY7QW2RT9LP4 REJECTED", key, "KEY *** REJECTED"},
      {"lower-cased", "key sk-ant-api03-xy7qw2rt9lp4", key, "key ***"},
      {"8-character fragment", "key ending in Qw2Rt9Lp, revoked", key, "key ending in ***, revoked"},
      {"shown with its start only", "key sk-ant-api03-Xy7...", key, "key ***..."},
      {"fragment inside other letters", "zzQW2RT9LPzz", key, "zz***zz"},
      {"7-character fragment", "key ending in w2Rt9Lp", key, "key ending in w2Rt9Lp"},
      {"characters between", "s k - a n t - a p i 0 3 - X y 7 Q w 2 R t 9 L p 4 !", key, "*** !"},
      {"dots between", "Q.w.2.R.t.9.L.p", key, "***"},
      {"more than 3 characters between", "Qw2R    t9Lp", key, "Qw2R    t9Lp"},
      {"twice", key + "|" + key, key, "***|***"},
      {"short key, whole only", "key sk-1 and SK-1sk-1, not sk-2.", "sk-1", "key *** and ******, not sk-2."},
      {"key without letters", "a -- b", "--", "a *** b"},
      {"no key", "nothing", "", "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub(c.text, c.secret), c.expected) << c.what;
}

}  // namespace
}  // namespace brisel::ai_common
