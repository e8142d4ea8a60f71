// Raw requests, diagnostic functions and the function check: the request checked and
// guarded first, then one exchange per request in a pool session, timed.
#include "device/raw_request.h"

#include <cmath>
#include "device/read_values.h"
#include "device/write_value.h"
#include "modbus/function_codes.h"
#include "modbus/modbus_framing.h"
#include "modbus/target.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "request/numbers.h"

#include "util/clock.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::SharedClient;
using modbus::Bytes;
using modbus::ModbusAnswer;
using modbus::ModbusIOError;
using modbus::Target;
using request::_int;
using request::member_or;

namespace {

const char* const NO_ANSWER = "Das Gerät hat nicht geantwortet.";

// What one request sends: target, unit and the request PDU.
struct RawPlan {
  Target target;
  int unit_id = 1;
  modbus::ModbusRequest request;
  bool writes = false;
};

RawPlan plan_of(const Json& request, int function, const Bytes& data) {
  RawPlan plan;
  plan.target = modbus::_target(request);
  plan.unit_id = static_cast<int>(_int(member_or(request, "unit_id", Json(1)), "Unit-ID", 0, 247));
  plan.request = modbus::raw_request(function, data);
  return plan;
}

// The answer of one exchange, timed; the failures become the route's errors.
struct Exchange {
  ModbusAnswer answer;
  double elapsed_ms = 0;
};

Exchange exchange(SharedClient& client, const RawPlan& plan) {
  Exchange out;
  double start = monotonic_seconds();
  std::optional<ModbusAnswer> answer;
  try {
    answer = client.send_request(plan.request, plan.unit_id);
  } catch (const ModbusIOError& error) {
    if (modbus::is_no_answer(error)) throw BriselError(NO_ANSWER, 504);
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  } catch (const modbus::ModbusError& error) {
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  } catch (const modbus::OsError& error) {
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  }
  if (!answer) throw BriselError(NO_ANSWER, 504);
  out.elapsed_ms = (monotonic_seconds() - start) * 1000.0;
  out.answer = std::move(*answer);
  return out;
}

int word_at(const Bytes& pdu, std::size_t at) { return (pdu[at] << 8) | pdu[at + 1]; }

// The address and the words (or coil states) a write request carries; both null for a
// function whose data the log does not take apart.
std::pair<Json, Json> written_by(const Bytes& pdu) {
  std::size_t n = pdu.size();
  int function = n ? pdu[0] : 0;
  Json words = Json::array();
  auto words_from = [&](std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count && at + 2 * i + 1 < n; ++i) words.push_back(word_at(pdu, at + 2 * i));
  };
  if ((function == 5 || function == 6) && n >= 5) {
    if (function == 5)
      words.push_back(word_at(pdu, 3) == 0xFF00);
    else
      words.push_back(word_at(pdu, 3));
    return {word_at(pdu, 1), words};
  }
  if (function == 15 && n >= 6) {
    auto count = static_cast<std::size_t>(word_at(pdu, 3));
    for (std::size_t i = 0; i < count && 6 + i / 8 < n; ++i) words.push_back(((pdu[6 + i / 8] >> (i % 8)) & 1) != 0);
    return {word_at(pdu, 1), words};
  }
  if (function == 16 && n >= 6) {
    words_from(6, static_cast<std::size_t>(word_at(pdu, 3)));
    return {word_at(pdu, 1), words};
  }
  if (function == 22 && n >= 7) {
    words_from(3, 2);
    return {word_at(pdu, 1), words};
  }
  if (function == 23 && n >= 10) {
    words_from(10, static_cast<std::size_t>(word_at(pdu, 7)));
    return {word_at(pdu, 5), words};
  }
  return {nullptr, nullptr};
}

Json raw_attempt(const RawPlan& plan) {
  const Bytes& pdu = plan.request.pdu;
  auto [address, words] = written_by(pdu);
  Json attempt = write_attempt(plan.target, plan.unit_id, plan.request.function, address, words, nullptr);
  attempt["sub_function"] = plan.request.function == 8 && pdu.size() >= 3 ? Json(word_at(pdu, 1)) : Json();
  attempt["request_pdu"] = modbus::hex_text(pdu);
  return attempt;
}

// The exchange of a request that writes, recorded before it is sent and completed after.
Exchange journaled_exchange(SharedClient& client, const RawPlan& plan, WriteJournal& journal) {
  std::int64_t id = journal.sent(raw_attempt(plan));
  Exchange done;
  try {
    done = exchange(client, plan);
  } catch (const BriselError& e) {
    journal.answered(id,
                     {{"outcome", e.status_code() == 504 ? OUTCOME_NO_ANSWER : OUTCOME_FAILED}, {"error", e.what()}});
    throw;
  }
  const ModbusAnswer& a = done.answer;
  Json result{{"outcome", a.is_error ? OUTCOME_REJECTED : OUTCOME_CONFIRMED},
              {"response_pdu", modbus::hex_text(a.pdu)}};
  if (a.is_error) result["error"] = modbus::exception_text(a.exception_code.value_or(0));
  journal.answered(id, result);
  return done;
}

Json run(const Json& request, RawPlan plan, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  if (plan.writes) _require_write_allowed(request, mode);
  Exchange done;
  _shared(
      plan.target, "Anfrage senden",
      [&](SharedClient& client) {
        done = plan.writes ? journaled_exchange(client, plan, journal) : exchange(client, plan);
      },
      false, pool);
  const ModbusAnswer& a = done.answer;
  auto decoded = modbus::decode_answer(plan.request.pdu, a.pdu);
  Json exception = a.is_error && a.exception_code ? Json(*a.exception_code) : Json();
  return {{"ok", true},
          {"time", wall_seconds()},
          {"connection", modbus::device_text(plan.target)},
          {"unit_id", plan.unit_id},
          {"function", plan.request.function},
          {"function_name", modbus::function_name(plan.request.function)},
          {"writes", plan.writes},
          {"request_pdu", modbus::hex_text(plan.request.pdu)},
          {"request_frame", modbus::hex_text(a.sent_frame)},
          {"response_pdu", modbus::hex_text(a.pdu)},
          {"exception", exception},
          {"exception_text",
           exception.is_null() ? Json() : Json(modbus::exception_text_for(plan.request.function, *a.exception_code))},
          {"elapsed_ms", std::round(done.elapsed_ms * 10) / 10},
          {"decoded", decoded ? *decoded : Json()}};
}

// The read-only probes of the function check: function and data.
struct Probe {
  int function;
  Bytes data;
};
const Probe PROBES[] = {
    {1, {0, 0, 0, 1}}, {2, {0, 0, 0, 1}},
    {3, {0, 0, 0, 1}}, {4, {0, 0, 0, 1}},
    {7, {}},           {8, {0, 0, 0xA5, 0x37}},
    {11, {}},          {12, {}},
    {17, {}},          {20, {7, 6, 0, 1, 0, 0, 0, 1}},
    {24, {0, 0}},      {43, {0x0E, 1, 0}},
};

Json probe_row(SharedClient& client, int unit_id, const Probe& probe) {
  Json row{{"function", probe.function}, {"name", modbus::function_name(probe.function)}};
  std::optional<ModbusAnswer> answer;
  try {
    answer = client.send_request(modbus::raw_request(probe.function, probe.data), unit_id);
  } catch (const ModbusIOError& error) {
    bool none = modbus::is_no_answer(error);
    row["supported"] = none ? Json() : Json(true);
    row["detail"] = none ? "Keine Antwort" : "Antwort nicht lesbar";
    return row;
  }
  if (!answer) {
    row["supported"] = nullptr;
    row["detail"] = "Keine Antwort";
  } else if (answer->is_error) {
    int code = answer->exception_code.value_or(0);
    row["supported"] = code != 1;
    row["detail"] = modbus::exception_text_for(probe.function, code);
  } else {
    row["supported"] = true;
    row["detail"] = "Antwort";
  }
  return row;
}

}  // namespace

Json send_raw_request(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  int function = static_cast<int>(_int(member_or(request, "function", Json()), "Funktionscode", 1, 127));
  Bytes data = modbus::parse_hex(member_or(request, "data", Json("")), "Daten", modbus::MAX_RAW_DATA_SIZE);
  RawPlan plan = plan_of(request, function, data);
  plan.writes = !modbus::reads_only(plan.request.pdu, true);
  return run(request, std::move(plan), mode, pool, journal);
}

Json run_diagnostic_function(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  int function = static_cast<int>(_int(member_or(request, "function", Json(8)), "Funktionscode", 1, 127));
  if (function != 8 && function != 11 && function != 12 && function != 17)
    throw BriselError("Diagnosefunktionen sind FC08, FC11, FC12 und FC17.");
  Bytes data;
  int sub = 0;
  if (function == 8) {
    sub = static_cast<int>(_int(member_or(request, "sub_function", Json(0)), "Unterfunktion", 0, 65535));
    data = {static_cast<std::uint8_t>(sub >> 8), static_cast<std::uint8_t>(sub & 0xFF)};
    Bytes rest = modbus::parse_hex(member_or(request, "data", Json(sub == 0 ? "A5 37" : "00 00")), "Daten",
                                   modbus::MAX_RAW_DATA_SIZE - 2);
    data.insert(data.end(), rest.begin(), rest.end());
  }
  RawPlan plan = plan_of(request, function, data);
  plan.writes = !modbus::reads_only(plan.request.pdu, false);
  Json answer = run(request, std::move(plan), mode, pool, journal);
  if (function == 8) {
    answer["sub_function"] = sub;
    answer["name"] =
        answer["decoded"].is_object() && answer["decoded"].contains("name") ? answer["decoded"]["name"] : Json();
  } else {
    answer["name"] = modbus::function_name(function);
  }
  return answer;
}

Json check_functions(const Json& request, ConnectionPool& pool) {
  Target target = modbus::_target(request);
  int unit_id = static_cast<int>(_int(member_or(request, "unit_id", Json(1)), "Unit-ID", 0, 247));
  Json rows = Json::array();
  // One session per probe: over TCP a probe without answer drops the connection, and the
  // next probe's session connects anew.
  for (const Probe& probe : PROBES) {
    _shared(
        target, "Funktionsprüfung",
        [&](SharedClient& client) {
          try {
            rows.push_back(probe_row(client, unit_id, probe));
          } catch (const modbus::ModbusError& error) {
            throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
          } catch (const modbus::OsError& error) {
            throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
          }
        },
        false, pool);
  }
  return {
      {"ok", true}, {"connection", modbus::device_text(target)}, {"unit_id", unit_id}, {"functions", std::move(rows)}};
}

}  // namespace brisel::device
