/*
 * Simulates a meter and a SunSpec inverter that answer Modbus request PDUs. A request goes through
 * `answer` to its unit's handler, `parse` checks its shape, and the handler either builds the
 * reply or returns an exception PDU. Measured values are not stored: they are computed for each
 * read as slow waves over the time since construction. The inverter's layout and fixed values are
 * prepared once by the constructor, and each read overlays the changing ones on a copy. Only the
 * meter's coils and settings can be written, and mutex_ guards both.
 */
#include "demo_device/demo_map.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "demo_device/demo_identification.h"
#include "sunspec/definitions.h"
#include "sunspec/points.h"
#include "util/latin1.h"

namespace brisel::demo_device {

namespace {

constexpr double TAU = 2 * std::numbers::pi;

// A slow wave: `mean` ± `amplitude` with `period_s`, shifted by `phase` radians.
double wave(double t, double mean, double amplitude, double period_s, double phase = 0) {
  // A mean of 230 with amplitude 2.5 and period 60 s peaks at 232.5 after 15 s.
  return mean + amplitude * std::sin(TAU * t / period_s + phase);
}

// Negative values come out in two's complement, -3 as 0xFFFD; anything wider than 16 bits loses
// its upper part.
std::uint16_t word(long long value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

void put_u32_abcd(std::vector<std::uint16_t>& regs, int at, std::uint32_t value) {
  regs[at] = static_cast<std::uint16_t>(value >> 16);
  regs[at + 1] = static_cast<std::uint16_t>(value);
}
// Low word first, unlike put_u32_abcd: -5 is stored as 0xFFFB, 0xFFFF. The detour over int32 keeps
// the sign, since casting a negative double straight to unsigned is undefined.
void put_i32_cdab(std::vector<std::uint16_t>& regs, int at, double value) {
  auto raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value)));
  regs[at] = static_cast<std::uint16_t>(raw);
  regs[at + 1] = static_cast<std::uint16_t>(raw >> 16);
}
// The bit pattern is stored, not the rounded number: 230.0 is 0x43660000, so 0x4366 and then
// 0x0000.
void put_f32_abcd(std::vector<std::uint16_t>& regs, int at, double value) {
  put_u32_abcd(regs, at, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}
void put_f64_abcdefgh(std::vector<std::uint16_t>& regs, int at, double value) {
  auto raw = std::bit_cast<std::uint64_t>(value);
  // Filled from the last register backwards, because each shift exposes the next higher word.
  for (int i = 3; i >= 0; --i, raw >>= 16) regs[at + i] = static_cast<std::uint16_t>(raw);
}
// ISO 8859-1 bytes of the UTF-8 text `text` (only two-byte sequences up to U+00FF occur in
// the names here), two per register, zero-padded.
void put_text(std::vector<std::uint16_t>& regs, int at, int size, const std::string& text) {
  // `size` counts registers, so text beyond 2 × size bytes is cut off. "ABC" in two registers
  // gives 0x4142, 0x4300.
  std::string latin1 = latin1_from_utf8(text);
  for (int i = 0; i < size; ++i) {
    auto byte = [&](std::size_t k) { return k < latin1.size() ? static_cast<unsigned char>(latin1[k]) : 0; };
    regs[at + i] = static_cast<std::uint16_t>(byte(2 * i) << 8 | byte(2 * i + 1));
  }
}

Bytes exception(int function, int code) {
  return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)};
}

// Reads two bytes, high byte first, without a bounds check; the lengths tested in `parse` cover
// the callers.
int u16_at(const Bytes& pdu, std::size_t at) { return pdu[at] << 8 | pdu[at + 1]; }

Bytes registers_answer(int function, const std::vector<std::uint16_t>& regs) {
  // The byte count is one byte; the 125 registers `parse` allows make 250 and fit.
  Bytes out{static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(regs.size() * 2)};
  for (auto r : regs) {
    out.push_back(static_cast<std::uint8_t>(r >> 8));
    out.push_back(static_cast<std::uint8_t>(r));
  }
  return out;
}

Bytes bits_answer(int function, const std::vector<bool>& bits) {
  Bytes out{static_cast<std::uint8_t>(function), static_cast<std::uint8_t>((bits.size() + 7) / 8)};
  // Ten bits take two bytes. The first bit goes to the lowest position of the first byte, and the
  // unused high bits stay 0.
  out.resize(2 + (bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return out;
}

// The fields of a request PDU that addresses a range: function, address, count; and for the
// multiple writes their data. `error` is an exception code when the PDU is malformed.
struct Parsed {
  int function = 0;
  int address = 0;
  int count = 0;
  // 0 means well formed. `function` is set even on an error, because the exception answer repeats
  // it.
  int error = 0;
};

// Needs at least one byte, which `answer` ensures. It checks form and protocol limits only;
// whether the unit has the addresses is left to the handlers.
Parsed parse(const Bytes& pdu) {
  Parsed p;
  p.function = pdu[0];
  auto need = [&](std::size_t size) { return pdu.size() == size; };
  switch (p.function) {
    case 1:
    case 2:
    case 3:
    case 4: {
      // The comma expression stores the code and then returns p with it.
      if (!need(5)) return p.error = ILLEGAL_VALUE, p;
      p.address = u16_at(pdu, 1);
      p.count = u16_at(pdu, 3);
      // Both limits keep the data at 250 bytes: 2000 bits or 125 registers.
      int limit = p.function <= 2 ? 2000 : 125;
      if (p.count < 1 || p.count > limit) return p.error = ILLEGAL_VALUE, p;
      break;
    }
    case 5:
    case 6:
      if (!need(5)) return p.error = ILLEGAL_VALUE, p;
      p.address = u16_at(pdu, 1);
      // A single write carries a value where the others have a count; the handler reads it from
      // the PDU itself.
      p.count = 1;
      break;
    case 15:
    case 16: {
      // The byte count at index 5 must exist before it is read.
      if (pdu.size() < 6) return p.error = ILLEGAL_VALUE, p;
      p.address = u16_at(pdu, 1);
      p.count = u16_at(pdu, 3);
      std::size_t bytes = pdu[5];
      bool bits = p.function == 15;
      std::size_t expected = bits ? (static_cast<std::size_t>(p.count) + 7) / 8 : static_cast<std::size_t>(p.count) * 2;
      // The byte count must match both the item count and the real length, so the write loops can
      // index the data unchecked. Ten coils need 2 data bytes and a PDU of 8; three registers need
      // 6 and 12.
      if (p.count < 1 || p.count > (bits ? 1968 : 123) || bytes != expected || !need(6 + bytes))
        return p.error = ILLEGAL_VALUE, p;
      break;
    }
    default: return p.error = ILLEGAL_FUNCTION, p;
  }
  // A range may end exactly at the last address: 65535 with count 1 gives 65536 and passes, count
  // 2 does not.
  if (p.address + p.count > 65536) p.error = ILLEGAL_ADDRESS;
  return p;
}

// The fixed texts and numbers of the inverter's SunSpec points, written once.
struct TextPoint {
  // The key that lay_out_model builds: model id, dot, point name.
  const char* name;
  const char* text;
};
const TextPoint TEXT_POINTS[] = {
    {"1.Mn", inverter::MANUFACTURER},
    {"1.Md", inverter::MODEL},
    {"1.Vr", inverter::VERSION},
    {"1.SN", inverter::SERIAL},
};

// SunSpec values are raw × 10^exponent; -2 is stored as 0xFFFE.
constexpr std::uint64_t scale_factor(int exponent) { return static_cast<std::uint16_t>(exponent & 0xFFFF); }

struct FixedPoint {
  const char* name;
  std::uint64_t raw;
};
const FixedPoint FIXED_POINTS[] = {
    {"1.DA", INVERTER_UNIT},
    // Scale factors (two's complement exponents).
    {"103.A_SF", scale_factor(-2)},
    {"103.V_SF", scale_factor(-1)},
    {"103.W_SF", scale_factor(0)},
    {"103.Hz_SF", scale_factor(-2)},
    {"103.VA_SF", scale_factor(0)},
    {"103.VAr_SF", scale_factor(0)},
    {"103.PF_SF", scale_factor(-1)},
    {"103.WH_SF", scale_factor(0)},
    {"103.DCA_SF", scale_factor(-2)},
    {"103.DCV_SF", scale_factor(-1)},
    {"103.DCW_SF", scale_factor(0)},
    {"103.Tmp_SF", scale_factor(-1)},
    {"103.TmpTrns", 0x8000},  // no transformer: not implemented
    {"103.TmpOt", 0x8000},
    {"103.St", 4},          // MPPT
    {"103.StVnd", 0xFFFF},  // not implemented
};

}  // namespace

// start_ is taken through the member, since the parameter has been moved from by then; clock_ must
// stay declared ahead of start_.
DemoMap::DemoMap(Clock clock, const Json* sunspec_models) : clock_(std::move(clock)), start_(clock_()) {
  inverter_static_ = {0x5375, 0x6E53};  // "SunS"
  const Json* common = sunspec_models ? sunspec::model_group(*sunspec_models, 1) : nullptr;
  const Json* three_phase = sunspec_models ? sunspec::model_group(*sunspec_models, 103) : nullptr;
  // Both models or neither: without them the image is just the "SunS" marker and the end marker,
  // and inverter_points_ stays empty.
  if (common && three_phase) {
    lay_out_model(1, *common);
    lay_out_model(103, *three_phase);
    // Both models store these two names without a prefix, so the second overwrote the first and
    // the entries no longer say which model they belong to. Their values are already in the image.
    inverter_points_.erase("ID");
    inverter_points_.erase("L");
    write_fixed_points();
  }
  // Must follow the models, since each one is appended at the current end of the image.
  inverter_static_.push_back(0xFFFF);  // end marker with length 0
  inverter_static_.push_back(0);
}

void DemoMap::lay_out_model(int id, const Json& group) {
  // The address of the model's first register, directly behind what has been laid out so far.
  long long header = inverter::BASE + static_cast<long long>(inverter_static_.size());
  // The top-level points laid out once to learn the model's length, then again with it.
  auto flat = sunspec::_flatten(group, header, 0, {});
  long long total = 0;
  for (const auto& point : flat) total += point.size;
  flat = sunspec::_flatten(group, header, total, {});
  // New registers start at 0, which is what a point reads as if nothing sets it.
  inverter_static_.resize(inverter_static_.size() + static_cast<std::size_t>(total), 0);
  const std::string prefix = std::to_string(id) + ".";
  for (const auto& point : flat) {
    std::string name = point.name == "ID" || point.name == "L" ? point.name : prefix + point.name;
    inverter_points_[name] = {static_cast<int>(point.address), point.size};
  }
  inverter_static_[header - inverter::BASE] = static_cast<std::uint16_t>(id);
  // The length leaves out the ID and length registers themselves: 52 registers in total give 50.
  inverter_static_[header - inverter::BASE + 1] = static_cast<std::uint16_t>(total - 2);
}

// Needs the addresses from lay_out_model, so it runs after both models. Names the definitions lack
// are skipped.
void DemoMap::write_fixed_points() {
  for (const TextPoint& point : TEXT_POINTS) {
    auto it = inverter_points_.find(point.name);
    if (it != inverter_points_.end())
      put_text(inverter_static_, it->second.address - inverter::BASE, it->second.size, point.text);
  }
  for (const FixedPoint& point : FIXED_POINTS) {
    auto it = inverter_points_.find(point.name);
    if (it == inverter_points_.end()) continue;
    std::uint64_t raw = point.raw;
    // The lowest word goes into the point's last register, so a raw 4 in a two-register point
    // becomes 0, 4.
    for (int i = it->second.size - 1; i >= 0; --i, raw >>= 16)
      inverter_static_[it->second.address - inverter::BASE + i] = static_cast<std::uint16_t>(raw);
  }
}

double DemoMap::elapsed() const { return clock_() - start_; }

std::vector<std::uint16_t> DemoMap::inverter_image(double t) const {
  std::vector<std::uint16_t> regs = inverter_static_;
  // Without a layout there is nothing to overlay, and the lookup in `set` would throw.
  if (inverter_points_.empty()) return regs;
  auto set = [&](const char* name, long long raw) {
    // Throws for an unknown name, so the definition of model 103 must contain each point set
    // below.
    const Layout& at = inverter_points_.at(std::string("103.") + name);
    // Widening keeps the two's complement, so the low words of a negative value are right for a
    // point of any size.
    auto value = static_cast<std::uint64_t>(raw);
    for (int i = at.size - 1; i >= 0; --i, value >>= 16)
      regs[at.address - inverter::BASE + i] = static_cast<std::uint16_t>(value);
  };
  // The phase currents, apparent power and DC side all derive from this one value, so they agree
  // with each other. The factors in the `set` calls mirror the scale factors in FIXED_POINTS and
  // must change with them: at t = 0, 3500 W / 3 / 230 V is 5.07 A, stored as 507 with exponent -2.
  double watts = wave(t, 3500, 1200, 300);
  double phase_volts[3];
  double total_amps = 0;
  const char* currents[] = {"AphA", "AphB", "AphC"};
  const char* voltages[] = {"PhVphA", "PhVphB", "PhVphC"};
  for (int i = 0; i < 3; ++i) {
    // 2.1 radians is about a third of a turn, so the three phases drift apart.
    phase_volts[i] = wave(t, 230, 2, 60, i * 2.1);
    double amps = watts / 3 / phase_volts[i];
    total_amps += amps;
    set(currents[i], std::lround(amps * 100));
    set(voltages[i], std::lround(phase_volts[i] * 10));
  }
  set("A", std::lround(total_amps * 100));
  set("PPVphAB", std::lround((phase_volts[0] + phase_volts[1]) / 2 * std::numbers::sqrt3 * 10));
  set("PPVphBC", std::lround((phase_volts[1] + phase_volts[2]) / 2 * std::numbers::sqrt3 * 10));
  set("PPVphCA", std::lround((phase_volts[2] + phase_volts[0]) / 2 * std::numbers::sqrt3 * 10));
  set("W", word(std::lround(watts)));
  set("Hz", std::lround(wave(t, 50, 0.03, 90) * 100));
  set("VA", word(std::lround(watts / 0.98)));
  set("VAr", word(std::lround(wave(t, 300, 150, 200))));
  set("PF", word(std::lround(wave(t, 98, 1, 200) * 10)));
  set("WH", 8765432 + std::llround(3500 * t / 3600));
  // The DC side carries more than the AC output, as if 3 % were lost: 3500 W becomes about 3608 W.
  double dc_watts = watts / 0.97;
  double dc_volts = wave(t, 600, 15, 120);
  set("DCA", std::lround(dc_watts / dc_volts * 100));
  set("DCV", std::lround(dc_volts * 10));
  set("DCW", word(std::lround(dc_watts)));
  set("TmpCab", word(std::lround(wave(t, 42, 3, 600) * 10)));
  set("TmpSnk", word(std::lround(wave(t, 48, 5, 600) * 10)));
  return regs;
}

std::optional<std::vector<std::uint16_t>> DemoMap::inverter_registers(int address, int count) {
  auto image_size = static_cast<int>(inverter_static_.size());
  // The range must lie wholly inside the image, end marker included; a partial overlap is refused
  // as well.
  if (address < inverter::BASE || address + count > inverter::BASE + image_size) return std::nullopt;
  // One image at one moment serves the whole range, so the words of a wide value belong together.
  auto image = inverter_image(elapsed());
  return std::vector<std::uint16_t>(image.begin() + (address - inverter::BASE),
                                    image.begin() + (address - inverter::BASE + count));
}

std::optional<std::vector<std::uint16_t>> DemoMap::meter_registers(int address, int count, bool holding) {
  using namespace meter;
  struct Group {
    // `end` is exclusive.
    int first, end;
  };
  static constexpr Group GROUPS[] = {{FLOAT_VOLTAGE, FLOAT_END},
                                     {INT_VOLTAGE, INT_END},
                                     {FREQUENCY, STATUS_END},
                                     {ENERGY_IMPORT_WH, ENERGY_END},
                                     {NAME, NAME + NAME_SIZE}};
  // Every register of the range must lie inside one group; a range over a gap fails whole.
  bool settings = holding && address >= SETTINGS && address + count <= SETTINGS + SETTINGS_COUNT;
  // Settings are reachable as holding registers only, and not in one read together with a
  // neighbouring group.
  bool inside = settings;
  for (const Group& g : GROUPS)
    if (address >= g.first && address + count <= g.end) inside = true;
  if (!inside) return std::nullopt;
  if (settings) {
    // Only the stored settings need the lock; the computed values below touch no shared writable
    // state.
    std::lock_guard lock(mutex_);
    return std::vector<std::uint16_t>(settings_ + (address - SETTINGS), settings_ + (address - SETTINGS + count));
  }

  double t = elapsed();
  // Built from address 0 so that an address is directly an index. NAME must remain the last group,
  // or writes to a later one would run past the end.
  std::vector<std::uint16_t> regs(NAME + NAME_SIZE, 0);
  double volts[3], amps[3], watts[3], total = 0;
  // One power factor for all phases, so the register for it matches each phase's power.
  double power_factor = wave(t, 0.95, 0.03, 180);
  for (int i = 0; i < 3; ++i) {
    volts[i] = wave(t, 230, 2.5, 60, i * 2.1);
    amps[i] = wave(t, 6, 3, 240, i * 1.3);
    watts[i] = volts[i] * amps[i] * power_factor;
    total += watts[i];
    put_f32_abcd(regs, FLOAT_VOLTAGE + 2 * i, volts[i]);
    put_f32_abcd(regs, FLOAT_CURRENT + 2 * i, amps[i]);
    put_f32_abcd(regs, FLOAT_POWER + 2 * i, watts[i]);
    // The same quantities as the floats, scaled to fit VOLTAGE_SF, CURRENT_SF and POWER_SF below:
    // at t = 0 phase one has 230 V as 2300, 6 A as 6000 and 1311 W unscaled.
    put_i32_cdab(regs, INT_VOLTAGE + 2 * i, volts[i] * 10);
    put_i32_cdab(regs, INT_CURRENT + 2 * i, amps[i] * 1000);
    put_i32_cdab(regs, INT_POWER + 2 * i, watts[i]);
  }
  put_f32_abcd(regs, FLOAT_POWER_TOTAL, total);
  put_i32_cdab(regs, INT_POWER_TOTAL, total);
  regs[VOLTAGE_SF] = word(-1);
  regs[CURRENT_SF] = word(-3);
  regs[POWER_SF] = 0;
  regs[FREQUENCY] = static_cast<std::uint16_t>(std::lround(wave(t, 50, 0.04, 90) * 100));
  regs[POWER_FACTOR] = word(std::lround(power_factor * 1000));
  // Counters grow with the mean power of the waves above (3 × 230 V × 6 A × 0.95).
  double import_wh = 1234567 + 3933.0 * t / 3600;
  // Both import counters come from one value: after an hour 1238500 Wh here and 1238.5 kWh in the
  // next. The integer drops fractions.
  put_u32_abcd(regs, ENERGY_IMPORT_WH, static_cast<std::uint32_t>(import_wh));
  put_f64_abcdefgh(regs, ENERGY_IMPORT_KWH, import_wh / 1000);
  put_u32_abcd(regs, ENERGY_EXPORT_WH, static_cast<std::uint32_t>(45678 + 120.0 * t / 3600));
  put_text(regs, NAME, NAME_SIZE, NAME_TEXT);
  return std::vector<std::uint16_t>(regs.begin() + address, regs.begin() + address + count);
}

std::optional<Bytes> DemoMap::answer(int unit_id, const Bytes& pdu) {
  // No value means no answer at all, as for an unknown unit, in contrast to an exception PDU.
  if (pdu.empty()) return std::nullopt;
  // Taken out before the unit handlers, because `parse` would refuse function 43 as illegal.
  if (pdu[0] == FC_ENCAPSULATED && (unit_id == METER_UNIT || unit_id == INVERTER_UNIT))
    return identification_answer(pdu, identification_objects(unit_id));
  if (unit_id == METER_UNIT) return meter_answer(pdu);
  if (unit_id == INVERTER_UNIT) return inverter_answer(pdu);
  return std::nullopt;
}

std::optional<Bytes> DemoMap::meter_answer(const Bytes& pdu) {
  using namespace meter;
  Parsed p = parse(pdu);
  if (p.error) return exception(p.function, p.error);
  switch (p.function) {
    case 1:
    case 2: {
      int size = p.function == 1 ? COILS : DISCRETE_INPUTS;
      if (p.address + p.count > size) return exception(p.function, ILLEGAL_ADDRESS);
      std::vector<bool> bits;
      // Held over the whole loop, so the answer shows one state of the coils.
      std::lock_guard lock(mutex_);
      for (int i = p.address; i < p.address + p.count; ++i) {
        if (p.function == 1) {
          bits.push_back(coils_[i]);
        } else {
          // True in the second half of every 120 s: at 75 s, and again from 180 s.
          bool tariff2 = std::fmod(elapsed(), 120.0) >= 60.0;
          // The third input follows the first coil, so a client can see its own write take effect.
          bool inputs[DISCRETE_INPUTS] = {tariff2, false, coils_[0], false};
          bits.push_back(inputs[i]);
        }
      }
      return bits_answer(p.function, bits);
    }
    case 3:
    case 4: {
      auto regs = meter_registers(p.address, p.count, p.function == 3);
      if (!regs) return exception(p.function, ILLEGAL_ADDRESS);
      return registers_answer(p.function, *regs);
    }
    case 5: {
      int value = u16_at(pdu, 3);
      // Only these two values are allowed for a coil. This comes before the address check, so a
      // request wrong in both gets ILLEGAL_VALUE.
      if (value != 0xFF00 && value != 0) return exception(p.function, ILLEGAL_VALUE);
      if (p.address >= COILS) return exception(p.function, ILLEGAL_ADDRESS);
      std::lock_guard lock(mutex_);
      coils_[p.address] = value == 0xFF00;
      return pdu;
    }
    case 15: {
      if (p.address + p.count > COILS) return exception(p.function, ILLEGAL_ADDRESS);
      std::lock_guard lock(mutex_);
      // Lowest bit first, as in bits_answer: the tenth coil (i = 9) is bit 1 of pdu[7].
      for (int i = 0; i < p.count; ++i) coils_[p.address + i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
      // A multiple write is confirmed with function, address and count only, the first five bytes.
      return Bytes(pdu.begin(), pdu.begin() + 5);
    }
    case 6:
    case 16: {
      // The whole range is checked before anything is stored, so a refused write changes nothing.
      if (p.address < SETTINGS || p.address + p.count > SETTINGS + SETTINGS_COUNT)
        return exception(p.function, ILLEGAL_ADDRESS);
      std::lock_guard lock(mutex_);
      if (p.function == 6) {
        settings_[p.address - SETTINGS] = static_cast<std::uint16_t>(u16_at(pdu, 3));
        return pdu;
      }
      for (int i = 0; i < p.count; ++i)
        settings_[p.address - SETTINGS + i] =
            static_cast<std::uint16_t>(u16_at(pdu, 6 + 2 * static_cast<std::size_t>(i)));
      return Bytes(pdu.begin(), pdu.begin() + 5);
    }
  }
  // `parse` already refuses functions without a case above; one added there alone would end here.
  return exception(p.function, ILLEGAL_FUNCTION);
}

std::optional<Bytes> DemoMap::inverter_answer(const Bytes& pdu) {
  Parsed p = parse(pdu);
  if (p.error) return exception(p.function, p.error);
  // Holding registers only. `parse` has run first, so a malformed request for another function it
  // knows gets the error for its form instead.
  if (p.function != 3) return exception(p.function, ILLEGAL_FUNCTION);
  auto regs = inverter_registers(p.address, p.count);
  if (!regs) return exception(p.function, ILLEGAL_ADDRESS);
  return registers_answer(p.function, *regs);
}

}  // namespace brisel::demo_device
