#include "ai_lookup/ai_lookup.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/fake_http_service.h"

namespace brisel::ai_lookup {
namespace {

using testing::FakeHttpService;

const std::string KEY = "sk-ant-api03-TESTKEY-0123456789";

// A Messages API answer with `blocks` as its content.
std::string message(Json blocks) {
  return Json{{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"model", AI_MODEL},
              {"content", std::move(blocks)},
              {"stop_reason", "end_turn"}}
      .dump();
}

Json text_block(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

const Json SEARCH_BLOCKS =
    Json::array({{{"type", "server_tool_use"},
                  {"id", "srvtoolu_1"},
                  {"name", "web_search"},
                  {"input", {{"query", "ACME EM 3 modbus"}}}},
                 {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"}, {"content", Json::array()}}});

Json points(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"name", "P" + std::to_string(i)},
                   {"quantity_kind", "power"},
                   {"data_type", "uint16"},
                   {"order", "AB"},
                   {"confidence", "hoch"}});
  return out;
}

std::string suggestions(int n) {
  return Json{{"device_identified", true}, {"general_notes", "n"}, {"warnings", Json::array()}, {"points", points(n)}}
      .dump();
}

std::string with_search(Json text) {
  Json blocks = SEARCH_BLOCKS;
  blocks.push_back(std::move(text));
  return message(blocks);
}

// Runs `lookup`; returns the failure's status and message, or 0 and the payload.
template <class Lookup>
std::pair<int, std::string> outcome(Lookup lookup) {
  try {
    return {0, lookup().dump()};
  } catch (const BriselError& e) {
    return {e.status_code(), e.what()};
  }
}

class AnthropicLookupTest : public ::testing::Test {
 protected:
  std::pair<int, std::string> run() {
    return outcome([&] { return lookup_device_points("ACME", "EM 3", "", KEY, service()); });
  }
  ai_common::Service service(double timeout_s = 20) { return {fake_.url(), timeout_s}; }

  FakeHttpService fake_;
};

// The request as the service documents it; the body exactly as this program defines it.
TEST_F(AnthropicLookupTest, RequestHeadersAndBody) {
  fake_.script({{200, with_search(text_block(suggestions(1)))}});
  Json payload = lookup_quantity("ACME", "EM 3", "1.0", "  Wirkleistung ", KEY, service());
  EXPECT_EQ(payload["points"].size(), 1u);
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, "/v1/messages");
  auto header = [&](const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("x-api-key"), KEY);
  EXPECT_EQ(header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("anthropic-beta"), "<none>");
  EXPECT_EQ(header("Authorization"), "<none>");

  Json point_properties = Json::parse(R"({
    "name": {"type": "string"},
    "quantity_kind": {"type": "string", "enum": ["free", "energy", "power", "voltage", "current",
                      "frequency", "temperature", "percent", "other"]},
    "function": {"type": ["integer", "null"]},
    "function_guess_note": {"type": "string"},
    "address": {"type": ["integer", "null"]},
    "address_notes": {"type": "string"},
    "data_type": {"type": "string", "enum": ["bool", "uint16", "int16", "float16", "uint32",
                  "int32", "float32", "uint64", "int64", "float64"]},
    "order": {"type": "string"},
    "scale": {"type": ["number", "null"]},
    "unit": {"type": "string"},
    "confidence": {"type": "string", "enum": ["hoch", "mittel", "niedrig"]},
    "source_url": {"type": "string"},
    "source_note": {"type": "string"},
    "caveats": {"type": "string"}})");
  Json expected = Json::parse(R"({
    "model": "claude-sonnet-5",
    "max_tokens": 4096,
    "tools": [{"type": "web_search_20260209", "name": "web_search", "max_uses": 5}],
    "output_config": {"format": {"type": "json_schema", "schema": {
      "type": "object",
      "properties": {
        "device_identified": {"type": "boolean"},
        "general_notes": {"type": "string"},
        "warnings": {"type": "array", "items": {"type": "string"}},
        "points": {"type": "array", "items": {
          "type": "object",
          "properties": null,
          "required": ["name", "quantity_kind", "data_type", "order", "confidence"],
          "additionalProperties": false}}},
      "required": ["device_identified", "general_notes", "warnings", "points"],
      "additionalProperties": false}}},
    "messages": [{"role": "user", "content": null}]})");
  expected["output_config"]["format"]["schema"]["properties"]["points"]["items"]["properties"] = point_properties;
  expected["messages"][0]["content"] = ai_common::research_prompt("ACME", "EM 3", "1.0", "Wirkleistung");
  // Key order counts: the comparison of ordered objects is order-sensitive.
  EXPECT_EQ(Json::parse(r.body), expected);
}

TEST_F(AnthropicLookupTest, AnswersAndTheirOutcomes) {
  struct Case {
    int status;
    std::string body;
    int expected_status;
    std::string expected;
  };
  const std::string prose = "Ich suche zuerst im Handbuch.";
  for (const Case& c : {
           Case{200, with_search(text_block(suggestions(15))), 0, ""},
           {200, message(Json::array({text_block(prose), SEARCH_BLOCKS[0], text_block(suggestions(1))})), 502,
            "Antwort der KI war kein gültiges JSON."},
           {200, message(SEARCH_BLOCKS), 502, "Antwort der KI enthielt keinen auswertbaren Text."},
           {200, message(Json::array()), 502, "Antwort der KI enthielt keinen auswertbaren Text."},
           {200, "{}", 502, "Antwort der KI enthielt keinen auswertbaren Text."},
           {200, with_search(text_block("{\"points\": [")), 502, "Antwort der KI war kein gültiges JSON."},
           {200, with_search(text_block(R"({"device_identified": true, "warnings": []})")), 502,
            "Antwort der KI konnte nicht ausgewertet werden."},
           {200, "<html>proxy</html>", 502,
            "Unerwarteter Fehler bei der Online-Suche: Antwort des Dienstes ist kein JSON."},
           {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", 502,
            "Anthropic-API-Schlüssel ist ungültig."},
           {403, R"({"type":"error","error":{"type":"permission_error","message":"no"}})", 502,
            "Anthropic-API-Schlüssel hat keine ausreichenden Berechtigungen."},
           {429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})", 503,
            "Anthropic-API: Rate-Limit erreicht, bitte später erneut versuchen."},
           {500, R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})", 502,
            "Anthropic-API-Fehler: Internal server error (HTTP 500)"},
           {400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad key )" + KEY + R"("}})", 502,
            "Anthropic-API-Fehler: bad key *** (HTTP 400)"},
           {529, "overloaded", 502, "Anthropic-API-Fehler: HTTP 529"},
       }) {
    fake_.script({{c.status, c.body}});
    auto [status, text] = run();
    EXPECT_EQ(status, c.expected_status) << c.body;
    if (c.expected_status)
      EXPECT_EQ(text, c.expected) << c.body;
    else
      EXPECT_EQ(Json::parse(text)["points"].size(), 12u);
    EXPECT_EQ(text.find(KEY), std::string::npos);
    EXPECT_EQ(fake_.requests().size(), 1u) << c.body;
  }
}

// No answer within the limit and no service: AiServicesTest in app/, for both services.

TEST_F(AnthropicLookupTest, RefusedBeforeAnyRequest) {
  EXPECT_EQ(outcome([&] { return lookup_quantity("ACME", "EM 3", "", "   ", KEY, service()); }),
            std::pair(400, std::string("Bitte eine Grösse angeben, nach der gesucht werden soll.")));
  // A key with a line break would add headers of its own choosing.
  EXPECT_EQ(outcome([&] { return lookup_device_points("ACME", "", "", "sk-1\r\nX-Injected: 1", service()); }),
            std::pair(502, std::string("Unerwarteter Fehler bei der Online-Suche: invalid "
                                       "character in request header x-api-key")));
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace brisel::ai_lookup
