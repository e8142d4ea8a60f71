// Research prompt and suggestion validation.
#include "ai_common/ai_common.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "register_data/decoding.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::ai_common {

using request::member_or_null;

namespace {

constexpr std::size_t MAX_WARNINGS = 20;
constexpr std::size_t MAX_SERVICE_TEXT = 500;

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& words) {
  std::string out;
  for (auto word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

template <std::size_t N>
bool in_table(const Json& value, const std::array<std::string_view, N>& table) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(table.begin(), table.end(), text) != table.end();
}

std::string device_text(const std::string& manufacturer, const std::string& model, const std::string& firmware) {
  std::string out;
  for (auto [label, value] :
       {std::pair{"Hersteller: ", &manufacturer}, {"Modell: ", &model}, {"Firmware: ", &firmware}}) {
    if (value->empty()) continue;
    if (!out.empty()) out += ", ";
    out += label + *value;
  }
  return out.empty() ? "unbekannt" : out;
}

std::string task_text(const std::optional<std::string>& quantity) {
  if (!quantity)
    return "Suche nach den wichtigsten, typischerweise für eine Visualisierung/SCADA relevanten "
           "Modbus-Datenpunkten dieses Geräts (z. B. Leistung, Spannung, Strom, Energie, "
           "Frequenz, je nach Gerätetyp).";
  return "Suche gezielt nach dem Modbus-Register für die Grösse \"" + *quantity +
         "\" bei diesem Gerät. Gib nur die 1-3 wahrscheinlichsten Register für genau diese "
         "Grösse zurück.";
}

// The order exactly as sent when it fits the type's width, else the width's default.
std::string point_order(const Json& sent, std::string_view data_type) {
  auto orders = register_data::orders_for_bytes(*register_data::type_count(data_type) * 2);
  if (sent.is_string())
    for (auto order : orders)
      if (sent.get_ref<const std::string&>() == order) return std::string(order);
  return std::string(orders.front());
}

Json integer_or_null(const Json& value, long long minimum, long long maximum) {
  if (!value.is_number_integer()) return nullptr;
  if (value.is_number_unsigned()) {
    // Parsed answers hold every non-negative whole number as unsigned: the minimum applies here too.
    auto n = value.get<unsigned long long>();
    bool above = minimum <= 0 || n >= static_cast<unsigned long long>(minimum);
    return above && n <= static_cast<unsigned long long>(maximum) ? value : Json(nullptr);
  }
  auto n = value.get<long long>();
  return n >= minimum && n <= maximum ? value : Json(nullptr);
}

// One suggestion point in its normal form, or null when it is dropped.
Json suggestion_point(const Json& point) {
  if (!point.is_object()) return nullptr;
  std::string name = clean_text(member_or_null(point, "name"), 160);
  const Json& data_type = member_or_null(point, "data_type");
  if (name.empty() || !in_table(data_type, DATA_TYPES)) return nullptr;
  const Json& kind = member_or_null(point, "quantity_kind");
  const Json& confidence = member_or_null(point, "confidence");
  const Json& scale = member_or_null(point, "scale");
  Json out = Json::object();
  out["name"] = name;
  out["quantity_kind"] = in_table(kind, QUANTITY_KINDS) ? kind : Json("other");
  out["function"] = integer_or_null(member_or_null(point, "function"), 1, 4);
  out["function_guess_note"] = clean_text(member_or_null(point, "function_guess_note"), 500);
  out["address"] = integer_or_null(member_or_null(point, "address"), 0, std::numeric_limits<long long>::max());
  out["address_notes"] = clean_text(member_or_null(point, "address_notes"), 500);
  out["data_type"] = data_type;
  out["order"] = point_order(member_or_null(point, "order"), data_type.get_ref<const std::string&>());
  out["scale"] = scale.is_number() ? scale : Json(nullptr);
  out["unit"] = clean_text(member_or_null(point, "unit"), 40);
  out["confidence"] = in_table(confidence, CONFIDENCE_LEVELS) ? confidence : Json("niedrig");
  out["source_url"] = clean_text(member_or_null(point, "source_url"), 500);
  out["source_note"] = clean_text(member_or_null(point, "source_note"), 500);
  out["caveats"] = clean_text(member_or_null(point, "caveats"), 500);
  return out;
}

// A warning as text: texts as they are, numbers and flags as written, lists and objects as
// JSON; null gives nothing.
std::string warning_text(const Json& value) {
  if (value.is_null()) return "";
  return strip(value_text(value));
}

Json suggestion_warnings(const Json& sent) {
  Json out = Json::array();
  Json items = sent.is_array() ? sent : sent.is_string() ? Json::array({sent}) : Json::array();
  for (const auto& item : items) {
    if (out.size() == MAX_WARNINGS) break;
    std::string text = warning_text(item);
    if (!text.empty()) out.push_back(utf8_prefix(text, 500));
  }
  return out;
}

// The letters and digits of a text in lower case, where each stands in the text, and the
// piece of the text it belongs to: a new piece starts after more than `max_gap` other bytes.
struct Letters {
  std::string text;
  std::vector<std::size_t> position;
  std::vector<std::size_t> piece;
};

Letters letters_of(const std::string& text, std::size_t max_gap) {
  auto is_alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  Letters out;
  std::size_t gap = 0, piece = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_alnum(text[i])) {
      ++gap;
      continue;
    }
    if (gap > max_gap) ++piece;
    gap = 0;
    out.text += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + ('a' - 'A') : text[i]);
    out.position.push_back(i);
    out.piece.push_back(piece);
  }
  return out;
}

// The runs of `letters` (first and last index) covered by `fragments` of `width` letters
// within one piece; overlapping fragments give one run, adjacent ones stay apart.
std::vector<std::pair<std::size_t, std::size_t>> fragment_spans(const Letters& letters,
                                                                const std::unordered_set<std::string>& fragments,
                                                                std::size_t width) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i + width <= letters.text.size(); ++i) {
    std::size_t last = i + width - 1;
    if (letters.piece[i] != letters.piece[last] || !fragments.contains(letters.text.substr(i, width))) continue;
    if (!spans.empty() && i <= spans.back().second)
      spans.back().second = last;
    else
      spans.emplace_back(i, last);
  }
  return spans;
}

}  // namespace

std::string provider_label(std::string_view provider) {
  for (const auto& row : PROVIDER_LABELS)
    if (row.provider == provider) return std::string(row.label);
  return std::string(provider);
}

std::string research_prompt(const std::string& manufacturer, const std::string& model, const std::string& firmware,
                            const std::optional<std::string>& quantity) {
  const std::string lines[] = {
      "Du hilfst bei der Inbetriebnahme eines Modbus-Geräts. Gerät: " + device_text(manufacturer, model, firmware) +
          ".",
      "",
      task_text(quantity),
      "",
      "Suche gezielt nach der offiziellen Modbus-Registerkarte/Dokumentation des Herstellers "
      "(PDF-Handbücher, technische Datenblätter). Falls du das genaue Gerät nicht eindeutig "
      "identifizieren kannst, sag das ehrlich (device_identified=false) und leite die Vorschläge "
      "stattdessen aus typischen Konventionen für diese Geräteklasse ab, markiere sie dann als "
      "Konfidenz 'niedrig'.",
      "",
      "Wichtige Hinweise für deine Antwort:",
      "- Modbus-Dokumentation nennt Adressen oft als 4xxxx (Holding, 1-basiert) oder 3xxxx "
      "(Input, 1-basiert). Wenn du eine solche Adresse findest, gib im Feld 'address' die "
      "wahrscheinliche 0-basierte Registeradresse an und erkläre die Umrechnung in "
      "'address_notes'.",
      "- 'function' ist der Modbus-Funktionscode (1=Coils, 2=Discrete Inputs, 3=Holding "
      "Registers, 4=Input Registers) - falls unklar, lass das Feld weg und erläutere in "
      "'function_guess_note'.",
      "- 'data_type' muss einer von: " + joined(DATA_TYPES) + " sein.",
      "- 'order' ist die Byte-/Wort-Reihenfolge, z. B. 'AB'/'BA' für 16-Bit oder "
      "'ABCD'/'BADC'/'CDAB'/'DCBA' für 32-Bit-Werte - wähle die für den Hersteller übliche "
      "Reihenfolge.",
      "- 'quantity_kind' beschreibt die physikalische Grösse (" + joined(QUANTITY_KINDS) + ").",
      "- 'scale' ist der Faktor, mit dem der Rohwert multipliziert werden muss, um den realen "
      "Wert zu erhalten (z. B. 0.1 wenn das Register in Zehntelvolt steht).",
      "- Gib in 'source_url' die konkrete Quelle an (Handbuch-URL), wenn du eine gefunden hast.",
      "- Antworte auf Deutsch in den Textfeldern.",
      "- Maximal " + std::to_string(MAX_SUGGESTIONS) + " Vorschläge.",
  };
  std::string prompt;
  for (const auto& line : lines) {
    if (&line != &lines[0]) prompt += '\n';
    prompt += line;
  }
  return prompt;
}

std::string _quantity(const std::string& quantity) {
  std::string cut = utf8_prefix(strip(quantity), MAX_QUANTITY_CHARS);
  if (cut.empty()) throw BriselError(NO_QUANTITY, 400);
  return cut;
}

Json validate_suggestions_payload(const Json& answer) {
  if (!answer.is_object() || !member_or_null(answer, "points").is_array()) throw BriselError(UNREADABLE_ANSWER, 502);
  const Json& sent = member_or_null(answer, "points");
  Json points = Json::array();
  for (std::size_t i = 0; i < sent.size() && i < std::size_t(MAX_SUGGESTIONS); ++i) {
    Json point = suggestion_point(sent[i]);
    if (!point.is_null()) points.push_back(std::move(point));
  }
  return Json{{"device_identified", truthy(member_or_null(answer, "device_identified"))},
              {"general_notes", clean_text(member_or_null(answer, "general_notes"), 2000)},
              {"warnings", suggestion_warnings(member_or_null(answer, "warnings"))},
              {"points", std::move(points)}};
}

std::string scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  Letters key = letters_of(secret, std::string::npos);
  if (key.text.empty()) {  // a key without letters or digits: only its exact form
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 3)
      text.replace(at, secret.size(), "***");
    return text;
  }
  const std::size_t width = std::min(SCRUB_FRAGMENT, key.text.size());
  std::unordered_set<std::string> fragments;
  for (std::size_t i = 0; i + width <= key.text.size(); ++i) fragments.insert(key.text.substr(i, width));
  Letters letters = letters_of(text, SCRUB_MAX_GAP);
  std::vector<std::pair<std::size_t, std::size_t>> spans = fragment_spans(letters, fragments, width);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    std::size_t from = letters.position[it->first];
    text.replace(from, letters.position[it->second] + 1 - from, "***");
  }
  return text;
}

std::string service_text(const std::string& text, const std::string& secret) {
  return utf8_prefix(utf8_sanitize(scrub(text, secret)), MAX_SERVICE_TEXT);
}

std::string error_answer_text(const HttpResponse& response) {
  std::string status = "HTTP " + std::to_string(response.status);
  auto parsed = parse_json(response.body);
  if (!parsed || !parsed->is_object()) return status;
  const Json& error = member_or_null(*parsed, "error");
  if (!error.is_object()) return status;
  const Json& message = member_or_null(error, "message");
  if (!message.is_string() || strip(message.get<std::string>()).empty()) return status;
  return message.get<std::string>() + " (" + status + ")";
}

}  // namespace brisel::ai_common
