// Writing: checks and encoding first, then write and read-back in one pool session so that
// no other request's traffic comes between them.
#include "device/write_value.h"

#include <stdexcept>

#include "modbus/target.h"
#include "register_data/value_encoding.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionPool;
using connection_pool::ConnectionUnavailable;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::exception_text;
using modbus::ModbusAnswer;
using modbus::ModbusError;
using modbus::OsError;
using modbus::Target;
using register_data::coil_state;
using register_data::encode_value;
using register_data::WriteMode;
using request::_float;
using request::_int;

using request::member_or;

namespace {

// Yields no value for a missing or falsy order, which leaves the word order to encode_value.
std::optional<std::string> order_of(const Json& request) {
  Json order = member_or(request, "order", Json());
  if (!truthy(order)) return std::nullopt;
  return value_text(order);
}

// The validated request: where to write and what.
struct WritePlan {
  Target target;
  long long unit_id = 1;
  long long address = 0;
  int function = 6;  // 5, 6 or 16
  std::string data_type;
  // Goes together with function: 5 needs the bool, 6 and 16 the words. std::get in _call_write
  // throws on a mismatch.
  WriteData data;
};

// What the form read just before the write: words or coil states, as the read answered.
Json before_of(const Json& request) {
  const Json& before = request::member_or_null(request, "before");
  if (before.is_null()) return nullptr;
  // An empty list passes, and the loop ends at the first bad item. The list only goes into the
  // journal attempt; it is not compared with the device.
  bool valid = before.is_array() && before.size() <= 125;
  for (std::size_t i = 0; valid && i < before.size(); ++i)
    valid = before[i].is_boolean() ||
            (before[i].is_number_integer() && before[i].get<long long>() >= 0 && before[i].get<long long>() <= 65535);
  if (!valid) throw BriselError("Der Wert vor dem Schreiben muss eine Liste von Registerwörtern sein.");
  return before;
}

// A coil becomes a list of one state, [true] for instance, so that registers in the answer and
// words in the journal are a list for both kinds.
Json written_words(const WriteData& data) {
  Json out = Json::array();
  if (const auto* words = std::get_if<std::vector<std::uint16_t>>(&data))
    for (auto w : *words) out.push_back(w);
  else
    out.push_back(std::get<bool>(data));
  return out;
}

WritePlan plan_write(const Json& request) {
  WritePlan plan;
  plan.target = _target(request);
  plan.unit_id = _int(member_or(request, "unit_id", Json(1)), "Unit-ID", 0, 247);
  plan.address = _int(member_or(request, "address", Json(0)), "Registeradresse", 0, 65535);
  // The function here is the one the value was read with: 1 leads to FC05, 3 to FC06 or FC16, and
  // the write codes themselves fall outside the range.
  long long read_function = _int(member_or(request, "function", Json(3)), "Funktionscode", 1, 4);
  if (read_function == 2 || read_function == 4)
    throw BriselError("Discrete Inputs (FC02) und Input Register (FC04) sind nur lesbar.");
  plan.data_type = ascii_lower(value_text(member_or(request, "data_type", Json("uint16"))));
  Json value = member_or(request, "value", Json());
  // Coils leave here, so scale, offset, length and order are not examined for them.
  if (read_function == 1) {
    plan.function = 5;
    plan.data = coil_state(value);
    return plan;
  }
  double scale = _float(member_or(request, "scale", Json(1)), "Faktor", -1000000, 1000000);
  double offset = _float(member_or(request, "offset", Json(0)), "Offset", -1000000000, 1000000000);
  std::optional<long long> length;
  if (plan.data_type == "string") length = _int(member_or(request, "length", Json(1)), "Textlänge (Register)", 1, 123);
  auto words = encode_value(value, plan.data_type, order_of(request), scale, offset, length);
  // One word goes out with FC06, more need FC16: a uint16 takes the first way, a float32 with its
  // two words the second. A truthy prefer_fc16 selects FC16 for a single word too.
  plan.function = words.size() > 1 || truthy(member_or(request, "prefer_fc16", Json())) ? 16 : 6;
  plan.data = std::move(words);
  return plan;
}

// The read-back of what `plan` wrote; none without a normal answer.
struct ReadBack {
  // Null means not known; false in verified means that the device answered with something else.
  Json readback = nullptr;
  Json verified = nullptr;
};

// Asks for exactly the written range, coils with FC01 and registers with FC03, on the same
// borrowed client as the write.
ReadBack read_back(SharedClient& client, const WritePlan& plan) {
  const auto* words = std::get_if<std::vector<std::uint16_t>>(&plan.data);
  int count = words ? static_cast<int>(words->size()) : 1;
  std::optional<ModbusAnswer> answer;
  try {
    answer = _call_read(client, words ? 3 : 1, static_cast<int>(plan.address), count, static_cast<int>(plan.unit_id));
  } catch (const ModbusError&) {  // the write was confirmed: report it as unverified
  } catch (const OsError&) {
  } catch (const ConnectionUnavailable&) {
  }
  ReadBack out;
  if (!answer || answer->is_error) return out;
  if (!words) {
    if (answer->bits.empty()) return out;
    bool bit = answer->bits[0];
    out.readback = Json::array({bit});
    out.verified = bit == std::get<bool>(plan.data);
    return out;
  }
  // Surplus registers are cut off, while a short answer stays short and compares unequal: two
  // words written and one returned give a read-back of one word and verified false.
  std::vector<std::uint16_t> got(
      answer->registers.begin(),
      answer->registers.begin() + static_cast<long>(std::min(answer->registers.size(), words->size())));
  out.readback = got;
  out.verified = got == *words;
  return out;
}

// The returned answer can be dropped, since send throws for everything but a confirmation.
void write_once(SharedClient& client, const WritePlan& plan, JournaledWrite& entry) {
  entry.send([&] {
    return _call_write(client, plan.function, static_cast<int>(plan.address), static_cast<int>(plan.unit_id),
                       plan.data);
  });
}

}  // namespace

std::optional<ModbusAnswer> _call_write(SharedClient& client, int function, int address, int unit_id,
                                        const WriteData& data) {
  if (function == 5) return client.write_coil(address, std::get<bool>(data), unit_id);
  const auto& words = std::get<std::vector<std::uint16_t>>(data);
  if (function == 6) return client.write_register(address, words.at(0), unit_id);
  return client.write_registers(address, words, unit_id);
}

void _require_write_allowed(const Json& request, const WriteMode& mode) {
  if (!mode.enabled()) throw BriselError("Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren.", 403);
  // Checked after the write mode, so a locked mode gives 403 whatever the request looks like. A
  // non-object raises invalid_argument, outside the BriselError statuses.
  if (!request.is_object()) throw std::invalid_argument("write request is not an object");
  Json confirmed = member_or(request, "confirmed", Json());
  // Texts and numbers do not count: "true" and 1 end in 428, as does a missing member.
  if (!(confirmed.is_boolean() && confirmed.get<bool>()))
    throw BriselError("Das Schreiben muss im Dialog bestätigt werden.", 428);
}

// Lets ConnectionUnavailable pass through, which JournaledWrite::send catches on its own.
ModbusAnswer _confirmed_write(const std::function<std::optional<ModbusAnswer>()>& send) {
  std::optional<ModbusAnswer> answer;
  try {
    answer = send();
  } catch (const ModbusError& e) {
    throw BriselError(std::string("Schreiben fehlgeschlagen: ") + e.what(), 502);
  } catch (const OsError& e) {
    throw BriselError(std::string("Schreiben fehlgeschlagen: ") + e.what(), 502);
  }
  // JournaledWrite::send reads the 504 as no answer, so this status also decides the journal
  // outcome.
  if (!answer) throw BriselError("Das Gerät hat das Schreiben nicht bestätigt.", 504);
  if (answer->is_error)
    throw BriselError(
        "Schreiben abgelehnt – " + modbus::exception_text_for(answer->function, answer->exception_code
                                                                                    ? Json(*answer->exception_code)
                                                                                    : Json("unbekannt")),
        502);
  return *answer;
}

// The checks up to before_of run without a client, so a bad request takes no session. The lambda
// hands its result out through back, which therefore lives outside it.
Json write_value(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  _require_write_allowed(request, mode);
  WritePlan plan = plan_write(request);
  Json before = before_of(request);
  Json registers = written_words(plan.data);
  ReadBack back;
  _shared(
      plan.target, "Schreiben",
      [&](SharedClient& client) {
        // Building the entry already records the attempt; if the journal throws, the write below
        // is not reached.
        JournaledWrite entry(journal, write_attempt(plan.target, static_cast<int>(plan.unit_id), plan.function,
                                                    plan.address, registers, before));
        write_once(client, plan, entry);
        // Reached only after a confirmed write: a refused or unanswered one throws out of
        // write_once with its entry already completed. finish has to follow because it stores what
        // was read back.
        back = read_back(client, plan);
        entry.finish(back.readback, back.verified);
      },
      false, pool);
  static const char* const NAMES[] = {"FC05", "FC06", "FC16"};
  // registers is moved only now, after the journal attempt in the session has used it.
  return {{"ok", true},
          {"time", wall_seconds()},
          {"connection", modbus::device_text(plan.target)},
          {"unit_id", plan.unit_id},
          {"address", plan.address},
          {"function", NAMES[plan.function == 5   ? 0
                             : plan.function == 6 ? 1
                                                  : 2]},
          {"value", member_or(request, "value", Json())},
          {"data_type", plan.data_type},
          {"registers", std::move(registers)},
          {"verified", back.verified},
          {"readback", back.readback}};
}

}  // namespace brisel::device
