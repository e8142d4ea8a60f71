// Function codes beyond the reads: their names, which of them only read, the diagnostic
// sub-functions, the hex text of PDUs and the decoded fields of answers to known functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "modbus/modbus_framing.h"
#include "util/json.h"

namespace brisel::modbus {

struct FunctionName {
  int code;
  std::string_view name;
};

// The public function codes of the protocol.
extern const std::array<FunctionName, 19> FUNCTION_NAMES;

// FC08 sub-functions: the ones that only read, and the names of all that are answered.
struct DiagnosticSub {
  int code;
  std::string_view name;
  bool reads;  // false: changes the device (restart, listen-only, clearing counters)
};
extern const std::array<DiagnosticSub, 15> DIAGNOSTIC_SUBS;

// The name of `function`, or "Funktion {n}" for a code of no table row.
std::string function_name(int function);

// True for requests that only read: functions 1, 2, 3, 4, 7, 11, 12, 17, 20, 24, 43, and 8
// with a sub-function that only reads (the first two data bytes; 0 for raw requests).
// `pdu` holds the function code first. Everything else counts as a write.
bool reads_only(const Bytes& pdu, bool raw);

// "01 03 00 0A": bytes as upper-case hexadecimal pairs, separated by spaces.
std::string hex_text(const Bytes& bytes);

// Bytes from hexadecimal text: pairs of digits, spaces, tabs and an optional "0x" before a
// pair allowed. Throws BriselError 400 "{name}: ungültige Hexadezimalzeichen." for anything
// else or an odd number of digits, "{name}: höchstens {maximum} Byte." beyond `maximum`.
Bytes parse_hex(const Json& text, const std::string& name, std::size_t maximum);

// The fields of the answer `answer` (function code first) to `request` for FC01–FC08, FC11,
// FC12, FC15–FC17, FC22, FC23 and FC43/14; none for other functions and for answers that
// do not have the function's layout. Exception answers: {"exception", "text"}.
std::optional<Json> decode_answer(const Bytes& request, const Bytes& answer);

}  // namespace brisel::modbus
