// Client adapter: the read functions, Modbus exception texts and clients for targets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "request/brisel_error.h"
#include "util/json.h"

namespace brisel::modbus {

struct ReadFunction {
  int code;
  std::string_view name;  // answered as function_name
};

inline constexpr std::array<ReadFunction, 4> FUNCTIONS = {{
    {1, "Coils"},
    {2, "Discrete Inputs"},
    {3, "Holding Registers"},
    {4, "Input Registers"},
}};

struct ExceptionHint {
  int code;
  std::string_view meaning;
  std::string_view hint;
};

extern const std::array<ExceptionHint, 8> EXCEPTION_HINTS;

// "Modbus-Ausnahme {code} – {meaning}. {hint}" for a code given as a whole number or a text
// holding one; otherwise "Modbus-Ausnahme vom Gerät (Code {code})." (pass "unbekannt" when an
// answer carries no code).
std::string exception_text(const Json& code);
std::string exception_text(int code);

// The hints of EXCEPTION_HINTS speak of reading registers. For the functions beyond the reads,
// the single writes and FC16 a code can mean something else: these rows word it for them.
enum class FunctionGroup { block_write, other };
struct FunctionExceptionHint {
  FunctionGroup group;
  int code;
  std::string_view hint;
};
extern const std::array<FunctionExceptionHint, 5> FUNCTION_EXCEPTION_HINTS;

// exception_text for an exception answer to `function`: the reads (FC01–FC04), the single
// writes (FC05, FC06) and FC16 take EXCEPTION_HINTS; the others (FC15, FC22, FC23 as block
// writes; identification, diagnostics and any other function) take their row of
// FUNCTION_EXCEPTION_HINTS where there is one.
std::string exception_text_for(int function, int code);
std::string exception_text_for(int function, const Json& code);

// Throws BriselError 503 when the Modbus client facility is missing (it is built in).
void _require_modbus();
// A serial client for serial `target`: its port, baud rate, data format and timeout.
std::unique_ptr<ModbusClient> _serial_client(const Target& target);
// A new, not yet connected client for `target`: RTU frames for Transport::rtu_tcp and
// Transport::rtu_serial, ASCII frames for Transport::ascii_tcp and Transport::ascii_serial,
// Modbus TCP framing for Transport::tcp, a UDP socket for Transport::udp, no retries.
std::unique_ptr<ModbusClient> _client(const Target& target);

inline constexpr const char* UNSUPPORTED_FUNCTION = "Unterstützt werden die Funktionscodes FC01 bis FC04.";

// Reads `count` coils/registers from `address` of `unit_id` with read function `function`
// (1 to 4). The client's answer unchanged, or none; client errors pass through. Throws
// BriselError 400 "Unterstützt werden die Funktionscodes FC01 bis FC04." before sending
// anything for another code.
std::optional<ModbusAnswer> _call_read(ModbusOperations& client, int function, int address, int count, int unit_id);

}  // namespace brisel::modbus
