// The demo device's answers to Read Device Identification (function 43, MEI type 14): the
// objects of each unit and the stream and individual access over them. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisel::demo_device {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int FC_ENCAPSULATED = 43;
inline constexpr int MEI_DEVICE_ID = 14;
// Basic, regular and extended objects, stream and individual access.
inline constexpr int DEMO_CONFORMITY = 0x83;

struct IdObject {
  int id;
  std::string value;  // UTF-8; sent as ISO 8859-1
};

// The objects of `unit_id`, ordered by id; empty for a unit without identification.
const std::vector<IdObject>& identification_objects(int unit_id);

// The answer PDU to the function 43 request `pdu` (function code included) from a device
// with `objects`: stream access (read codes 1 to 3) packs the objects of the category from
// the asked id into answers of at most `max_pdu` bytes and says "more follows" with the next
// id; an id the category lacks restarts at its first object. Read code 4 answers the one
// object asked for. Exception 1 for another MEI type, 2 for an unknown object in individual
// access, 3 for a malformed request or read code.
Bytes identification_answer(const Bytes& pdu, const std::vector<IdObject>& objects, std::size_t max_pdu = 253);

}  // namespace brisel::demo_device
