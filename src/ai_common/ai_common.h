// What both AI providers share: the vocabularies of a suggestion, the research prompt, the
// validation of a provider's answer into the suggestion payload, and the failure texts.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_client.h"
#include "util/json.h"

namespace brisel::ai_common {

inline constexpr int MAX_SUGGESTIONS = 12;
inline constexpr std::array<std::string_view, 10> DATA_TYPES = {"bool",  "uint16",  "int16",  "float16", "uint32",
                                                                "int32", "float32", "uint64", "int64",   "float64"};
inline constexpr std::array<std::string_view, 9> QUANTITY_KINDS = {
    "free", "energy", "power", "voltage", "current", "frequency", "temperature", "percent", "other"};
inline constexpr std::array<std::string_view, 3> CONFIDENCE_LEVELS = {"hoch", "mittel", "niedrig"};

struct ProviderLabel {
  std::string_view provider;
  std::string_view label;
};
inline constexpr std::array<ProviderLabel, 2> PROVIDER_LABELS{
    {{"anthropic", "Anthropic"}, {"gemini", "Google Gemini"}}};

// The label of `provider` ("Anthropic", "Google Gemini"); the name itself when unknown.
std::string provider_label(std::string_view provider);

inline constexpr std::size_t MAX_QUANTITY_CHARS = 160;
inline constexpr const char* NO_QUANTITY = "Bitte eine Grösse angeben, nach der gesucht werden soll.";
inline constexpr const char* UNREADABLE_ANSWER = "Antwort der KI konnte nicht ausgewertet werden.";
inline constexpr const char* NOT_JSON = "Antwort der KI war kein gültiges JSON.";
inline constexpr const char* UNEXPECTED_FAILURE = "Unerwarteter Fehler bei der Online-Suche: ";

// The German research prompt, sent as the user's message. Texts go in as they are; an
// absent `quantity` asks for the device's most important points.
std::string research_prompt(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                            const std::optional<std::string>& quantity = std::nullopt);

// The quantity of a quantity lookup: trimmed and cut to 160 characters. Throws BriselError
// (400) NO_QUANTITY when that leaves nothing.
std::string _quantity(const std::string& quantity);

// The suggestion payload {device_identified, general_notes, warnings, points} made from a
// provider's parsed answer: at most 12 normalised points, invalid ones dropped. Throws
// BriselError (502) UNREADABLE_ANSWER unless `answer` is an object with a `points` list.
Json validate_suggestions_payload(const Json& answer);

// Where a provider's requests go and how long each may take. Tests hand in a local
// address and a short limit.
struct Service {
  std::string base_url;
  double timeout_s;
  HttpSend send = http_send;
};

// Key fragments this long are masked wherever they appear (a shorter key only as a whole).
inline constexpr std::size_t SCRUB_FRAGMENT = 8;
// At most this many other characters may stand between two characters of a masked fragment.
inline constexpr std::size_t SCRUB_MAX_GAP = 3;

// `text` with every part that shows `secret` replaced by "***", so that a key a service
// echoes back never reaches a message, also not in part or altered: letters and digits
// are compared without regard to case, other characters of the key and of the text are
// skipped, and every run of SCRUB_FRAGMENT consecutive key characters is masked, also with
// up to SCRUB_MAX_GAP other characters between them ("S K - A B ..."). Overlapping runs
// are masked as one. Linear in the size of `text` and `secret`.
std::string scrub(std::string text, const std::string& secret);

// A service's error text for a message: `secret` scrubbed, invalid UTF-8 replaced, cut to
// 500 characters.
std::string service_text(const std::string& text, const std::string& secret);

// The error message of a service's JSON error answer ({"error": {"message": ...}}), with
// the HTTP status; "HTTP {status}" alone when the answer holds none.
std::string error_answer_text(const HttpResponse& response);

}  // namespace brisel::ai_common
