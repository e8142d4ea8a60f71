#include "gemini_lookup/gemini_lookup.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/fake_http_service.h"

namespace brisel::gemini_lookup {
namespace {

using testing::FakeHttpService;

// One distinctive value, so the tests can find it in the request header and look for it in error
// messages, where it must not appear.
const std::string KEY = "AIzaTESTKEY-0123456789abcdef";

// A generateContent answer whose first candidate holds `parts`.
std::string answer(Json parts) {
  return Json{{"candidates", Json::array({{{"content", {{"parts", std::move(parts)}, {"role", "model"}}},
                                           {"finishReason", "STOP"}}})}}
      .dump();
}

// The usual case of a single text part; the text may itself be JSON, which is then escaped inside
// the outer answer.
std::string text_answer(const std::string& text) { return answer(Json::array({{{"text", text}}})); }

// The points carry just the five fields that the schema requires, so a lookup that succeeds with
// them also shows that the others may be missing.
std::string suggestions(int n) {
  Json points = Json::array();
  for (int i = 0; i < n; ++i)
    points.push_back({{"name", "P" + std::to_string(i)},
                      {"quantity_kind", "energy"},
                      {"data_type", "uint32"},
                      {"order", "CDAB"},
                      {"confidence", "mittel"}});
  return Json{{"device_identified", false}, {"general_notes", ""}, {"warnings", Json::array()}, {"points", points}}
      .dump();
}

// Status 0 stands for success, with the payload as text; otherwise the pair holds the error's
// status and message. Other exception types are not caught and fail the test.
template <class Lookup>
std::pair<int, std::string> outcome(Lookup lookup) {
  try {
    return {0, lookup().dump()};
  } catch (const BriselError& e) {
    return {e.status_code(), e.what()};
  }
}

class GeminiLookupTest : public ::testing::Test {
 protected:
  std::pair<int, std::string> run() {
    return outcome([&] { return lookup_device_points("ACME", "EM 3", "", KEY, service()); });
  }
  // The 20 s are ample for a local answer; the test of the time limit passes its own short value.
  ai_common::Service service(double timeout_s = 20) { return {fake_.url(), timeout_s}; }

  FakeHttpService fake_;
};

TEST_F(GeminiLookupTest, ResearchThenExtractionRequests) {
  // Thoughts are not part of the research text; the text parts are joined.
  fake_.script({{200, answer(Json::array({{{"text", "plan"}, {"thought", true}},
                                          {{"text", "Register 30775 "}},
                                          {{"text", "ist die Leistung."}}}))},
                {200, text_answer(suggestions(2))}});
  // The quantity is sent with spaces around it, while the expected prompt below is built from
  // "Leistung", so the comparison also covers the trimming.
  Json payload = lookup_quantity("ACME", "EM 3", "", " Leistung ", KEY, service());
  EXPECT_EQ(payload["points"].size(), 2u);
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string prompt = ai_common::research_prompt("ACME", "EM 3", "", "Leistung");
  for (const auto& r : requests) {
    // The key travels in its header only: an address can end up in logs.
    EXPECT_EQ(r.path, "/v1beta/models/gemini-flash-latest:generateContent");
    EXPECT_EQ(r.headers.find("x-goog-api-key")->second, KEY);
    EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(r.headers.count("Authorization"), 0u);
  }
  Json research = {{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", prompt}}})}}})},
                   {"tools", Json::parse(R"([{"google_search": {}}])")}};
  // The whole body is compared, so an additional field would fail the test as much as a missing
  // one.
  EXPECT_EQ(Json::parse(requests[0].body), research);

  // Written out instead of calling _suggestions_schema(), so that a change to the schema or to the
  // word lists behind it shows up here.
  Json schema = Json::parse(R"({
    "type": "OBJECT",
    "properties": {
      "device_identified": {"type": "BOOLEAN"},
      "general_notes": {"type": "STRING"},
      "warnings": {"type": "ARRAY", "items": {"type": "STRING"}},
      "points": {"type": "ARRAY", "items": {
        "type": "OBJECT",
        "properties": {
          "name": {"type": "STRING"},
          "quantity_kind": {"type": "STRING", "enum": ["free", "energy", "power", "voltage",
                            "current", "frequency", "temperature", "percent", "other"]},
          "function": {"type": "INTEGER", "nullable": true},
          "function_guess_note": {"type": "STRING"},
          "address": {"type": "INTEGER", "nullable": true},
          "address_notes": {"type": "STRING"},
          "data_type": {"type": "STRING", "enum": ["bool", "uint16", "int16", "float16", "uint32",
                        "int32", "float32", "uint64", "int64", "float64"]},
          "order": {"type": "STRING"},
          "scale": {"type": "NUMBER", "nullable": true},
          "unit": {"type": "STRING"},
          "confidence": {"type": "STRING", "enum": ["hoch", "mittel", "niedrig"]},
          "source_url": {"type": "STRING"},
          "source_note": {"type": "STRING"},
          "caveats": {"type": "STRING"}},
        "required": ["name", "quantity_kind", "data_type", "order", "confidence"]},
        "maxItems": 12}},
    "required": ["device_identified", "general_notes", "warnings", "points"]})");
  // The two nulls are filled in below with the prompt and the schema. The model turn holds the two
  // joined text parts and not "plan", which was marked as a thought.
  Json extraction = Json::parse(R"({"contents": [
      {"role": "user", "parts": [{"text": null}]},
      {"role": "model", "parts": [{"text": "Register 30775 ist die Leistung."}]},
      {"role": "user", "parts": [{"text": "Fasse deine bisherige Recherche jetzt ausschliesslich als JSON gemäss dem vorgegebenen Schema zusammen. Kein Fliesstext, nur die strukturierten Felder."}]}],
    "generationConfig": {"responseMimeType": "application/json", "responseSchema": null}})");
  extraction["contents"][0]["parts"][0]["text"] = prompt;
  extraction["generationConfig"]["responseSchema"] = schema;
  EXPECT_EQ(Json::parse(requests[1].body), extraction);
}

TEST_F(GeminiLookupTest, EmptyResearchAnswerStillLeadsToTheExtraction) {
  // Four ways of having no text: no candidate, no candidates field, no parts, and a thought part
  // without text. None of them is an error, and the extraction gets an empty model turn.
  for (std::string empty : {std::string(R"({"candidates": []})"), std::string("{}"), answer(Json::array()),
                            answer(Json::array({{{"thought", true}}}))}) {
    fake_.script({{200, empty}, {200, text_answer(suggestions(1))}});
    EXPECT_EQ(run().first, 0) << empty;
    auto requests = fake_.requests();
    // The rounds share one fake, so a count of 2 in each round relies on script() beginning a new
    // record.
    ASSERT_EQ(requests.size(), 2u) << empty;
    EXPECT_EQ(Json::parse(requests[1].body)["contents"][1],
              Json::parse(R"({"role": "model", "parts": [{"text": ""}]})"));
  }
}

TEST_F(GeminiLookupTest, FailingResearchSendsNoExtraction) {
  struct Case {
    int status;
    std::string body;
    int expected_status;
    std::string expected;
  };
  // A 401 or 403 gives the key message whatever the body says. A 429 alone becomes 503, while a
  // 503 from the service is reported as 502. In the 400 case the service repeats the key, and ***
  // must stand in its place. With an empty body the message falls back to the bare HTTP status.
  for (const Case& c : {
           Case{401, R"({"error":{"code":401,"message":"unauthenticated","status":"UNAUTHENTICATED"}})", 502,
                "Google-Gemini-API-Schlüssel ist ungültig."},
           {403, R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}})", 502,
            "Google-Gemini-API-Schlüssel ist ungültig."},
           {429, R"({"error":{"code":429,"message":"quota","status":"RESOURCE_EXHAUSTED"}})", 503,
            "Gemini-API: Rate-Limit erreicht, bitte später erneut versuchen."},
           {500, R"({"error":{"code":500,"message":"An internal error has occurred.","status":"INTERNAL"}})", 502,
            "Gemini-API-Fehler: An internal error has occurred. (HTTP 500)"},
           {400, R"({"error":{"code":400,"message":"API key not valid: )" + KEY + R"(","status":"INVALID_ARGUMENT"}})",
            502, "Gemini-API-Fehler: API key not valid: *** (HTTP 400)"},
           {503, "", 502, "Gemini-API-Fehler: HTTP 503"},
           {200, "not json", 502,
            "Unerwarteter Fehler bei der Online-Suche: Antwort des Dienstes ist kein JSON-Objekt."},
       }) {
    // An answer to a second request is scripted although none may come, so a wrongly sent
    // extraction would succeed and be noticed by the count of 1.
    fake_.script({{c.status, c.body}, {200, text_answer(suggestions(1))}});
    EXPECT_EQ(run(), std::pair(c.expected_status, c.expected)) << c.body;
    EXPECT_EQ(fake_.requests().size(), 1u) << c.body;
  }
}

TEST_F(GeminiLookupTest, ExtractionAnswersAndTheirOutcomes) {
  struct Case {
    int status;
    std::string body;
    int expected_status;
    std::string expected;
  };
  // The first case offers 15 points and must end with 12. The case with just device_identified is
  // valid JSON but fails the validation, hence a different message from the texts that do not
  // parse.
  for (const Case& c : {
           Case{200, text_answer(suggestions(15)), 0, ""},
           {200, text_answer("Hier ist die Zusammenfassung: ..."), 502, "Antwort der KI war kein gültiges JSON."},
           {200, answer(Json::array()), 502, "Antwort der KI war kein gültiges JSON."},
           {200, R"({"candidates": []})", 502, "Antwort der KI war kein gültiges JSON."},
           {200, text_answer(R"({"device_identified": true})"), 502, "Antwort der KI konnte nicht ausgewertet werden."},
           {403, R"({"error":{"code":403,"message":"denied"}})", 502, "Google-Gemini-API-Schlüssel ist ungültig."},
       }) {
    // The research succeeds in every case, so the outcome depends on the second answer alone, and
    // both requests must have been made.
    fake_.script({{200, text_answer("Recherche")}, {c.status, c.body}});
    auto [status, text] = run();
    EXPECT_EQ(status, c.expected_status) << c.body;
    if (c.expected_status)
      EXPECT_EQ(text, c.expected) << c.body;
    else
      EXPECT_EQ(Json::parse(text)["points"].size(), 12u);
    EXPECT_EQ(fake_.requests().size(), 2u) << c.body;
  }
}

// No answer within the limit and no service: AiServicesTest in app/, for both services.

TEST_F(GeminiLookupTest, EmptyQuantityIsRefusedBeforeAnyRequest) {
  // A quantity of one space is empty after trimming. The status 400 marks a fault of the caller,
  // unlike the 502 and 503 that stand for the service.
  EXPECT_EQ(outcome([&] { return lookup_quantity("ACME", "", "", " ", KEY, service()); }),
            std::pair(400, std::string("Bitte eine Grösse angeben, nach der gesucht werden soll.")));
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace brisel::gemini_lookup
