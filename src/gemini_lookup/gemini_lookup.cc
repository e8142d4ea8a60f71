// Google Gemini API lookup.
#include "gemini_lookup/gemini_lookup.h"

#include <optional>
#include <stdexcept>

#include "request/brisel_error.h"

namespace brisel::gemini_lookup {
namespace {

using ai_common::Service;

// Upper bound in bytes for a single answer, 16 MiB, handed to the transport as max_bytes.
constexpr std::size_t ANSWER_LIMIT = 16 * 1024 * 1024;

// Turns a word list of ai_common into the array form a schema needs, so the allowed words are not
// written a second time here.
template <std::size_t N>
Json enum_of(const std::array<std::string_view, N>& words) {
  Json out = Json::array();
  for (auto word : words) out.push_back(word);
  return out;
}

Json typed(const char* type) { return Json{{"type", type}}; }

// For fields where the model may answer null instead of inventing a number it did not find.
Json nullable(const char* type) { return Json{{"type", type}, {"nullable", true}}; }

Json one_of(const Json& words) { return Json{{"type", "STRING"}, {"enum", words}}; }

// The arrays are made with Json::array because a bare brace list of pairs would be read as an
// object.
Json user_turn(const std::string& text) { return Json{{"role", "user"}, {"parts", Json::array({{{"text", text}}})}}; }

// Sends one content generation and maps the failures of the exchange: rejected key, rate
// limit, other error answers, and anything else (no connection, time-out, an answer that is
// not JSON) with the failure's own text.
Json generate(const Json& body, const std::string& api_key, const Service& service) {
  HttpRequest request;
  request.method = "POST";
  request.url = service.base_url + _generate_path();
  request.headers = {{"x-goog-api-key", api_key}, {"Content-Type", "application/json"}};
  request.body = dump_compact(body);
  // The same limit holds for connecting, reading and the whole request. A lookup makes two
  // requests in turn, so at 45 s each it can take up to 90 s.
  request.connect_timeout_s = request.read_timeout_s = request.total_timeout_s = service.timeout_s;
  request.max_bytes = ANSWER_LIMIT;
  HttpResponse response;
  try {
    response = service.send(request);
  } catch (const std::exception& e) {
    // The failure's own text may quote the request, so it goes through service_text together with
    // the key, which replaces the key before the message leaves this function.
    throw BriselError(ai_common::UNEXPECTED_FAILURE + ai_common::service_text(e.what(), api_key), 502);
  }
  // These statuses have to be tested before the general range check, which would otherwise report
  // them as SERVICE_ERROR too.
  if (response.status == 401 || response.status == 403) throw BriselError(KEY_INVALID, 502);
  if (response.status == 429) throw BriselError(RATE_LIMITED, 503);
  if (response.status < 200 || response.status >= 300)
    throw BriselError(SERVICE_ERROR + ai_common::service_text(ai_common::error_answer_text(response), api_key), 502);
  auto answer = parse_json(response.body);
  if (!answer || !answer->is_object())
    throw BriselError(std::string(ai_common::UNEXPECTED_FAILURE) + "Antwort des Dienstes ist kein JSON-Objekt.", 502);
  return std::move(*answer);
}

// The answer's text: the text parts of the first candidate joined, thoughts left out; none
// when the answer holds no text part.
std::optional<std::string> answer_text(const Json& answer) {
  auto candidates = answer.find("candidates");
  if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) return {};
  const Json& first = candidates->front();
  if (!first.is_object() || !first.contains("content") || !first["content"].is_object()) return {};
  const Json& content = first["content"];
  if (!content.contains("parts") || !content["parts"].is_array()) return {};
  // Stays empty until a text part turns up, so the caller can tell "no text at all" from an empty
  // text.
  std::optional<std::string> text;
  for (const auto& part : content["parts"]) {
    if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
    // Compares JSON values instead of converting to bool: a "thought" of another type is simply
    // unequal to true, where a conversion would throw.
    if (part.value("thought", Json(false)) == true) continue;
    text = text.value_or("") + part["text"].get<std::string>();
  }
  return text;
}

// Both steps use generate(), whose exception ends the lookup, so a failed research never reaches
// the extraction. Research without text is tolerated and passed on as "", but an extraction
// without text counts as NOT_JSON. The parsed result is still validated, since a response schema
// does not guarantee its content.
Json lookup(const std::string& prompt, const std::string& api_key, const Service& service) {
  Json research = generate(_research_body(prompt), api_key, service);
  std::string research_text = answer_text(research).value_or("");
  Json extraction = generate(_extraction_body(prompt, research_text), api_key, service);
  auto text = answer_text(extraction);
  auto parsed = text ? parse_json(*text) : std::nullopt;
  if (!parsed) throw BriselError(ai_common::NOT_JSON, 502);
  return ai_common::validate_suggestions_payload(*parsed);
}

}  // namespace

std::string _generate_path() { return std::string("/v1beta/models/") + AI_MODEL + ":generateContent"; }

Json _point_schema() {
  Json properties = {
      {"name", typed("STRING")},
      {"quantity_kind", one_of(enum_of(ai_common::QUANTITY_KINDS))},
      {"function", nullable("INTEGER")},
      {"function_guess_note", typed("STRING")},
      {"address", nullable("INTEGER")},
      {"address_notes", typed("STRING")},
      {"data_type", one_of(enum_of(ai_common::DATA_TYPES))},
      {"order", typed("STRING")},
      {"scale", nullable("NUMBER")},
      {"unit", typed("STRING")},
      {"confidence", one_of(enum_of(ai_common::CONFIDENCE_LEVELS))},
      {"source_url", typed("STRING")},
      {"source_note", typed("STRING")},
      {"caveats", typed("STRING")},
  };
  // Function, address and scale are not required and may be null, so a point whose register was
  // not found can still be reported.
  return Json{{"type", "OBJECT"},
              {"properties", std::move(properties)},
              {"required", {"name", "quantity_kind", "data_type", "order", "confidence"}}};
}

// maxItems asks the model to keep to MAX_SUGGESTIONS; a longer list is still cut when the payload
// is validated.
Json _suggestions_schema() {
  Json properties = {
      {"device_identified", typed("BOOLEAN")},
      {"general_notes", typed("STRING")},
      {"warnings", {{"type", "ARRAY"}, {"items", typed("STRING")}}},
      {"points", {{"type", "ARRAY"}, {"items", _point_schema()}, {"maxItems", ai_common::MAX_SUGGESTIONS}}},
  };
  return Json{{"type", "OBJECT"},
              {"properties", std::move(properties)},
              {"required", {"device_identified", "general_notes", "warnings", "points"}}};
}

// The search tool is offered in this request and not in the extraction, which has the response
// schema instead.
Json _research_body(const std::string& prompt) {
  return Json{{"contents", Json::array({user_turn(prompt)})},
              {"tools", Json::array({{{"google_search", Json::object()}}})}};
}

// The service keeps no conversation between calls, so the earlier turns are sent again: the
// prompt, the research as the model's own answer, then the instruction. The order matters, because
// the instruction refers to the research before it.
Json _extraction_body(const std::string& prompt, const std::string& research_text) {
  Json model_turn = {{"role", "model"}, {"parts", Json::array({{{"text", research_text}}})}};
  return Json{
      {"contents", Json::array({user_turn(prompt), model_turn, user_turn(EXTRACTION_INSTRUCTION)})},
      {"generationConfig", {{"responseMimeType", "application/json"}, {"responseSchema", _suggestions_schema()}}}};
}

Service default_service(const EnvLookup& env) {
  return Service{base_url_from_env(GEMINI_URL_ENV, "https://generativelanguage.googleapis.com", env),
                 REQUEST_TIMEOUT_MS / 1000.0};
}

Json lookup_device_points(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                          const std::string& api_key, const Service& service) {
  return lookup(ai_common::research_prompt(manufacturer, model, firmware), api_key, service);
}

Json lookup_quantity(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                     const std::string& quantity, const std::string& api_key, const Service& service) {
  // Has to run before lookup(): it throws on an empty quantity, and at this point nothing has been
  // sent yet.
  std::string cut = ai_common::_quantity(quantity);
  return lookup(ai_common::research_prompt(manufacturer, model, firmware, cut), api_key, service);
}

}  // namespace brisel::gemini_lookup
