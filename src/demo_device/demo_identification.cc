// Device identification of the demo units.
#include "demo_device/demo_identification.h"

#include <algorithm>

#include "util/latin1.h"

namespace brisel::demo_device {

namespace {

constexpr int ILLEGAL_FUNCTION = 1;
constexpr int ILLEGAL_ADDRESS = 2;
constexpr int ILLEGAL_VALUE = 3;

// The high bit marks an exception: 43 | 0x80 is 0xAB.
Bytes refuse(int code) { return {static_cast<std::uint8_t>(FC_ENCAPSULATED | 0x80), static_cast<std::uint8_t>(code)}; }

// The categories are nested: read code 1 ends at id 2, read code 2 at 0x7F, and read code 3 takes
// in the rest.
bool in_category(int id, int read_code) {
  if (read_code == 1) return id <= 2;
  if (read_code == 2) return id <= 0x7F;
  return true;
}

// The length is a single byte, so a value must not exceed 255 bytes once converted.
void put_object(Bytes& out, int id, const std::string& bytes) {
  out.push_back(static_cast<std::uint8_t>(id));
  out.push_back(static_cast<std::uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Keep each list ascending: the stream loop stops at the first id outside the category and would
// miss a lower one behind it. The lists are static, so the returned reference stays valid.
const std::vector<IdObject>& identification_objects(int unit_id) {
  // The extended objects of unit 1 are long enough that the extended category takes two
  // answers: a client sees "more follows".
  static const std::vector<IdObject> meter = {
      {0x00, "Zelta Demo"},
      {0x01, "ZMB-3"},
      {0x02, "1.2.0"},
      {0x03, "https://demo.zelta.invalid/zmb-3"},
      {0x04, "Demo-Zähler"},
      {0x05, "ZMB-3"},
      {0x06, "Brisel-Demo"},
      {0x80,
       "Dreiphasen-Energiezähler mit Modbus TCP und RTU über TCP. Messwerte je Phase als float32 und als "
       "int32 mit Skalierungsfaktor, Energiezähler als uint32 und float64, Relais als Coils."},
      {0x81,
       "Seriennummer DEMO-000001 · Firmware 1.2.0 · Kalibriert 2024-01-15 · Prüfstelle Zelta Demo · "
       "Genauigkeitsklasse B (EN 50470-3)"},
  };
  static const std::vector<IdObject> inverter = {
      {0x00, "Zelta Demo"}, {0x01, "WR-5"}, {0x02, "1.0.0"}, {0x04, "Demo-Wechselrichter"}, {0x05, "WR-5"},
  };
  static const std::vector<IdObject> none;
  if (unit_id == 1) return meter;
  if (unit_id == 2) return inverter;
  return none;
}

Bytes identification_answer(const Bytes& pdu, const std::vector<IdObject>& objects, std::size_t max_pdu) {
  // Checked before the length, so another MEI type gets exception 1 however long the request is; a
  // lone function code falls through to exception 3.
  if (pdu.size() >= 2 && pdu[1] != MEI_DEVICE_ID) return refuse(ILLEGAL_FUNCTION);
  if (pdu.size() != 4 || pdu[2] < 1 || pdu[2] > 4) return refuse(ILLEGAL_VALUE);
  int read_code = pdu[2];
  int asked = pdu[3];
  // The last three bytes are "more follows", the next id and the object count, filled in below.
  Bytes out{static_cast<std::uint8_t>(FC_ENCAPSULATED),
            static_cast<std::uint8_t>(MEI_DEVICE_ID),
            static_cast<std::uint8_t>(read_code),
            static_cast<std::uint8_t>(DEMO_CONFORMITY),
            0,
            0,
            0};
  auto found = std::find_if(objects.begin(), objects.end(), [&](const IdObject& o) { return o.id == asked; });
  if (read_code == 4) {
    if (found == objects.end()) return refuse(ILLEGAL_ADDRESS);
    put_object(out, found->id, latin1_from_utf8(found->value));
    out[6] = 1;
    return out;
  }
  // Unit 2 has no object 3, so a stream from id 3 starts again at 0. With no objects at all the
  // loop is skipped and the count stays 0.
  if (found == objects.end() || !in_category(asked, read_code)) found = objects.begin();
  int count = 0;
  for (auto it = found; it != objects.end() && in_category(it->id, read_code); ++it) {
    std::string bytes = latin1_from_utf8(it->value);
    // Two bytes go to id and length. For unit 1, read code 3 from id 0, the answer holds 100 bytes
    // when 0x80 needs 183 more; 283 exceeds 253, so the answer ends there and names 0x80 as the
    // next id.
    if (out.size() + 2 + bytes.size() > max_pdu) {
      out[4] = 0xFF;
      out[5] = static_cast<std::uint8_t>(it->id);
      break;
    }
    put_object(out, it->id, bytes);
    ++count;
  }
  out[6] = static_cast<std::uint8_t>(count);
  return out;
}

}  // namespace brisel::demo_device
