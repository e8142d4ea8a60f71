// The demo device's behaviour: an energy meter on unit 1 and an inverter with a SunSpec map on
// unit 2, answering Modbus request PDUs. Values move smoothly with the injected clock; the
// writable holding registers and the relay coils keep what was written. No I/O.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/json.h"

namespace brisel::demo_device {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int METER_UNIT = 1;
inline constexpr int INVERTER_UNIT = 2;

// Unit 1, energy meter. Holding and input registers carry the same measurement map;
// everything between the groups answers exception 2.
namespace meter {
inline constexpr int FLOAT_VOLTAGE = 0;       // float32 ABCD, V, L1 L2 L3 (0, 2, 4)
inline constexpr int FLOAT_CURRENT = 6;       // float32 ABCD, A, L1 L2 L3
inline constexpr int FLOAT_POWER = 12;        // float32 ABCD, W, L1 L2 L3
inline constexpr int FLOAT_POWER_TOTAL = 18;  // float32 ABCD, W
inline constexpr int FLOAT_END = 20;
inline constexpr int INT_VOLTAGE = 100;      // int32 CDAB, V × 10^VOLTAGE_SF, L1 L2 L3
inline constexpr int INT_CURRENT = 106;      // int32 CDAB, A × 10^CURRENT_SF
inline constexpr int INT_POWER = 112;        // int32 CDAB, W × 10^POWER_SF, L1 L2 L3
inline constexpr int INT_POWER_TOTAL = 118;  // int32 CDAB
inline constexpr int VOLTAGE_SF = 120;       // int16 exponent: -1
inline constexpr int CURRENT_SF = 121;       // -3
inline constexpr int POWER_SF = 122;         // 0
inline constexpr int INT_END = 123;
inline constexpr int FREQUENCY = 200;     // uint16 × 0.01 Hz
inline constexpr int POWER_FACTOR = 201;  // int16 × 0.001
inline constexpr int STATUS_END = 202;
inline constexpr int ENERGY_IMPORT_WH = 300;   // uint32 ABCD, Wh
inline constexpr int ENERGY_IMPORT_KWH = 302;  // float64 ABCDEFGH, kWh
inline constexpr int ENERGY_EXPORT_WH = 306;   // uint32 ABCD, Wh
inline constexpr int ENERGY_END = 308;
inline constexpr int NAME = 400;  // 16 registers, ISO 8859-1, zero-padded
inline constexpr int NAME_SIZE = 16;
inline constexpr int SETTINGS = 1000;      // writable holding registers (FC03 only)
inline constexpr int SETTINGS_COUNT = 4;   // CT ratio, demand interval min, display page, tariff
inline constexpr int COILS = 4;            // relays 0..3
inline constexpr int DISCRETE_INPUTS = 4;  // tariff 2, door, relay 1 feedback, fault
inline constexpr const char* NAME_TEXT = "Demo-Zähler ZMB-3";
}  // namespace meter

// Unit 2, inverter: "SunS" at 40000, common model (1), three-phase inverter (103), end marker.
namespace inverter {
inline constexpr int BASE = 40000;
inline constexpr const char* MANUFACTURER = "Zelta Demo";
inline constexpr const char* MODEL = "Demo-Wechselrichter WR-5";
inline constexpr const char* VERSION = "1.0.0";
inline constexpr const char* SERIAL = "DEMO-000002";
}  // namespace inverter

// Exception codes the device answers.
inline constexpr int ILLEGAL_FUNCTION = 1;
inline constexpr int ILLEGAL_ADDRESS = 2;
inline constexpr int ILLEGAL_VALUE = 3;

// Thread-safe: connections of several clients may ask at the same time.
class DemoMap {
 public:
  // `clock` gives seconds; values are functions of the time since construction.
  // `sunspec_models` is the `models` member of the SunSpec definitions (model 1 and 103 are
  // laid out from it); null or without those models, unit 2 answers only its marker and the
  // end marker.
  DemoMap(Clock clock, const Json* sunspec_models);

  // The answer PDU to the request PDU `pdu` addressed to `unit_id`; none when the unit does
  // not exist (the device stays silent). Malformed requests get an exception answer.
  std::optional<Bytes> answer(int unit_id, const Bytes& pdu);

  // Unit ids that answer.
  static std::vector<int> unit_ids() { return {METER_UNIT, INVERTER_UNIT}; }

 private:
  struct Layout {
    int address;
    int size;
  };
  // Lays out SunSpec model `id` from its definition `group` after the image so far, its
  // points named "<id>.<point>".
  void lay_out_model(int id, const Json& group);
  void write_fixed_points();
  // Register images for the answers: `count` registers from `address`, or none when any of
  // them is not mapped.
  std::optional<std::vector<std::uint16_t>> meter_registers(int address, int count, bool holding);
  std::optional<std::vector<std::uint16_t>> inverter_registers(int address, int count);
  std::vector<std::uint16_t> inverter_image(double t) const;
  std::optional<Bytes> meter_answer(const Bytes& pdu);
  std::optional<Bytes> inverter_answer(const Bytes& pdu);
  double elapsed() const;

  Clock clock_;
  double start_;
  std::vector<std::uint16_t> inverter_static_;  // from BASE: marker, models, end marker
  std::map<std::string, Layout> inverter_points_;
  std::mutex mutex_;  // guards settings_ and coils_
  std::uint16_t settings_[meter::SETTINGS_COUNT] = {100, 15, 1, 1};
  bool coils_[meter::COILS] = {false, true, false, false};
};

}  // namespace brisel::demo_device
