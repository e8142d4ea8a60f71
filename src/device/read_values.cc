// Reading values: one block read in a "Decoder" session, answered with every decoding.
#include "device/read_values.h"

#include <cmath>
#include <span>

#include "register_data/decoding.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionPool;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::exception_text;
using modbus::FUNCTIONS;
using modbus::ModbusAnswer;
using modbus::ModbusConnectionError;
using modbus::ModbusError;
using modbus::ModbusIOError;
using modbus::OsError;
using modbus::ReadFunction;
using register_data::decode_registers;
using request::_int;

using request::member_or;

namespace {

// Upper limits for the count of one request. _read_payload picks one of them by the function.
constexpr int MAX_BITS = 2000;
constexpr int MAX_REGISTERS = 125;

// Functions 1 and 2 answer with bits, 3 and 4 with registers. The count limit and the form of the
// decoding both depend on this.
bool bit_function(int function) { return function == 1 || function == 2; }

// Gives an empty name for a code that the table does not list.
std::string_view function_name(int function) {
  for (const ReadFunction& row : FUNCTIONS)
    if (row.code == function) return row.name;
  return {};
}

// The notice for a block that was read smaller than asked for.
std::string smaller_block_notice(int requested, int address, int code, int count) {
  // The last address is inclusive, hence the minus one: 6 registers from 10 are shown as 10–15.
  return "Das Gerät lehnt " + std::to_string(requested) + " Register ab " + std::to_string(address) +
         " als Block ab (Ausnahme " + std::to_string(code) + "). Gelesen wurden die lesbaren " + std::to_string(count) +
         " Register " + std::to_string(address) + "–" + std::to_string(address + count - 1) + ".";
}

// Only codes 2 and 3 can depend on where the block lies and how long it is, so only they make a
// search worthwhile. An error answer without a code does not count as a refusal.
bool refused_block(const std::optional<ModbusAnswer>& answer) {
  return answer && answer->is_error && answer->exception_code &&
         (*answer->exception_code == 2 || *answer->exception_code == 3);
}

// One read whose communication failure counts as "not readable".
std::optional<ModbusAnswer> try_read(SharedClient& client, int function, int address, int count, int unit_id) {
  // Both handlers are empty on purpose: control falls through to the empty result, which _readable
  // treats like a refusal. Exceptions of other kinds still reach the caller.
  try {
    return _call_read(client, function, address, count, unit_id);
  } catch (const ModbusError&) {
  } catch (const OsError&) {
  }
  return std::nullopt;
}

Json error_code_json(const ModbusAnswer& answer) {
  return answer.exception_code ? Json(*answer.exception_code) : Json("unbekannt");
}

// Returns the decoding and fills `values` on the way, so the caller must make this call before it
// uses `values`.
Json values_and_decoding(const ModbusAnswer& answer, int function, int count, Json& values) {
  values = Json::array();
  if (bit_function(function)) {
    // Bits arrive in whole bytes, so there can be more than were asked for: 10 coils come as 16
    // bits and the loop stops at 10. A short answer ends it earlier.
    for (std::size_t i = 0; i < answer.bits.size() && i < static_cast<std::size_t>(count); ++i)
      values.push_back(static_cast<bool>(answer.bits[i]));
    return Json{{"bits", values}};
  }
  // The smaller of both lengths keeps the span inside the registers that really came. The span
  // only refers to the answer's memory and copies nothing.
  std::size_t n = std::min(answer.registers.size(), static_cast<std::size_t>(count));
  std::span<const std::uint16_t> registers(answer.registers.data(), n);
  for (std::uint16_t word : registers) values.push_back(word);
  return decode_registers(registers);
}

}  // namespace

std::string _failure_text(const std::exception& error) {
  std::string text = strip(error.what());
  if (!text.empty()) return text;
  // A dynamic_cast also succeeds for a base class, so the general ModbusError is asked for after
  // the more specific kinds. What is left is named OSError, as callers pass only these two
  // families.
  if (dynamic_cast<const ModbusConnectionError*>(&error)) return "ModbusConnectionError";
  if (dynamic_cast<const ModbusIOError*>(&error)) return "ModbusIOError";
  if (dynamic_cast<const ModbusError*>(&error)) return "ModbusError";
  return "OSError";
}

ReadPayload _read_payload(const Json& request) {
  ReadPayload payload;
  payload.target = _target(request);
  payload.unit_id = static_cast<int>(_int(member_or(request, "unit_id", 1), "Unit-ID", 0, 247));
  payload.function = static_cast<int>(_int(member_or(request, "function", 3), "Funktionscode", 1, 4));
  payload.address = static_cast<int>(_int(member_or(request, "address", 0), "Registeradresse", 0, 65535));
  // The limit depends on the function, so the function must be validated before the count: 2000
  // passes for function 1, while 126 fails for function 3.
  int maximum = bit_function(payload.function) ? MAX_BITS : MAX_REGISTERS;
  payload.count = static_cast<int>(_int(member_or(request, "count", 4), "Anzahl", 1, maximum));
  return payload;
}

bool _readable(const std::optional<ModbusAnswer>& answer) { return answer && !answer->is_error; }

std::optional<int> _response_unit_id(const std::optional<ModbusAnswer>& answer) {
  return answer ? answer->unit_id : std::nullopt;
}

Json _response_unit_id_json(const std::optional<ModbusAnswer>& answer) {
  std::optional<int> unit = _response_unit_id(answer);
  return unit ? Json(*unit) : Json(nullptr);
}

// Assumes that a block which is refused stays refused when it gets longer. The halving keeps the
// requests few: at most 7 for a count of 125 and 11 for a count of 2000.
std::optional<std::pair<int, ModbusAnswer>> _largest_readable_count(SharedClient& client, int function, int address,
                                                                    int count, int unit_id) {
  std::optional<std::pair<int, ModbusAnswer>> best;
  int low = 1;
  // The caller has already seen `count` itself refused, so the search starts one below. A count of
  // 1 leaves an empty range and sends nothing.
  int high = count - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    std::optional<ModbusAnswer> answer = try_read(client, function, address, middle, unit_id);
    if (_readable(answer)) {
      // `low` has moved past each accepted size, so a later hit is always larger and may replace
      // the earlier one.
      best.emplace(middle, std::move(*answer));
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return best;
}

std::string _neighbour_hint(SharedClient& client, int function, int address, int unit_id) {
  // The lower neighbour is asked first and wins if both are readable. At address 0 or 65535 the
  // candidate outside the range is skipped without a request.
  for (int candidate : {address - 1, address + 1}) {
    if (candidate < 0 || candidate > 65535) continue;
    if (_readable(try_read(client, function, candidate, 1, unit_id)))
      return " Adresse " + std::to_string(candidate) + " ist lesbar – dort beginnen.";
  }
  return "";
}

Json read_values(const Json& request, ConnectionPool& pool) {
  ReadPayload p = _read_payload(request);
  int count = p.count;
  Json notice = nullptr;
  // Declared outside the session callback, because the answer is evaluated after the session call
  // has returned.
  std::optional<ModbusAnswer> answer;
  _shared(
      p.target, "Decoder",
      [&](SharedClient& client) {
        try {
          answer = _call_read(client, p.function, p.address, p.count, p.unit_id);
        } catch (const ModbusError& error) {
          throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
        } catch (const OsError& error) {
          throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
        }
        // Leaves the callback for good answers, for a missing answer and for other error codes;
        // the last two become errors after the session.
        if (!refused_block(answer)) return;
        // The code is copied now because a successful search replaces `answer`, and the notice
        // still has to name the original refusal.
        int code = *answer->exception_code;
        if (count > 1) {
          if (auto best = _largest_readable_count(client, p.function, p.address, count, p.unit_id)) {
            count = best->first;
            answer = std::move(best->second);
            notice = smaller_block_notice(p.count, p.address, code, count);
            return;
          }
        }
        // The neighbours are probed inside the callback because this needs the session's client.
        // It happens only when no smaller block was readable either.
        std::string hint = _neighbour_hint(client, p.function, p.address, p.unit_id);
        throw BriselError(exception_text(code) + hint, 502);
      },
      false, pool);
  if (!answer) throw BriselError("Das Gerät hat nicht geantwortet.", 504);
  if (answer->is_error) throw BriselError(exception_text(error_code_json(*answer)), 502);

  Json values;
  Json decoding = values_and_decoding(*answer, p.function, count, values);
  // `count` is the size of the block the device accepted and `requested_count` the size asked for.
  // They differ only after a successful search, which is also when `notice` is not null.
  return Json{{"ok", true},
              {"unit_id", p.unit_id},
              {"response_unit_id", _response_unit_id_json(answer)},
              {"function", p.function},
              {"function_name", std::string(function_name(p.function))},
              {"transport", modbus::transport_name(p.target.transport)},
              {"address", p.address},
              {"count", count},
              {"requested_count", p.count},
              {"notice", notice},
              {"values", values},
              {"decoding", decoding},
              {"timestamp", wall_seconds()}};
}

}  // namespace brisel::device
