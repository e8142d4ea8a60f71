// Modbus frames: building requests and reading answers.
#include "modbus/modbus_framing.h"

#include <string>

namespace brisel::modbus {

namespace {

// Appends the low 16 bits of the value, high byte first, as Modbus fields are sent: 0x1234 becomes
// 12 34. Higher bits are dropped without an error, so the request builders check their ranges
// before they get here.
void put16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Reads two bytes without a length check, so the size must have been tested before the call. The
// result is an int from 0 to 65535, never negative.
int get16(const std::uint8_t* data) { return (data[0] << 8) | data[1]; }

std::string fc_text(int function) { return std::string(function < 10 ? "FC0" : "FC") + std::to_string(function); }

// Both limits are allowed values. A bad argument throws ModbusError while the request is being
// built; a bad answer throws ModbusIOError through unreadable() instead.
void check_range(const char* what, int value, int least, int most) {
  if (value < least || value > most)
    throw ModbusError("Ungültige Anfrage: " + std::string(what) + " " + std::to_string(value) +
                      " liegt nicht zwischen " + std::to_string(least) + " und " + std::to_string(most) + ".");
}

bool is_bit_read(int function) { return function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS; }

// Starts the PDU with function code and address. The builders append the remaining fields in wire
// order, so their put16 calls must not be rearranged. The count is only stored here, not written
// to the PDU.
ModbusRequest make_request(int function, int address, int count) {
  ModbusRequest r{function, address, count, {}};
  r.pdu.push_back(static_cast<std::uint8_t>(function));
  put16(r.pdu, address);
  return r;
}

// Does not return, so the parsers can use it as a guard and read on behind it without a return of
// their own.
[[noreturn]] void unreadable(const std::string& why) { throw ModbusIOError("Ungültige Antwort: " + why); }

void expect_size(std::size_t size, std::size_t wanted) {
  if (size != wanted) unreadable("Länge " + std::to_string(size) + " statt " + std::to_string(wanted) + " Byte.");
}

// Answers to FC01–FC04: byte count, then the data. A well-formed answer that carries fewer
// (or more) points than asked for is passed on as it is: the callers take what they need and
// report a short answer themselves.
void parse_read(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t size, ModbusAnswer& answer) {
  if (size < 2) unreadable("Rahmen unvollständig.");
  std::size_t bytes = pdu[1];
  // The byte count must match the PDU exactly, which also bounds the loops below. Two registers
  // arrive as 03 04 00 0A 00 0B: count 4, size 6.
  expect_size(size, 2 + bytes);
  const std::uint8_t* data = pdu + 2;
  if (is_bit_read(request.function)) {
    // The lowest bit of a byte is the first point, so 0x05 gives 1, 0, 1 and five zeros. Padding
    // bits are kept: ten coils arrive in two bytes and give 16 entries, while the text reports
    // min(10, 16) = 10.
    for (std::size_t i = 0; i < bytes * 8; ++i) answer.bits.push_back((data[i / 8] >> (i % 8)) & 1);
    answer.text = fc_text(request.function) + ": " + std::to_string(std::min<std::size_t>(request.count, bytes * 8)) +
                  " Bit gelesen";
  } else {
    // The loop below takes two bytes at a time; with an odd count its last step would read past
    // the data.
    if (bytes % 2 != 0) unreadable("ungerade Bytezahl " + std::to_string(bytes) + ".");
    for (std::size_t i = 0; i < bytes; i += 2) answer.registers.push_back(static_cast<std::uint16_t>(get16(data + i)));
    answer.text = fc_text(request.function) + ": " + std::to_string(bytes / 2) + " Register gelesen";
  }
}

// Answers to FC22: address, AND mask, OR mask, echoed; the masks as `registers`.
void parse_mask_write(const std::uint8_t* pdu, std::size_t size, ModbusAnswer& answer) {
  expect_size(size, 7);
  answer.address = get16(pdu + 1);
  answer.registers = {static_cast<std::uint16_t>(get16(pdu + 3)), static_cast<std::uint16_t>(get16(pdu + 5))};
  answer.text = "FC22: Maskenschreiben ab Adresse " + std::to_string(*answer.address) + " bestätigt";
}

// Answers to FC05, FC06, FC15 and FC16: address and value or quantity, echoed.
void parse_write(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t size, ModbusAnswer& answer) {
  expect_size(size, 5);
  answer.address = get16(pdu + 1);
  int second = get16(pdu + 3);
  if (request.function == FC_WRITE_COIL) {
    // FF00 means on; any other value is stored as off.
    answer.bits.push_back(second == 0xFF00);
  } else if (request.function == FC_WRITE_REGISTER) {
    answer.registers.push_back(static_cast<std::uint16_t>(second));
  } else {
    // For FC15 and FC16 the second field is the number of points written, not a value.
    answer.count = second;
  }
  answer.text = fc_text(request.function) + ": Schreiben ab Adresse " + std::to_string(*answer.address) + " bestätigt";
}

// Answers to function 43 / MEI 14: MEI type, read code, conformity level, more follows,
// next object id, number of objects, then each object as id, length, bytes. The objects
// must fill the PDU exactly: a count or a length that disagrees is an unreadable answer.
void parse_identification(const std::uint8_t* pdu, std::size_t size, ModbusAnswer& answer) {
  // The fixed part is seven bytes up to and including the object count, so an answer with no
  // objects and size 7 is complete.
  if (size < 7) unreadable("Rahmen unvollständig.");
  if (pdu[1] != MEI_DEVICE_IDENTIFICATION) unreadable("MEI-Typ " + std::to_string(pdu[1]) + " statt 14.");
  if (pdu[4] != 0x00 && pdu[4] != 0xFF) unreadable("Folgekennung " + std::to_string(pdu[4]) + ".");
  DeviceIdentification id;
  id.read_code = pdu[2];
  id.conformity_level = pdu[3];
  id.more_follows = pdu[4] == 0xFF;
  id.next_object_id = pdu[5];
  std::size_t at = 7;
  for (int i = 0; i < pdu[6]; ++i) {
    // The first test makes sure the length byte can be read before the second one uses it. With
    // one object of 3 bytes, at is 7 and 7 + 2 + 3 = 12 must not exceed the size.
    if (at + 2 > size || at + 2 + pdu[at + 1] > size) unreadable("Objekt " + std::to_string(i + 1) + " unvollständig.");
    id.objects.push_back({pdu[at], std::string(reinterpret_cast<const char*>(pdu + at + 2), pdu[at + 1])});
    at += 2 + pdu[at + 1];
  }
  // The checks in the loop keep at from passing size, so this subtraction cannot wrap around.
  if (at != size) unreadable(std::to_string(size - at) + " Byte nach dem letzten Objekt.");
  answer.text = "FC43: " + std::to_string(id.objects.size()) + " Identifikationsobjekte gelesen";
  answer.identification = std::move(id);
}

// Answers whose data begin with a byte count: FC01–FC04, FC12, FC17, FC20, FC21, FC23.
bool has_byte_count(int function) {
  return function <= FC_READ_INPUT_REGISTERS || function == 12 || function == 17 || function == 20 || function == 21 ||
         function == FC_READ_WRITE_REGISTERS;
}

// Size of an RTU function 43 answer (unit, function, MEI ... objects, CRC), walking the
// object lengths; 0 while they are not all there.
std::size_t rtu_identification_size(const std::uint8_t* data, std::size_t size) {
  // The offsets are one higher than in parse_identification because the unit id comes first: the
  // object count is at index 7 and the first object at 8.
  if (size < 8) return 0;
  std::size_t at = 8;
  for (int i = 0; i < data[7]; ++i) {
    // Here the two bytes are the object's id and length; in the limit check and the return value
    // they are the CRC. Only the heads of the objects must have arrived, so the size can be known
    // before the last object's data: one object of 3 bytes gives 8 + 5 + 2 = 15.
    if (at + 2 > size) return 0;
    at += 2 + data[at + 1];
    if (at + 2 > MAX_RTU_FRAME_SIZE) unreadable("Identifikationsantwort länger als ein RTU-Rahmen.");
  }
  return at + 2;
}

// Size of the RTU answer to a raw request of a function the protocol gives a length for.
std::size_t rtu_raw_answer_size(const ModbusRequest& request, const std::uint8_t* data, std::size_t size) {
  int function = request.function;
  // The five bytes around the data are unit id, function, byte count and two of CRC. One register
  // makes a frame of 5 + 2 = 7.
  if (has_byte_count(function)) return size < 3 ? 0 : 5 + std::size_t{data[2]};
  switch (function) {
    case FC_WRITE_COIL:
    case FC_WRITE_REGISTER:
    case 11:  // communication event counter: status, count
    case FC_WRITE_COILS:
    case FC_WRITE_REGISTERS: return 8;
    case 7:  // exception status: one byte
      return 5;
    case 8:  // diagnostics echo sub-function and data
      // The echo is as long as the request PDU, plus unit id and CRC.
      return request.pdu.size() + 3;
    case FC_MASK_WRITE_REGISTER: return 10;
    case 24:  // FIFO queue: two-byte byte count
      // Unit id, function, the two-byte count and the CRC make six; the count covers the rest.
      return size < 4 ? 0 : 6 + static_cast<std::size_t>(get16(data + 2));
    case FC_ENCAPSULATED_INTERFACE:
      // A raw request without data has a PDU of one byte, so the size is tested before the MEI
      // type is read.
      if (request.pdu.size() > 1 && request.pdu[1] == MEI_DEVICE_IDENTIFICATION)
        return rtu_identification_size(data, size);
      return UNTIL_SILENCE;
    default: return UNTIL_SILENCE;
  }
}

}  // namespace

ModbusRequest read_request(int function, int address, int count) {
  check_range("Funktionscode", function, FC_READ_COILS, FC_READ_INPUT_REGISTERS);
  check_range("Adresse", address, 0, 0xFFFF);
  // The limit on the count depends on the function, which is why the function code is checked
  // first. Reading two registers from address 0 gives 03 00 00 00 02.
  check_range("Anzahl", count, 1, is_bit_read(function) ? MAX_READ_BITS : MAX_READ_REGISTERS);
  ModbusRequest r = make_request(function, address, count);
  put16(r.pdu, count);
  return r;
}

ModbusRequest write_coil_request(int address, bool value) {
  check_range("Adresse", address, 0, 0xFFFF);
  ModbusRequest r = make_request(FC_WRITE_COIL, address, 1);
  put16(r.pdu, value ? 0xFF00 : 0x0000);
  return r;
}

ModbusRequest write_register_request(int address, std::uint16_t value) {
  check_range("Adresse", address, 0, 0xFFFF);
  ModbusRequest r = make_request(FC_WRITE_REGISTER, address, 1);
  put16(r.pdu, value);
  return r;
}

ModbusRequest write_registers_request(int address, const std::vector<std::uint16_t>& values) {
  check_range("Adresse", address, 0, 0xFFFF);
  int count = static_cast<int>(values.size());
  // An empty list is refused here as count 0.
  check_range("Anzahl", count, 1, MAX_WRITE_REGISTERS);
  ModbusRequest r = make_request(FC_WRITE_REGISTERS, address, count);
  put16(r.pdu, count);
  // The byte count has a single byte, so this field holds only as long as the limit is no higher
  // than 127 registers.
  r.pdu.push_back(static_cast<std::uint8_t>(2 * count));
  for (std::uint16_t v : values) put16(r.pdu, v);
  return r;
}

ModbusRequest write_coils_request(int address, const std::vector<bool>& values) {
  check_range("Adresse", address, 0, 0xFFFF);
  int count = static_cast<int>(values.size());
  check_range("Anzahl", count, 1, MAX_WRITE_COILS);
  ModbusRequest r = make_request(FC_WRITE_COILS, address, count);
  put16(r.pdu, count);
  // Rounds up to whole bytes: 10 coils need (10 + 7) / 8 = 2.
  r.pdu.push_back(static_cast<std::uint8_t>((count + 7) / 8));
  for (int i = 0; i < count; i += 8) {
    std::uint8_t byte = 0;
    // The first coil goes into the lowest bit, the order parse_read unpacks. Unused bits of the
    // last byte stay 0: ten coils with the first and tenth set give 01 02.
    for (int bit = 0; bit < 8 && i + bit < count; ++bit)
      if (values[i + bit]) byte = static_cast<std::uint8_t>(byte | (1 << bit));
    r.pdu.push_back(byte);
  }
  return r;
}

ModbusRequest mask_write_request(int address, std::uint16_t and_mask, std::uint16_t or_mask) {
  check_range("Adresse", address, 0, 0xFFFF);
  ModbusRequest r = make_request(FC_MASK_WRITE_REGISTER, address, 1);
  put16(r.pdu, and_mask);
  put16(r.pdu, or_mask);
  return r;
}

ModbusRequest read_write_request(int read_address, int read_count, int write_address,
                                 const std::vector<std::uint16_t>& values) {
  check_range("Adresse", read_address, 0, 0xFFFF);
  check_range("Anzahl", read_count, 1, MAX_READ_REGISTERS);
  check_range("Adresse", write_address, 0, 0xFFFF);
  int count = static_cast<int>(values.size());
  check_range("Anzahl", count, 1, MAX_READ_WRITE_REGISTERS);
  // The stored count is the read count, because the answer carries only the registers read and
  // goes through parse_read.
  ModbusRequest r = make_request(FC_READ_WRITE_REGISTERS, read_address, read_count);
  put16(r.pdu, read_count);
  put16(r.pdu, write_address);
  put16(r.pdu, count);
  r.pdu.push_back(static_cast<std::uint8_t>(2 * count));
  for (std::uint16_t v : values) put16(r.pdu, v);
  return r;
}

ModbusRequest raw_request(int function, const Bytes& data) {
  // Codes stop at 127 because bit 7 marks an exception in the answer.
  check_range("Funktionscode", function, 1, 127);
  check_range("Datenlänge", static_cast<int>(data.size()), 0, static_cast<int>(MAX_RAW_DATA_SIZE));
  // The last field sets raw: parse_answer then leaves the data undecoded in answer.pdu, even for
  // functions it could decode.
  ModbusRequest r{function, 0, 0, {static_cast<std::uint8_t>(function)}, true};
  r.pdu.insert(r.pdu.end(), data.begin(), data.end());
  return r;
}

ModbusRequest device_identification_request(int read_code, int object_id) {
  check_range("Lesecode", read_code, 1, 4);
  check_range("Objekt", object_id, 0, 0xFF);
  // The address and count fields hold the object id and the read code here.
  ModbusRequest r{FC_ENCAPSULATED_INTERFACE, object_id, read_code, {}};
  r.pdu = {static_cast<std::uint8_t>(FC_ENCAPSULATED_INTERFACE), static_cast<std::uint8_t>(MEI_DEVICE_IDENTIFICATION),
           static_cast<std::uint8_t>(read_code), static_cast<std::uint8_t>(object_id)};
  return r;
}

// Works on the reflected polynomial, lowest bit first, starting from 0xFFFF. The ASCII digits
// "123456789" give 0x4B37.
std::uint16_t crc16_modbus(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

Bytes mbap_frame(std::uint16_t transaction_id, int unit_id, const Bytes& pdu) {
  Bytes out;
  out.reserve(MBAP_HEADER_SIZE + pdu.size());
  put16(out, transaction_id);
  put16(out, 0);
  // The length field counts the unit id and the PDU, not the six bytes up to its own end. A PDU of
  // 5 bytes gives length 6 and a frame of 12.
  put16(out, static_cast<int>(pdu.size() + 1));
  out.push_back(static_cast<std::uint8_t>(unit_id));
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

Bytes rtu_frame(int unit_id, const Bytes& pdu) {
  Bytes out;
  out.reserve(pdu.size() + 3);
  out.push_back(static_cast<std::uint8_t>(unit_id));
  out.insert(out.end(), pdu.begin(), pdu.end());
  std::uint16_t crc = crc16_modbus(out.data(), out.size());
  // The CRC goes out low byte first, unlike the fields written by put16, and parse_rtu_answer
  // expects it in this order.
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

// Two's complement of the byte sum, so that the bytes and their LRC add up to 0 modulo 256: 01 03
// 00 00 00 02 sums to 6 and gives FA.
std::uint8_t lrc_modbus(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<std::uint8_t>(-sum & 0xFF);
}

Bytes ascii_frame(int unit_id, const Bytes& pdu) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  Bytes body;
  body.reserve(pdu.size() + 2);
  body.push_back(static_cast<std::uint8_t>(unit_id));
  body.insert(body.end(), pdu.begin(), pdu.end());
  // The LRC covers the binary bytes, not their hex characters, so it must be added before the
  // conversion.
  body.push_back(lrc_modbus(body.data(), body.size()));
  Bytes out;
  out.reserve(2 * body.size() + 3);
  out.push_back(':');
  for (std::uint8_t byte : body) {
    out.push_back(static_cast<std::uint8_t>(DIGITS[byte >> 4]));
    out.push_back(static_cast<std::uint8_t>(DIGITS[byte & 0x0F]));
  }
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

// An odd length or a character that is not a hex digit gives nullopt; empty text gives an empty
// result. Lower case is accepted, although ascii_frame writes upper case.
std::optional<Bytes> hex_pairs(const std::uint8_t* text, std::size_t size) {
  auto digit = [](std::uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (size % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(size / 2);
  for (std::size_t i = 0; i < size; i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

// Needs seven readable bytes, as there is no size to check against.
MbapHeader parse_mbap_header(const std::uint8_t* data) {
  MbapHeader h;
  h.transaction_id = static_cast<std::uint16_t>(get16(data));
  if (get16(data + 2) != 0) unreadable("Protokollkennung " + std::to_string(get16(data + 2)) + " statt 0.");
  h.length = static_cast<std::uint16_t>(get16(data + 4));
  // The length includes the unit id, so 2 is the least: unit id and function code. An answer with
  // one register has length 5, and the frame is 6 + 5 = 11 bytes.
  if (h.length < 2 || h.length > MAX_PDU_SIZE + 1) unreadable("Längenfeld " + std::to_string(h.length) + ".");
  h.unit_id = data[6];
  return h;
}

// Works on the bytes received so far: 0 means that more are needed to tell the size. The CRC is
// not checked here but in parse_rtu_answer.
std::size_t rtu_answer_size(const ModbusRequest& request, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int function = data[1];
  // An exception repeats the function with bit 7 set, 0x83 for FC03. It must be recognised before
  // the comparison below, which would reject it. Unit id, function, code and CRC make five bytes.
  if (function == (request.function | 0x80)) return 5;
  if (function != request.function)
    unreadable("Funktionscode " + std::to_string(function) + " statt " + std::to_string(request.function) + ".");
  if (request.raw) return rtu_raw_answer_size(request, data, size);
  if (request.function <= FC_READ_INPUT_REGISTERS || request.function == FC_READ_WRITE_REGISTERS)
    return size < 3 ? 0 : 5 + std::size_t{data[2]};
  if (request.function == FC_ENCAPSULATED_INTERFACE) return rtu_identification_size(data, size);
  if (request.function == FC_MASK_WRITE_REGISTER) return 10;
  return 8;
}

// Takes the bare PDU, without unit id or checksum, so the RTU and ASCII parsers share it once they
// have stripped their framing.
ModbusAnswer parse_answer(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t size, int unit_id) {
  if (size < 1) unreadable("Rahmen ohne Funktionscode.");
  ModbusAnswer answer;
  answer.unit_id = unit_id;
  answer.function = request.function;
  answer.pdu.assign(pdu, pdu + size);
  int function = pdu[0];
  if (function == (request.function | 0x80)) {
    expect_size(size, 2);
    // An exception is a valid answer from the device: it is returned with is_error set, not
    // thrown.
    answer.is_error = true;
    answer.exception_code = pdu[1];
    answer.text = fc_text(request.function) + ": Ausnahmeantwort Code " + std::to_string(pdu[1]);
    return answer;
  }
  if (function != request.function)
    unreadable("Funktionscode " + std::to_string(function) + " statt " + std::to_string(request.function) + ".");
  if (request.raw)
    answer.text = fc_text(request.function) + ": Antwort mit " + std::to_string(size) + " Byte";
  else if (request.function <= FC_READ_INPUT_REGISTERS || request.function == FC_READ_WRITE_REGISTERS)
    parse_read(request, pdu, size, answer);
  else if (request.function == FC_MASK_WRITE_REGISTER)
    parse_mask_write(pdu, size, answer);
  else if (request.function == FC_ENCAPSULATED_INTERFACE)
    parse_identification(pdu, size, answer);
  else
    parse_write(request, pdu, size, answer);
  return answer;
}

ModbusAnswer parse_rtu_answer(const ModbusRequest& request, const std::uint8_t* frame, std::size_t size) {
  // Unit id, function and CRC are the least; the test also keeps size - 2 and size - 3 from
  // wrapping around.
  if (size < 4) unreadable("Rahmen unvollständig.");
  std::uint16_t crc = crc16_modbus(frame, size - 2);
  if (frame[size - 2] != (crc & 0xFF) || frame[size - 1] != (crc >> 8)) unreadable("CRC-Fehler.");
  return parse_answer(request, frame + 1, size - 3, frame[0]);
}

ModbusAnswer parse_ascii_answer(const ModbusRequest& request, const std::uint8_t* frame, std::size_t size) {
  // The size is tested first because the indexes count back from the end.
  if (size < 3 || frame[0] != ':' || frame[size - 2] != '\r' || frame[size - 1] != '\n')
    unreadable("ASCII-Rahmen ohne «:» am Anfang oder CR LF am Ende.");
  std::optional<Bytes> bytes = hex_pairs(frame + 1, size - 3);
  if (!bytes) unreadable("ASCII-Rahmen mit Zeichen, die keine Hex-Paare sind.");
  if (bytes->size() < 3) unreadable("Rahmen unvollständig.");
  std::uint8_t lrc = lrc_modbus(bytes->data(), bytes->size() - 1);
  if (bytes->back() != lrc) unreadable("LRC-Fehler.");
  // Leaves out the unit id in front and the LRC at the end. For one register, 15 characters hold 6
  // bytes, of which 4 are the PDU.
  return parse_answer(request, bytes->data() + 1, bytes->size() - 2, (*bytes)[0]);
}

}  // namespace brisel::modbus
