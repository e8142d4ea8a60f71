// Live polling: one session for the whole call, a read cache keyed by the block.
#include "device/polling.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <tuple>

#include "device/read_values.h"
#include "modbus/target.h"
#include "register_data/decoding.h"
#include "register_data/plausibility.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionPool;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::EXCEPTION_HINTS;
using modbus::ExceptionHint;
using modbus::ModbusAnswer;
using modbus::ModbusError;
using modbus::OsError;
using modbus::Target;
using register_data::_safe_value;
using register_data::decode_selected;
using register_data::type_count;
using request::_float;
using request::_int;

using request::member_or;

namespace {

bool bit_function(int function) { return function == 1 || function == 2; }

std::string data_type_of(const Json& point) {
  if (!point.contains("data_type") || point["data_type"].is_null()) return "uint16";
  return ascii_lower(value_text(point["data_type"]));
}

std::optional<std::string> order_of(const Json& point) {
  if (!point.contains("order") || point["order"].is_null()) return std::nullopt;
  return value_text(point["order"]);
}

// Registers of the value: 1 for bits, `length` for text, the type's count, or 1 when the
// type is unknown (decoding reports that later).
int logical_count(const Json& point, const PollPoint& p) {
  if (bit_function(p.function)) return 1;
  if (p.data_type == "string")
    return static_cast<int>(_int(member_or(point, "length", 1), "Textlänge (Register)", 1, 125));
  return type_count(p.data_type).value_or(1);
}

void check_block(const PollPoint& p) {
  if (p.read_start + p.read_count > 65536)
    throw BriselError("Der gespeicherte Abfrageblock überschreitet die letzte Modbus-Adresse.");
  if (p.read_start + p.value_offset != p.address)
    throw BriselError("Registeradresse und gespeicherter Wert-Offset passen nicht zusammen.");
  if (p.value_offset + p.logical_count > p.read_count)
    throw BriselError("Der Datenpunkt liegt nicht vollständig im gespeicherten Abfrageblock.");
}

std::string exception_meaning(int code) {
  for (const ExceptionHint& row : EXCEPTION_HINTS)
    if (row.code == code) return std::string(row.meaning);
  return "unbekannt";
}

using BlockKey = std::tuple<int, int, int, int>;  // unit, function, read_start, read_count
using ReadCache = std::map<BlockKey, std::optional<ModbusAnswer>>;

// The block's answer, from the cache or read now. A communication failure is not cached.
const std::optional<ModbusAnswer>& block_answer(SharedClient& client, ReadCache& cache, const PollPoint& p) {
  BlockKey key{p.unit_id, p.function, p.read_start, p.read_count};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  try {
    std::optional<ModbusAnswer> answer = _call_read(client, p.function, p.read_start, p.read_count, p.unit_id);
    return cache.emplace(key, std::move(answer)).first->second;
  } catch (const ModbusError& error) {
    throw BriselError(_failure_text(error));
  } catch (const OsError& error) {
    throw BriselError(_failure_text(error));
  }
}

// The raw elements of the value and its decoded form.
std::pair<Json, Json> decode_point(const ModbusAnswer& answer, const PollPoint& p) {
  if (bit_function(p.function)) {
    if (answer.bits.size() < static_cast<std::size_t>(p.read_count)) throw BriselError("Unvollständige Modbus-Antwort");
    bool bit = answer.bits[p.value_offset];
    return {Json::array({bit}), Json(bit)};
  }
  if (answer.registers.size() < static_cast<std::size_t>(p.read_count))
    throw BriselError("Unvollständige Modbus-Antwort");
  std::span<const std::uint16_t> raw(answer.registers.data() + p.value_offset, p.logical_count);
  Json value = p.order ? decode_selected(raw, p.data_type, *p.order) : decode_selected(raw, p.data_type);
  return {Json(std::vector<std::uint16_t>(raw.begin(), raw.end())), value};
}

Json round_and_scale(const Json& point, const PollPoint& p, Json value) {
  if (!value.is_number()) return value;
  if (value.is_number_float() && (p.data_type == "float32" || p.data_type == "float16") &&
      std::isfinite(value.get<double>()))
    value = _seven_digits(value.get<double>());
  double scale = _float(member_or(point, "scale", 1), "Skalierung", -1000000LL, 1000000LL);
  double offset = _float(member_or(point, "offset", 0), "Offset", -1000000000LL, 1000000000LL);
  return _safe_value(Json(value.get<double>() * scale + offset));
}

Json poll_one(SharedClient& client, ReadCache& cache, const Json& point) {
  PollPoint p = _poll_point(point);
  const std::optional<ModbusAnswer>& answer = block_answer(client, cache, p);
  if (!answer || answer->is_error) {
    if (answer && answer->exception_code) {
      int code = *answer->exception_code;
      throw BriselError("Ausnahme " + std::to_string(code) + " – " + exception_meaning(code));
    }
    throw BriselError("keine Antwort");
  }
  auto [raw, decoded] = decode_point(*answer, p);
  Json value = round_and_scale(point, p, decoded);
  Json hints = Json::array();
  for (const std::string& hint : register_data::plausibility(point, value)) hints.push_back(hint);
  return Json{{"id", p.id},
              {"ok", true},
              {"value", value},
              {"raw", raw},
              {"read_start", p.read_start},
              {"read_count", p.read_count},
              {"value_offset", p.value_offset},
              {"unit_id", p.unit_id},
              {"response_unit_id", _response_unit_id_json(answer)},
              {"hints", hints}};
}

const Json& point_list(const Json& request) {
  if (!request.contains("points") || !request["points"].is_array() || request["points"].empty())
    throw BriselError("Es wurden keine Monitorpunkte übergeben.");
  if (request["points"].size() > MAX_POLL_POINTS)
    throw BriselError("Pro Abfrage sind höchstens 100 Monitorpunkte erlaubt.");
  return request["points"];
}

}  // namespace

std::string _point_id(const Json& point) {
  if (!point.is_object() || !point.contains("id")) return "";
  return value_text(point["id"]);
}

PollPoint _poll_point(const Json& point) {
  if (!point.is_object()) throw BriselError("Ungültiger Monitorpunkt.");
  PollPoint p;
  p.id = _point_id(point);
  p.data_type = data_type_of(point);
  p.function = static_cast<int>(_int(member_or(point, "function", 3), "Funktionscode", 1, 4));
  p.address = static_cast<int>(_int(member_or(point, "address", 0), "Registeradresse", 0, 65535));
  p.unit_id = static_cast<int>(_int(member_or(point, "unit_id", 1), "Unit-ID", 0, 247));
  p.logical_count = logical_count(point, p);
  p.read_start = static_cast<int>(_int(member_or(point, "read_start", p.address), "Abfrage-Startadresse", 0, 65535));
  p.read_count = static_cast<int>(
      _int(member_or(point, "read_count", p.logical_count), "Abfrageanzahl", 1, bit_function(p.function) ? 2000 : 125));
  p.value_offset = static_cast<int>(
      _int(member_or(point, "value_offset", p.address - p.read_start), "Wert-Offset", 0, p.read_count - 1));
  p.order = order_of(point);
  check_block(p);
  return p;
}

double _seven_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return std::strtod(text, nullptr);
}

Json poll_points(const Json& request, ConnectionPool& pool) {
  Target target = _target(request);
  const Json& points = point_list(request);
  Json results = Json::array();
  // The whole round as the monitor sees it: waiting for the device included.
  double started = monotonic_seconds();
  _shared(
      target, "Live-Monitor",
      [&](SharedClient& client) {
        ReadCache cache;
        for (const Json& point : points) {
          try {
            results.push_back(poll_one(client, cache, point));
          } catch (const BriselError& error) {
            results.push_back(Json{{"id", _point_id(point)}, {"ok", false}, {"error", error.what()}});
          }
        }
      },
      false, pool);
  auto duration_ms = static_cast<long long>(round_half_even((monotonic_seconds() - started) * 1000.0));
  return Json{{"ok", true}, {"timestamp", wall_seconds()}, {"duration_ms", duration_ms}, {"points", results}};
}

}  // namespace brisel::device
