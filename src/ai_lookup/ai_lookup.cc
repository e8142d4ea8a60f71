// Anthropic Messages API lookup.
#include "ai_lookup/ai_lookup.h"

#include <stdexcept>

#include "request/brisel_error.h"

namespace brisel::ai_lookup {
namespace {

using ai_common::Service;

// Upper bound handed to the HTTP client as max_bytes: 16 * 1024 * 1024 = 16,777,216 bytes for one
// answer.
constexpr std::size_t ANSWER_LIMIT = 16 * 1024 * 1024;

template <std::size_t N>
Json enum_of(const std::array<std::string_view, N>& words) {
  // Starting from Json::array() makes an empty word list come out as [] and not as null, which
  // would be no valid enum.
  Json out = Json::array();
  for (auto word : words) out.push_back(word);
  return out;
}

// Schema of one suggested point. Five fields are required; the others may be left out. The numeric
// fields function, address and scale may also be null, so the model can say "unknown" without
// inventing a number.
Json point_schema() {
  auto text = [] { return Json{{"type", "string"}}; };
  // Allows a type or null: nullable("integer") gives {"type": ["integer", "null"]}.
  auto nullable = [](const char* type) { return Json{{"type", Json::array({type, "null"})}}; };
  Json properties = {
      {"name", text()},
      {"quantity_kind", {{"type", "string"}, {"enum", enum_of(ai_common::QUANTITY_KINDS)}}},
      {"function", nullable("integer")},
      {"function_guess_note", text()},
      {"address", nullable("integer")},
      {"address_notes", text()},
      {"data_type", {{"type", "string"}, {"enum", enum_of(ai_common::DATA_TYPES)}}},
      {"order", text()},
      {"scale", nullable("number")},
      {"unit", text()},
      {"confidence", {{"type", "string"}, {"enum", enum_of(ai_common::CONFIDENCE_LEVELS)}}},
      {"source_url", text()},
      {"source_note", text()},
      {"caveats", text()},
  };
  // With additionalProperties false, a field missing from `properties` is outside the schema, so a
  // new point field has to be added above before it is listed as required.
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", {"name", "quantity_kind", "data_type", "order", "confidence"}},
              {"additionalProperties", false}};
}

// Wraps the points in the top-level object. All four members are required, so a device without
// findings is expressed by empty lists and not by absent ones.
Json suggestions_schema() {
  Json properties = {
      {"device_identified", {{"type", "boolean"}}},
      {"general_notes", {{"type", "string"}}},
      {"warnings", {{"type", "array"}, {"items", {{"type", "string"}}}}},
      {"points", {{"type", "array"}, {"items", point_schema()}}},
  };
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", {"device_identified", "general_notes", "warnings", "points"}},
              {"additionalProperties", false}};
}

// Sends the request and maps every failure of the exchange, in the service's order:
// rejected key, missing permission, rate limit, no connection, other error answers.
Json send_messages_request(const std::string& prompt, const std::string& api_key, const Service& service) {
  HttpRequest request;
  request.method = "POST";
  request.url = service.base_url + MESSAGES_PATH;
  request.headers = {{"x-api-key", api_key}, {"anthropic-version", API_VERSION}, {"content-type", "application/json"}};
  request.body = dump_compact(_request_body(prompt));
  // All three limits get the same value, so with 45 s the exchange as a whole is held to 45 s, not
  // 45 s for each phase.
  request.connect_timeout_s = request.read_timeout_s = request.total_timeout_s = service.timeout_s;
  request.max_bytes = ANSWER_LIMIT;
  HttpResponse response;
  try {
    response = service.send(request);
  } catch (const HttpError&) {
    throw BriselError(NO_CONNECTION, 502);
  } catch (const std::exception& e) {
    // Text from outside passes through service_text together with the key before it joins a
    // message, because the header promises that no message holds the key.
    throw BriselError(ai_common::UNEXPECTED_FAILURE + ai_common::service_text(e.what(), api_key), 502);
  }
  if (response.status == 401) throw BriselError(KEY_INVALID, 502);
  if (response.status == 403) throw BriselError(KEY_FORBIDDEN, 502);
  if (response.status == 429) throw BriselError(RATE_LIMITED, 503);
  // The statuses with their own message have to be tested before this range check, which would
  // otherwise take them too. A 500 or an unfollowed 302 ends here, both reported as 502.
  if (response.status < 200 || response.status >= 300)
    throw BriselError(SERVICE_ERROR + ai_common::service_text(ai_common::error_answer_text(response), api_key), 502);
  auto message = parse_json(response.body);
  if (!message)
    throw BriselError(std::string(ai_common::UNEXPECTED_FAILURE) + "Antwort des Dienstes ist kein JSON.", 502);
  return std::move(*message);
}

// The text of the first content block of type "text"; search calls and their results that
// come before it are passed over.
std::string first_text_block(const Json& message) {
  // Each access is guarded by a type test: operator[] on a const object needs an existing key, and
  // value() throws on anything but an object. A text block whose text is not a string is skipped,
  // and the search goes on with the next block.
  if (message.is_object() && message.contains("content") && message["content"].is_array())
    for (const auto& block : message["content"])
      if (block.is_object() && block.value("type", Json()) == "text")
        if (block.contains("text") && block["text"].is_string()) return block["text"];
  throw BriselError(NO_TEXT, 502);
}

Json lookup(const std::string& prompt, const std::string& api_key, const Service& service) {
  // JSON is parsed twice: the service's message first, then the text inside it, which is itself a
  // JSON document. The result is validated even though the request already demanded the schema.
  Json message = send_messages_request(prompt, api_key, service);
  auto answer = parse_json(first_text_block(message));
  if (!answer) throw BriselError(ai_common::NOT_JSON, 502);
  return ai_common::validate_suggestions_payload(*answer);
}

}  // namespace

// Built once during static initialisation and copied into each request body. Static initialisers
// in other source files must not call _request_body, since the schema may not exist yet at that
// point.
const Json SUGGESTIONS_SCHEMA = suggestions_schema();

Json _web_search_tool() { return Json{{"type", "web_search_20260209"}, {"name", "web_search"}, {"max_uses", 5}}; }

Json _request_body(const std::string& prompt) {
  // Json::array is spelled out for tools and messages because braces around a single object can
  // collapse into that object, while the service expects lists.
  return Json{
      {"model", AI_MODEL},
      {"max_tokens", MAX_TOKENS},
      {"tools", Json::array({_web_search_tool()})},
      {"output_config", {{"format", {{"type", "json_schema"}, {"schema", SUGGESTIONS_SCHEMA}}}}},
      {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})},
  };
}

Service default_service(const EnvLookup& env) {
  // Only the address and the timeout are set; the `send` that performs the request is left to
  // Service's own default. As a default argument of the lookups, this function runs anew for each
  // call that names no service.
  return Service{base_url_from_env(ANTHROPIC_URL_ENV, "https://api.anthropic.com", env),
                 double(REQUEST_TIMEOUT_SECONDS)};
}

Json lookup_device_points(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                          const std::string& api_key, const Service& service) {
  return lookup(ai_common::research_prompt(manufacturer, model, firmware), api_key, service);
}

Json lookup_quantity(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                     const std::string& quantity, const std::string& api_key, const Service& service) {
  // Done before the prompt is built, so a refused quantity throws before anything is sent.
  std::string cut = ai_common::_quantity(quantity);
  return lookup(ai_common::research_prompt(manufacturer, model, firmware, cut), api_key, service);
}

}  // namespace brisel::ai_lookup
