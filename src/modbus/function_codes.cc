// Function codes: names, the read-only rule, hex text and the decoding of answers.
#include "modbus/function_codes.h"

#include <algorithm>

#include "modbus/client_adapter.h"
#include "request/brisel_error.h"
#include "util/latin1.h"

namespace brisel::modbus {

// Classifies PDUs as reading or writing, converts them to and from hexadecimal text and breaks
// answers down into JSON fields. All PDUs here start with the function code, without unit id or
// checksum. decode_answer handles exceptions first and then picks a decoder by the answer's
// function code; each decoder checks the length before it indexes and returns none if the layout
// does not match. The tables supply names and the read flag of the diagnostic sub-functions, and
// nothing is changed at run time.
const std::array<FunctionName, 19> FUNCTION_NAMES = {{
    {1, "Coils lesen"},
    {2, "Discrete Inputs lesen"},
    {3, "Holding Register lesen"},
    {4, "Input Register lesen"},
    {5, "Coil schreiben"},
    {6, "Register schreiben"},
    {7, "Ausnahmestatus lesen"},
    {8, "Diagnose"},
    {11, "Ereigniszähler lesen"},
    {12, "Ereignisprotokoll lesen"},
    {15, "Coils schreiben (Block)"},
    {16, "Register schreiben (Block)"},
    {17, "Server-ID lesen"},
    {20, "Dateieintrag lesen"},
    {21, "Dateieintrag schreiben"},
    {22, "Register maskiert schreiben"},
    {23, "Register lesen und schreiben"},
    {24, "FIFO-Warteschlange lesen"},
    {43, "Geräteidentifikation"},
}};

// The last column decides in reads_only whether a request built as non-raw FC08 passes as a read.
// A sub-function without a row counts as a write.
const std::array<DiagnosticSub, 15> DIAGNOSTIC_SUBS = {{
    {0x00, "Abfragedaten zurückgeben", true},
    {0x01, "Kommunikation neu starten", false},
    {0x02, "Diagnoseregister lesen", true},
    {0x03, "ASCII-Endzeichen ändern", false},
    {0x04, "Nur-Zuhören-Modus erzwingen", false},
    {0x0A, "Zähler und Diagnoseregister löschen", false},
    {0x0B, "Busnachrichten", true},
    {0x0C, "Kommunikationsfehler", true},
    {0x0D, "Ausnahmeantworten", true},
    {0x0E, "Servernachrichten", true},
    {0x0F, "Nachrichten ohne Antwort", true},
    {0x10, "NAK-Antworten", true},
    {0x11, "Besetzt-Antworten", true},
    {0x12, "Zeichenüberläufe", true},
    {0x14, "Überlaufzähler löschen", false},
}};

namespace {

// FC08 is left out because its sub-function decides, and FC23 because it writes as well as reads.
constexpr int READ_ONLY_FUNCTIONS[] = {1, 2, 3, 4, 7, 11, 12, 17, 20, 24, 43};

// High byte first: 0x0A, 0xCD gives 2765. There is no bounds check, so callers must make sure that
// at + 1 lies inside the bytes.
int get16(const Bytes& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const DiagnosticSub* diagnostic_sub(int code) {
  for (const DiagnosticSub& sub : DIAGNOSTIC_SUBS)
    if (sub.code == code) return &sub;
  return nullptr;
}

// Answers whose data are a byte count and that many bytes; none when the count disagrees.
std::optional<Bytes> counted(const Bytes& a) {
  // The size test comes first so that a[1] exists. The match is exact: with a byte count of 4 the
  // answer must have 6 bytes, and both missing and surplus bytes are refused.
  if (a.size() < 2 || a.size() != 2u + a[1]) return std::nullopt;
  return Bytes(a.begin() + 2, a.end());
}

std::optional<Json> decode_bits(const Bytes& request, const Bytes& answer) {
  auto data = counted(answer);
  if (!data) return std::nullopt;
  std::size_t count = data->size() * 8;
  // The answer comes in whole bytes, so the count in the request (bytes 3 and 4) tells where the
  // padding starts: for 10 coils, two bytes carry 16 bits and 10 are kept. With a request too
  // short to hold a count, the padding bits are returned too.
  if (request.size() >= 5) count = std::min<std::size_t>(count, static_cast<std::size_t>(get16(request, 3)));
  Json bits = Json::array();
  // The lowest bit of each byte comes first, so item 9 is bit 1 of the second byte. The cast makes
  // JSON show true and false instead of 1 and 0.
  for (std::size_t i = 0; i < count; ++i) bits.push_back(static_cast<bool>(((*data)[i / 8] >> (i % 8)) & 1));
  return Json{{"bits", bits}};
}

std::optional<Json> decode_registers(const Bytes& answer) {
  auto data = counted(answer);
  // An odd number of bytes would make get16 read past the end in the last round.
  if (!data || data->size() % 2) return std::nullopt;
  Json words = Json::array();
  for (std::size_t i = 0; i < data->size(); i += 2) words.push_back(get16(*data, i));
  return Json{{"registers", words}};
}

std::optional<Json> decode_diagnostic(const Bytes& answer) {
  if (answer.size() < 3) return std::nullopt;
  int sub = get16(answer, 1);
  const DiagnosticSub* known = diagnostic_sub(sub);
  Bytes data(answer.begin() + 3, answer.end());
  Json out{{"sub_function", sub}, {"name", known ? Json(std::string(known->name)) : Json()}, {"data", hex_text(data)}};
  // A number is added just for the diagnostic register and the counters 0x0B to 0x12. Two bytes
  // echoed by sub-function 0 are the caller's own data and stay as hex text.
  if (data.size() == 2 && (sub == 0x02 || (sub >= 0x0B && sub <= 0x12))) out["value"] = get16(data, 0);
  return out;
}

std::optional<Json> decode_event_log(const Bytes& answer) {
  auto data = counted(answer);
  // Status, event count and message count take the first six data bytes; whatever follows is one
  // event per byte. A byte count of 8 therefore means two events, and 6 an empty list.
  if (!data || data->size() < 6) return std::nullopt;
  Json events = Json::array();
  for (std::size_t i = 6; i < data->size(); ++i) events.push_back((*data)[i]);
  int status = get16(*data, 0);
  return Json{{"status", status},
              {"busy", status == 0xFFFF},
              {"event_count", get16(*data, 2)},
              {"message_count", get16(*data, 4)},
              {"events", events}};
}

std::optional<Json> decode_server_id(const Bytes& answer) {
  auto data = counted(answer);
  if (!data) return std::nullopt;
  std::string printable;
  for (std::uint8_t b : *data) printable.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
  Json run = nullptr;
  // The run indicator is taken from the second data byte and only if it is 0x00 or 0xFF; otherwise
  // it stays null. Data 11 FF gives the text ".." and true. The position is assumed, since the
  // length of the id before it is not marked in the answer.
  if (data->size() >= 2 && ((*data)[1] == 0x00 || (*data)[1] == 0xFF)) run = (*data)[1] == 0xFF;
  return Json{{"data", hex_text(*data)}, {"text", printable}, {"run_indicator", run}};
}

std::optional<Json> decode_identification(const Bytes& answer) {
  // Seven bytes precede the objects; byte 3 is the conformity level, byte 4 the more-follows flag
  // and byte 6 the number of objects.
  if (answer.size() < 7 || answer[1] != MEI_DEVICE_IDENTIFICATION) return std::nullopt;
  Json objects = Json::array();
  std::size_t at = 7;
  for (int i = 0; i < answer[6]; ++i) {
    // The first test makes sure that the id and length bytes exist before the second one reads the
    // length. One object running past the end discards the entire answer, not just that object.
    if (at + 2 > answer.size() || at + 2 + answer[at + 1] > answer.size()) return std::nullopt;
    std::string value(answer.begin() + static_cast<long>(at) + 2,
                      answer.begin() + static_cast<long>(at) + 2 + answer[at + 1]);
    // The bytes are taken as Latin-1 and converted, because JSON strings have to be valid UTF-8.
    objects.push_back({{"id", answer[at]}, {"value", utf8_from_latin1(value)}});
    // Steps over id, length and value: an object at 7 with a three-byte value puts the next one at
    // 12.
    at += 2 + answer[at + 1];
  }
  return Json{{"conformity_level", answer[3]}, {"more_follows", answer[4] == 0xFF}, {"objects", objects}};
}

// Answers of a fixed size: address and a second word, or status words.
std::optional<Json> decode_fixed(int function, const Bytes& a) {
  if (function == 7) return a.size() == 2 ? std::optional<Json>(Json{{"status", a[1]}}) : std::nullopt;
  if (function == 11) {
    if (a.size() != 5) return std::nullopt;
    return Json{{"status", get16(a, 1)}, {"busy", get16(a, 1) == 0xFFFF}, {"event_count", get16(a, 3)}};
  }
  if (function == FC_MASK_WRITE_REGISTER) {
    if (a.size() != 7) return std::nullopt;
    return Json{{"address", get16(a, 1)}, {"and_mask", get16(a, 3)}, {"or_mask", get16(a, 5)}};
  }
  // Everything reaching this point shares a five-byte layout; functions 7, 11 and 22 have other
  // sizes or fields and must be handled above. A function newly routed here without its own branch
  // would be reported as address and count.
  if (a.size() != 5) return std::nullopt;
  // The coil state travels as a word: 0xFF00 is on, and any other value is reported as false.
  if (function == FC_WRITE_COIL) return Json{{"address", get16(a, 1)}, {"value", get16(a, 3) == 0xFF00}};
  if (function == FC_WRITE_REGISTER) return Json{{"address", get16(a, 1)}, {"value", get16(a, 3)}};
  return Json{{"address", get16(a, 1)}, {"count", get16(a, 3)}};  // FC15, FC16
}

}  // namespace

std::string function_name(int function) {
  for (const FunctionName& f : FUNCTION_NAMES)
    if (f.code == function) return std::string(f.name);
  return "Funktion " + std::to_string(function);
}

// Doubt counts as a write: an empty PDU, FC08 without a complete sub-function and unknown codes
// return false. The raw flag matters for FC08 alone: 08 00 02 is a read when not raw but a write
// when raw.
bool reads_only(const Bytes& pdu, bool raw) {
  if (pdu.empty()) return false;
  int function = pdu[0];
  if (function == 8) {
    if (pdu.size() < 3) return false;
    int sub = get16(pdu, 1);
    if (raw) return sub == 0;
    const DiagnosticSub* known = diagnostic_sub(sub);
    return known && known->reads;
  }
  return std::find(std::begin(READ_ONLY_FUNCTIONS), std::end(READ_ONLY_FUNCTIONS), function) !=
         std::end(READ_ONLY_FUNCTIONS);
}

std::string hex_text(const Bytes& bytes) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

// Walks the text once, with high holding the first digit of an unfinished pair, or -1 between
// pairs. "0x01,0A" gives the bytes 01 and 0A. Null means no data and gives an empty result, while
// other JSON types are refused.
Bytes parse_hex(const Json& text, const std::string& name, std::size_t maximum) {
  if (text.is_null()) return {};
  if (!text.is_string()) throw BriselError(name + ": ungültige Hexadezimalzeichen.");
  const std::string& s = text.get_ref<const std::string&>();
  Bytes out;
  int high = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == ',') {
      // A separator inside a pair is an error, so "0 1" is not read as 01.
      if (high >= 0) throw BriselError(name + ": ungültige Hexadezimalzeichen.");
      continue;
    }
    // The prefix is recognised just at the start of a pair. The extra step skips the zero, and the
    // loop's own increment skips the x.
    if (high < 0 && c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      ++i;
      continue;
    }
    int d = hex_digit(c);
    if (d < 0) throw BriselError(name + ": ungültige Hexadezimalzeichen.");
    if (high < 0) {
      high = d;
      continue;
    }
    // Checked when a pair is complete but before it is stored, so exactly maximum bytes are
    // accepted and the next one throws.
    if (out.size() == maximum) throw BriselError(name + ": höchstens " + std::to_string(maximum) + " Byte.");
    out.push_back(static_cast<std::uint8_t>(high * 16 + d));
    high = -1;
  }
  if (high >= 0) throw BriselError(name + ": ungültige Hexadezimalzeichen.");
  return out;
}

// The answer's own function code selects the decoder and is not compared with the request, which
// serves solely to trim the bits of FC01 and FC02.
std::optional<Json> decode_answer(const Bytes& request, const Bytes& answer) {
  if (answer.empty()) return std::nullopt;
  if (answer[0] & 0x80) {
    if (answer.size() != 2) return std::nullopt;
    // Clearing the top bit restores the function that was called: 83 02 becomes function 3 with
    // code 2, so the text can be worded for that function.
    return Json{{"exception", answer[1]}, {"text", exception_text_for(answer[0] & 0x7F, answer[1])}};
  }
  switch (answer[0]) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS: return decode_bits(request, answer);
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
    case FC_READ_WRITE_REGISTERS: return decode_registers(answer);
    case 8: return decode_diagnostic(answer);
    case 12: return decode_event_log(answer);
    case 17: return decode_server_id(answer);
    case FC_ENCAPSULATED_INTERFACE: return decode_identification(answer);
    case FC_WRITE_COIL:
    case FC_WRITE_REGISTER:
    case 7:
    case 11:
    case FC_WRITE_COILS:
    case FC_WRITE_REGISTERS:
    case FC_MASK_WRITE_REGISTER: return decode_fixed(answer[0], answer);
    default: return std::nullopt;
  }
}

}  // namespace brisel::modbus
