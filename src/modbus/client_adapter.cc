// Client adapter: exception texts and reads by function code.
#include "modbus/client_adapter.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::modbus {

namespace {

// Turns exception codes into German texts and routes the four read functions to the matching
// client call. A code given as Json is first reduced to a whole number; if it fits an int, the int
// overloads look it up in the two hint tables. The function-specific table is tried first for
// functions that have one, and the general table serves as the fallback. Nothing here keeps state
// between calls.
constexpr std::string_view UNKNOWN_MEANING = "unbekannte Ausnahme";
constexpr std::string_view UNKNOWN_HINT = "Registerliste des Herstellers prüfen.";

// `code` read as a whole number the way int() reads it: integers, reals cut toward zero,
// true/false, texts holding a decimal whole number.
std::optional<long long> code_number(const Json& code) {
  // Comes before the number checks because a JSON boolean is not a number there; true becomes 1
  // and false 0.
  if (code.is_boolean()) return code.get<bool>() ? 1 : 0;
  if (code.is_number_integer()) return code.get<long long>();
  if (code.is_number_float()) {
    double d = code.get<double>();
    // The bound lies just below 2^63 (about 9.22e18), so the cast that follows stays defined; NaN
    // and infinity are turned away too. 2.9 becomes 2 and -2.9 becomes -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (!code.is_string()) return std::nullopt;
  std::string text = strip(code.get<std::string>());
  // from_chars accepts a leading minus but no plus, so a plus is skipped here.
  const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '-' && begin != text.data()) return std::nullopt;  // "+-2"
  long long value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  // The whole text must be used up: "2a" and "2.5" stop early, while an empty text or a number too
  // large for long long reports an error.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// Codes without a row, such as 7 or 8, get the unknown texts. The size is also declared in the
// header and must change along with the rows; a size larger than the rows would leave entries with
// code 0 and empty texts, which would then match code 0.
const std::array<ExceptionHint, 8> EXCEPTION_HINTS = {{
    {1, "unzulässige Funktion",
     "Das Gerät unterstützt diesen Funktionscode nicht. FC03 (Holding) und FC04 (Input) tauschen."},
    {2, "unzulässige Datenadresse",
     "Das Gerät kennt mindestens eine Adresse im Bereich nicht. Startadresse und Anzahl laut Registerliste "
     "prüfen; bei 32-Bit-Werten genau auf der ersten Adresse des Werts beginnen. Zählt die Registerliste ab 1 "
     "(z. B. 40001), die Adresse um 1 verringern."},
    {3, "unzulässiger Datenwert",
     "Die Anzahl ist für dieses Gerät zu gross oder passt nicht zum Datentyp. Weniger Register auf einmal lesen."},
    {4, "Gerätefehler",
     "Das Gerät konnte die Anfrage intern nicht ausführen. Später erneut versuchen oder den Gerätezustand prüfen."},
    {5, "Bestätigung – Verarbeitung läuft", "Das Gerät bearbeitet die Anfrage noch. Kurz warten und erneut lesen."},
    {6, "Gerät beschäftigt",
     "Das Gerät ist ausgelastet, z. B. durch einen anderen Master. Abfrageintervall erhöhen und erneut versuchen."},
    {10, "Gateway: Pfad nicht verfügbar",
     "Das Gateway kann das Ziel nicht erreichen. Gateway-Konfiguration und Unit-ID prüfen."},
    {11, "Gateway: Zielgerät antwortet nicht",
     "Hinter dem Gateway antwortet unter dieser Unit-ID niemand. ID, Verkabelung und Baudrate prüfen."},
}};

// Rows hold just the hint; the meaning is looked up in EXCEPTION_HINTS by the same code, so a row
// for a code missing there would read as unknown.
const std::array<FunctionExceptionHint, 5> FUNCTION_EXCEPTION_HINTS = {{
    {FunctionGroup::block_write, 1,
     "Gerät unterstützt diese Funktion nicht. Werte einzeln schreiben (FC05 für Coils, FC06 oder FC16 für "
     "Register)."},
    {FunctionGroup::block_write, 3,
     "Das Gerät lehnt Anzahl oder Wert ab. Weniger Werte auf einmal schreiben und den Wertebereich laut "
     "Registerliste prüfen."},
    {FunctionGroup::other, 1, "Gerät unterstützt diese Funktion nicht."},
    {FunctionGroup::other, 2, "Das Gerät kennt das angefragte Objekt, die Unterfunktion oder die Adresse nicht."},
    {FunctionGroup::other, 3, "Das Gerät lehnt die Daten der Anfrage ab. Unterfunktion, Objekt-ID und Länge prüfen."},
}};

// Function 23 with code 3 finds the block_write row and joins its hint to the meaning
// "unzulässiger Datenwert". Function 15 with code 2 has no row and falls through to the general
// text.
std::string exception_text_for(int function, int code) {
  if (function <= 6 || function == 16) return exception_text(code);
  FunctionGroup group =
      function == 15 || function == 22 || function == 23 ? FunctionGroup::block_write : FunctionGroup::other;
  for (const FunctionExceptionHint& row : FUNCTION_EXCEPTION_HINTS) {
    if (row.group != group || row.code != code) continue;
    std::string_view meaning = UNKNOWN_MEANING;
    for (const ExceptionHint& known : EXCEPTION_HINTS)
      if (known.code == code) meaning = known.meaning;
    return "Modbus-Ausnahme " + std::to_string(code) + " – " + std::string(meaning) + ". " + std::string(row.hint);
  }
  return exception_text(code);
}

std::string exception_text_for(int function, const Json& code) {
  std::optional<long long> number = code_number(code);
  // Values outside int go to the Json overload, which prints them in full. Casting them first
  // could produce a false match: 4294967298 would typically turn into 2.
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return exception_text(code);
  return exception_text_for(function, static_cast<int>(*number));
}

std::string exception_text(int code) {
  std::string_view meaning = UNKNOWN_MEANING;
  std::string_view hint = UNKNOWN_HINT;
  for (const ExceptionHint& row : EXCEPTION_HINTS)
    if (row.code == code) {
      meaning = row.meaning;
      hint = row.hint;
    }
  return "Modbus-Ausnahme " + std::to_string(code) + " – " + std::string(meaning) + ". " + std::string(hint);
}

std::string exception_text(const Json& code) {
  std::optional<long long> number = code_number(code);
  // Null, objects and texts that are no whole number end here and are shown as they were given,
  // without meaning or hint.
  if (!number) return "Modbus-Ausnahme vom Gerät (Code " + value_text(code) + ").";
  if (*number < INT32_MIN || *number > INT32_MAX) {
    return "Modbus-Ausnahme " + std::to_string(*number) + " – " + std::string(UNKNOWN_MEANING) + ". " +
           std::string(UNKNOWN_HINT);
  }
  return exception_text(static_cast<int>(*number));
}

// Any code outside 1 to 4 throws before the client is touched, so nothing goes out on the line.
std::optional<ModbusAnswer> _call_read(ModbusOperations& client, int function, int address, int count, int unit_id) {
  switch (function) {
    case 1: return client.read_coils(address, count, unit_id);
    case 2: return client.read_discrete_inputs(address, count, unit_id);
    case 3: return client.read_holding_registers(address, count, unit_id);
    case 4: return client.read_input_registers(address, count, unit_id);
    default: throw BriselError(UNSUPPORTED_FUNCTION);
  }
}

}  // namespace brisel::modbus
