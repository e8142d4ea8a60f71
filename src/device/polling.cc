// Live polling: one session for the whole call, a read cache keyed by the block.
#include "device/polling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

using request::member;
using request::member_or;

namespace {

// Functions 1 and 2 read single bits and fill `bits` in the answer; 3 and 4 read 16-bit registers.
bool bit_function(int function) { return function == 1 || function == 2; }

// Missing and null both mean uint16. Lower case lets "FLOAT32" match the type names compared
// below.
std::string data_type_of(const Json& point) {
  if (!point.contains("data_type") || point["data_type"].is_null()) return "uint16";
  return ascii_lower(value_text(point["data_type"]));
}

// An empty result is not an error: decode_point() then calls the decoder without an order.
std::optional<std::string> order_of(const Json& point) {
  if (!point.contains("order") || point["order"].is_null()) return std::nullopt;
  return value_text(point["order"]);
}

// Registers of the value: 1 for bits, `length` for text, the type's count, or 1 when the
// type is unknown (decoding reports that later).
int logical_count(const Json& point, const PollPoint& p) {
  // Needs `function` and `data_type` of `p` to be set already; _poll_point() fills them first.
  if (bit_function(p.function)) return 1;
  if (p.data_type == "string")
    return static_cast<int>(_int(member_or(point, "length", 1), "Textlänge (Register)", 1, 125));
  return type_count(p.data_type).value_or(1);
}

// The rules that decode_point() relies on when it indexes into the answer without checks of its
// own.
void check_block(const PollPoint& p) {
  // The end is exclusive: start 65526 with 10 registers just fits, start 65530 with 10 ends at
  // 65540 and is rejected.
  if (p.read_start + p.read_count > 65536)
    throw BriselError("Der gespeicherte Abfrageblock überschreitet die letzte Modbus-Adresse.");
  // A block from 100 with offset 4 must belong to address 104; otherwise another register's value
  // would be shown under this address.
  if (p.read_start + p.value_offset != p.address)
    throw BriselError("Registeradresse und gespeicherter Wert-Offset passen nicht zusammen.");
  // A float32 takes two registers, so offset 8 in a block of 10 fits and offset 9 does not (9 + 2
  // = 11).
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
  // Points share a request only when all four parts agree: addresses 100 and 104, both with block
  // 100 and count 10, cost one read. Blocks that merely overlap are read separately.
  BlockKey key{p.unit_id, p.function, p.read_start, p.read_count};
  auto it = cache.find(key);
  // References into a std::map stay valid when further blocks are added, so the caller can go on
  // using this one.
  if (it != cache.end()) return it->second;
  try {
    std::optional<ModbusAnswer> answer = _call_read(client, p.function, p.read_start, p.read_count, p.unit_id);
    // An absent answer and an exception answer are cached as well, so later points of the same
    // block fail without another request.
    return cache.emplace(key, std::move(answer)).first->second;
  } catch (const ModbusError& error) {
    // Library errors become BriselError because that is what poll_target() catches for each point.
    throw BriselError(_failure_text(error));
  } catch (const OsError& error) {
    throw BriselError(_failure_text(error));
  }
}

// The raw elements of the value and its decoded form.
std::pair<Json, Json> decode_point(const ModbusAnswer& answer, const PollPoint& p) {
  if (bit_function(p.function)) {
    // A short answer is rejected before the offset is used; extra elements are accepted, since
    // Modbus packs bits into whole bytes.
    if (answer.bits.size() < static_cast<std::size_t>(p.read_count)) throw BriselError("Unvollständige Modbus-Antwort");
    bool bit = answer.bits[p.value_offset];
    return {Json::array({bit}), Json(bit)};
  }
  if (answer.registers.size() < static_cast<std::size_t>(p.read_count))
    throw BriselError("Unvollständige Modbus-Antwort");
  // A view into the cached answer, not a copy. The size test above and check_block() together keep
  // it within the registers.
  std::span<const std::uint16_t> raw(answer.registers.data() + p.value_offset, p.logical_count);
  Json value = p.order ? decode_selected(raw, p.data_type, *p.order) : decode_selected(raw, p.data_type);
  return {Json(std::vector<std::uint16_t>(raw.begin(), raw.end())), value};
}

Json round_and_scale(const Json& point, const PollPoint& p, Json value) {
  // Text, bits and null pass through unscaled, and their scale and offset are not even checked.
  if (!value.is_number()) return value;
  // Shortened before scaling, so that the digits a small float does not hold are not multiplied
  // into the result. Infinity and NaN are left as they are.
  if (value.is_number_float() && (p.data_type == "float32" || p.data_type == "float16") &&
      std::isfinite(value.get<double>()))
    value = _seven_digits(value.get<double>());
  double scale = _float(member_or(point, "scale", 1), "Skalierung", -1000000LL, 1000000LL);
  double offset = _float(member_or(point, "offset", 0), "Offset", -1000000000LL, 1000000000LL);
  // Scale first, then offset: raw 235 with scale 0.1 and offset -5 gives 18.5.
  return _safe_value(Json(value.get<double>() * scale + offset));
}

// The steps run in a fixed order: check the point, get its block, decode, scale, then judge
// plausibility. A BriselError from one of them becomes this point's error in poll_target().
Json poll_one(SharedClient& client, ReadCache& cache, const Json& point) {
  PollPoint p = _poll_point(point);
  const std::optional<ModbusAnswer>& answer = block_answer(client, cache, p);
  if (!answer || answer->is_error) {
    // An exception answer without a code is reported like a missing answer.
    if (answer && answer->exception_code) {
      int code = *answer->exception_code;
      throw BriselError("Ausnahme " + std::to_string(code) + " – " + exception_meaning(code));
    }
    throw BriselError("keine Antwort");
  }
  auto [raw, decoded] = decode_point(*answer, p);
  Json value = round_and_scale(point, p, decoded);
  Json hints = Json::array();
  // Judged on the scaled value, the one that the monitor shows, not on the raw registers.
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

// Returns a reference into the request, which must outlive its use.
const Json& point_list(const Json& request) {
  if (!request.contains("points") || !request["points"].is_array() || request["points"].empty())
    throw BriselError("Es wurden keine Monitorpunkte übergeben.");
  if (request["points"].size() > MAX_POLL_POINTS)
    throw BriselError("Pro Abfrage sind höchstens 100 Monitorpunkte erlaubt.");
  return request["points"];
}

}  // namespace

// Accepts even a point that is not an object, because the error paths use it to label points that
// failed their checks.
std::string _point_id(const Json& point) {
  if (!point.is_object() || !point.contains("id")) return "";
  return value_text(point["id"]);
}

// Later fields take their defaults from earlier ones, so the order of the assignments matters. A
// point with only address 104 and type float32 becomes a block from 104, count 2, offset 0.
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
  // The upper limits are those of the Modbus protocol for one request: 2000 bits or 125 registers.
  p.read_count = static_cast<int>(
      _int(member_or(point, "read_count", p.logical_count), "Abfrageanzahl", 1, bit_function(p.function) ? 2000 : 125));
  // By default the distance from the block's start: address 104 in a block from 100 gives 4. An
  // address before the block gives a negative number, which lies outside the allowed range.
  p.value_offset = static_cast<int>(
      _int(member_or(point, "value_offset", p.address - p.read_start), "Wert-Offset", 0, p.read_count - 1));
  p.order = order_of(point);
  // Comes last because it compares fields that are all filled in above.
  check_block(p);
  return p;
}

// A 32-bit float holds about seven decimal digits. Widened to double, 0.1 reads 0.10000000149;
// printing with %.7g and parsing again gives 0.1.
double _seven_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return std::strtod(text, nullptr);
}

namespace {

// Polls `points` of one target in one session; every result goes through `put(index, result)`.
void poll_target(const Target& target, const Json& points, const std::vector<std::size_t>& indexes,
                 const std::function<void(std::size_t, Json)>& put, ConnectionPool& pool) {
  // A BriselError from opening the session is not caught here: poll_points() passes it on, while
  // poll_devices() turns it into results for that device's points.
  _shared(
      target, "Live-Monitor",
      [&](SharedClient& client) {
        // Lives for one session only, so values are shared within a call and read anew in the
        // next.
        ReadCache cache;
        for (std::size_t index : indexes) {
          const Json& point = points[index];
          // Caught for each point, so one bad point or failed block does not end the round for the
          // others.
          try {
            put(index, poll_one(client, cache, point));
          } catch (const BriselError& error) {
            put(index, Json{{"id", _point_id(point)}, {"ok", false}, {"error", error.what()}});
          }
        }
      },
      false, pool);
}

// Milliseconds since `started` (monotonic seconds), whole.
long long whole_ms_since(double started) {
  return static_cast<long long>(round_half_even((monotonic_seconds() - started) * 1000.0));
}

// The key alone counts, whatever its value; own_device() later rejects a value that is not an
// object.
bool names_device(const Json& point) { return point.is_object() && point.contains("device"); }

// One device of a call: its target, its points (indexes into the request's list, each point
// with the device's unit) and what its session gave.
struct DeviceRound {
  Target target;
  std::vector<std::size_t> indexes;
  std::string error;
};

// The target and unit of a point's own device; throws BriselError 400 for a bad one.
std::pair<Target, std::optional<int>> own_device(const Json& device) {
  // A device object holds its connection fields directly, so a nested `connection` is refused.
  if (!device.is_object() || device.contains("connection")) throw BriselError("Ungültiges Gerät des Datenpunkts.");
  // Stays empty when the device names no unit; the point's own `unit_id` then applies.
  std::optional<int> unit;
  if (const Json* unit_id = member(device, "unit_id"))
    unit = static_cast<int>(_int(*unit_id, "Unit-ID des Geräts", 0, 247));
  return {_target(device), unit};
}

// Works in three passes: count the distinct devices, sort the points into rounds by target, then
// poll round after round. Results are stored by index and so keep the request's order.
Json poll_devices(const Json& request, const Json& points, ConnectionPool& pool) {
  double started = monotonic_seconds();
  constexpr std::size_t MAX_POINTS = static_cast<std::size_t>(MAX_POLL_DEVICES) * MAX_POLL_POINTS;
  if (points.size() > MAX_POINTS)
    throw BriselError("Pro Abfrage sind höchstens " + std::to_string(MAX_POINTS) + " Monitorpunkte erlaubt.");
  // Distinct device objects are counted before any is resolved, so that a hostile list
  // cannot make the resolver work through a thousand host names.
  std::vector<std::string> seen;
  for (const Json& point : points) {
    // Points without a device share the empty key, so the request's own connection counts as one
    // device towards the limit. The dump of a real device is not empty and cannot collide with it.
    std::string key = names_device(point) ? point["device"].dump() : std::string();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    if (seen.size() == static_cast<std::size_t>(MAX_POLL_DEVICES))
      throw BriselError("Pro Abfrage sind höchstens " + std::to_string(MAX_POLL_DEVICES) + " Geräte erlaubt.");
    seen.push_back(std::move(key));
  }
  // A copy, because the device's unit is written into the points below while the request stays
  // unchanged.
  Json sent = points;  // the points as read: each with its device's unit
  Json results(Json::value_t::array);
  // Null marks a point without a result yet; the error handling below fills only those places.
  for (std::size_t i = 0; i < points.size(); ++i) results.push_back(nullptr);
  std::vector<DeviceRound> rounds;
  std::optional<std::pair<Target, std::string>> own_target;  // the request's connection, or its error
  for (std::size_t i = 0; i < points.size(); ++i) {
    Target target;
    try {
      if (names_device(points[i])) {
        auto [device_target, unit] = own_device(points[i]["device"]);
        target = device_target;
        // The device's unit takes precedence over a `unit_id` in the point itself.
        if (unit && sent[i].is_object()) sent[i]["unit_id"] = *unit;
      } else {
        // The request's connection is resolved at most once, and only if a point needs it. A
        // failure is remembered as text and then reported for each point that relies on it.
        if (!own_target) {
          try {
            own_target.emplace(_target(request), "");
          } catch (const BriselError& error) {
            own_target.emplace(Target{}, error.what());
          }
        }
        if (!own_target->second.empty()) throw BriselError(own_target->second);
        target = own_target->first;
      }
    } catch (const BriselError& error) {
      // A bad device costs only its own points; the remaining ones are still polled.
      results[i] = Json{{"id", _point_id(points[i])}, {"ok", false}, {"error", error.what()}};
      continue;
    }
    // Devices whose targets compare equal share one round and so one session, while each point
    // keeps its own unit.
    auto round = std::find_if(rounds.begin(), rounds.end(), [&](const DeviceRound& r) { return r.target == target; });
    // insert() returns a new iterator, which is needed because growing the vector may invalidate
    // the old one.
    if (round == rounds.end()) round = rounds.insert(rounds.end(), DeviceRound{target, {}, ""});
    // Unlike a bad device, this throws for the whole request, before any device has been polled.
    if (round->indexes.size() == static_cast<std::size_t>(MAX_POLL_POINTS))
      throw BriselError("Pro Gerät sind höchstens " + std::to_string(MAX_POLL_POINTS) +
                        " Monitorpunkte erlaubt: " + target.label() + ".");
    round->indexes.push_back(i);
  }
  Json devices = Json::array();
  for (DeviceRound& round : rounds) {
    double device_started = monotonic_seconds();
    try {
      poll_target(
          round.target, sent, round.indexes, [&](std::size_t i, Json result) { results[i] = std::move(result); }, pool);
    } catch (const BriselError& error) {
      round.error = error.what();
      // If the session breaks off midway, points that already have a result keep it.
      for (std::size_t i : round.indexes)
        if (results[i].is_null())
          results[i] = Json{{"id", _point_id(points[i])}, {"ok", false}, {"error", round.error}};
    }
    // `ok` speaks of the session only: a device that answers each point with an exception still
    // counts as ok here, and the errors stand in its points.
    Json row{{"connection", round.target.label()},
             {"ok", round.error.empty()},
             {"points", round.indexes.size()},
             {"duration_ms", whole_ms_since(device_started)}};
    if (!round.error.empty()) row["error"] = round.error;
    devices.push_back(std::move(row));
  }
  return Json{{"ok", true},
              {"timestamp", wall_seconds()},
              {"duration_ms", whole_ms_since(started)},
              {"points", results},
              {"devices", devices}};
}

}  // namespace

Json poll_points(const Json& request, ConnectionPool& pool) {
  const Json* listed = member(request, "points");
  // One point with a device is enough to choose this path; points without one then use the
  // request's connection.
  if (listed && listed->is_array() && !listed->empty() && std::any_of(listed->begin(), listed->end(), names_device))
    return poll_devices(request, *listed, pool);
  // With a single target, a bad connection or a failed session throws to the caller instead of
  // becoming point results.
  Target target = _target(request);
  const Json& points = point_list(request);
  Json results = Json::array();
  // The whole round as the monitor sees it: waiting for the device included.
  double started = monotonic_seconds();
  std::vector<std::size_t> indexes(points.size());
  // Names each point in order. poll_target() keeps that order, which is why the callback below can
  // append and ignore the index.
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  poll_target(
      target, points, indexes, [&](std::size_t, Json result) { results.push_back(std::move(result)); }, pool);
  return Json{
      {"ok", true}, {"timestamp", wall_seconds()}, {"duration_ms", whole_ms_since(started)}, {"points", results}};
}

}  // namespace brisel::device
