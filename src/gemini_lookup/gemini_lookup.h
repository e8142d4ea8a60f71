// Register research with the Google Gemini API: a research request with Google Search
// grounding that answers in free text, then an extraction request in the same
// conversation that asks for the research as JSON under a response schema.
#pragma once

#include <string>

#include "ai_common/ai_common.h"
#include "util/env.h"
#include "util/json.h"

namespace brisel::gemini_lookup {

inline constexpr const char* AI_MODEL = "gemini-flash-latest";
inline constexpr int REQUEST_TIMEOUT_MS = 45000;
inline constexpr const char* EXTRACTION_INSTRUCTION =
    "Fasse deine bisherige Recherche jetzt ausschliesslich als JSON gemäss dem vorgegebenen "
    "Schema zusammen. Kein Fliesstext, nur die strukturierten Felder.";

inline constexpr const char* KEY_INVALID = "Google-Gemini-API-Schlüssel ist ungültig.";
inline constexpr const char* RATE_LIMITED = "Gemini-API: Rate-Limit erreicht, bitte später erneut versuchen.";
inline constexpr const char* SERVICE_ERROR = "Gemini-API-Fehler: ";

// The path of a content generation with AI_MODEL, below the service's base address.
std::string _generate_path();

// The point schema and the suggestion schema in the service's schema language.
Json _point_schema();
Json _suggestions_schema();

// The two request bodies of one lookup.
Json _research_body(const std::string& prompt);
Json _extraction_body(const std::string& prompt, const std::string& research_text);

// The base address of the Gemini API; set by tests to a local server.
inline constexpr const char* GEMINI_URL_ENV = "DVMODBUS_GEMINI_URL";

// The Gemini API at GEMINI_URL_ENV (or the service's own address), 45000 ms per request.
ai_common::Service default_service(const EnvLookup& env = process_env);

// Researches the device's most important points. Returns the suggestion payload; throws
// BriselError (502, 503 for the rate limit) with a German message that never holds
// `api_key`. The key travels in a header, never in the address. No extraction request is
// sent when the research request fails.
Json lookup_device_points(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                          const std::string& api_key, const ai_common::Service& service = default_service());

// Researches the register of one `quantity`, trimmed and cut to 160 characters. Throws
// BriselError (400) without any request when the quantity is empty; else as above.
Json lookup_quantity(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                     const std::string& quantity, const std::string& api_key,
                     const ai_common::Service& service = default_service());

}  // namespace brisel::gemini_lookup
