// Register research with the Anthropic Messages API: one request that lets the model search
// the web and holds its answer to the suggestion schema.
#pragma once

#include <string>

#include "ai_common/ai_common.h"
#include "util/env.h"
#include "util/json.h"

namespace brisel::ai_lookup {

inline constexpr const char* AI_MODEL = "claude-sonnet-5";
inline constexpr int REQUEST_TIMEOUT_SECONDS = 45;
inline constexpr int MAX_TOKENS = 4096;
inline constexpr const char* API_VERSION = "2023-06-01";
inline constexpr const char* MESSAGES_PATH = "/v1/messages";

inline constexpr const char* KEY_INVALID = "Anthropic-API-Schlüssel ist ungültig.";
inline constexpr const char* KEY_FORBIDDEN = "Anthropic-API-Schlüssel hat keine ausreichenden Berechtigungen.";
inline constexpr const char* RATE_LIMITED = "Anthropic-API: Rate-Limit erreicht, bitte später erneut versuchen.";
inline constexpr const char* NO_CONNECTION = "Keine Verbindung zur Anthropic-API möglich.";
inline constexpr const char* SERVICE_ERROR = "Anthropic-API-Fehler: ";
inline constexpr const char* NO_TEXT = "Antwort der KI enthielt keinen auswertbaren Text.";

// The one tool offered to the model: the service's own web search, at most 5 searches.
Json _web_search_tool();

// The JSON Schema of the suggestion shape, handed to the service as the output format.
extern const Json SUGGESTIONS_SCHEMA;

// The request body for `prompt`: model, max_tokens, tools, output_config, one user message.
Json _request_body(const std::string& prompt);

// The base address of the Messages API; set by tests to a local server.
inline constexpr const char* ANTHROPIC_URL_ENV = "DVMODBUS_ANTHROPIC_URL";

// The Messages API at ANTHROPIC_URL_ENV (or the service's own address), 45 s per request.
ai_common::Service default_service(const EnvLookup& env = process_env);

// Researches the device's most important points. Returns the suggestion payload; throws
// BriselError (502, 503 for the rate limit) with a German message that never holds `api_key`.
// Runs in the caller's thread; lookups share nothing.
Json lookup_device_points(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                          const std::string& api_key, const ai_common::Service& service = default_service());

// Researches the register of one `quantity`, trimmed and cut to 160 characters. Throws
// BriselError (400) without any request when the quantity is empty; else as above.
Json lookup_quantity(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                     const std::string& quantity, const std::string& api_key,
                     const ai_common::Service& service = default_service());

}  // namespace brisel::ai_lookup
