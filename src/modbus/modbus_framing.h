// Modbus frames: request PDUs for FC01–FC06, FC15, FC16, FC22, FC23 and raw requests, the MBAP header of Modbus TCP,
// RTU frames with their CRC, ASCII frames with their LRC, and the parsing of answers. Pure functions without I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "modbus/modbus_client.h"

namespace brisel::modbus {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int FC_READ_COILS = 1;
inline constexpr int FC_READ_DISCRETE_INPUTS = 2;
inline constexpr int FC_READ_HOLDING_REGISTERS = 3;
inline constexpr int FC_READ_INPUT_REGISTERS = 4;
inline constexpr int FC_WRITE_COIL = 5;
inline constexpr int FC_WRITE_REGISTER = 6;
inline constexpr int FC_WRITE_COILS = 15;
inline constexpr int FC_WRITE_REGISTERS = 16;
inline constexpr int FC_MASK_WRITE_REGISTER = 22;
inline constexpr int FC_READ_WRITE_REGISTERS = 23;
inline constexpr int FC_ENCAPSULATED_INTERFACE = 43;
inline constexpr int MEI_DEVICE_IDENTIFICATION = 14;

inline constexpr int MAX_READ_BITS = 2000;
inline constexpr int MAX_READ_REGISTERS = 125;
inline constexpr int MAX_WRITE_REGISTERS = 123;
inline constexpr int MAX_WRITE_COILS = 1968;
inline constexpr int MAX_READ_WRITE_REGISTERS = 121;   // the write part of FC23
inline constexpr std::size_t MAX_RAW_DATA_SIZE = 252;  // a PDU's bytes after the function code

inline constexpr std::size_t MBAP_HEADER_SIZE = 7;
inline constexpr std::size_t MAX_PDU_SIZE = 253;
inline constexpr std::size_t MAX_RTU_FRAME_SIZE = 256;
// ":", unit, PDU and LRC as two hex digits each, CR LF.
inline constexpr std::size_t MAX_ASCII_FRAME_SIZE = 1 + 2 * (1 + MAX_PDU_SIZE + 1) + 2;

// A request PDU and what parsing its answer needs: the function, the start address and the
// number of bits or registers read or written (FC23: the read part). The answer to a `raw`
// request is kept as bytes, checked only for its function code.
struct ModbusRequest {
  int function = 0;
  int address = 0;
  int count = 0;
  Bytes pdu;
  bool raw = false;
};

// Requests. `function` of read_request is 1 to 4. Arguments out of range (address outside
// 0–65535, count outside 1–2000 bits or 1–125 registers, 1–123 registers to write) throw
// ModbusError before anything is built.
ModbusRequest read_request(int function, int address, int count);
ModbusRequest write_coil_request(int address, bool value);
ModbusRequest write_register_request(int address, std::uint16_t value);
ModbusRequest write_registers_request(int address, const std::vector<std::uint16_t>& values);
// FC15 with 1–1968 coils, FC22 with its AND and OR masks, FC23 reading 1–125 registers from
// `read_address` after writing 1–121 from `write_address`; ModbusError out of range.
ModbusRequest write_coils_request(int address, const std::vector<bool>& values);
ModbusRequest mask_write_request(int address, std::uint16_t and_mask, std::uint16_t or_mask);
ModbusRequest read_write_request(int read_address, int read_count, int write_address,
                                 const std::vector<std::uint16_t>& values);
// Any function 1–127 with up to 252 data bytes as they are; ModbusError otherwise.
ModbusRequest raw_request(int function, const Bytes& data);
// Read Device Identification: `read_code` 1 to 4, `object_id` 0 to 255 (ModbusError
// otherwise). The request keeps the read code in `count` and the object id in `address`.
ModbusRequest device_identification_request(int read_code, int object_id);

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF).
std::uint16_t crc16_modbus(const std::uint8_t* data, std::size_t size);

// Modbus TCP frame: transaction id, protocol 0, length (unit + PDU), unit id, PDU.
Bytes mbap_frame(std::uint16_t transaction_id, int unit_id, const Bytes& pdu);
// RTU frame: unit id, PDU, CRC low byte first.
Bytes rtu_frame(int unit_id, const Bytes& pdu);

// LRC of Modbus ASCII: the two's complement of the byte sum, over unit id and PDU.
std::uint8_t lrc_modbus(const std::uint8_t* data, std::size_t size);
// ASCII frame: ":", unit id, PDU and LRC as upper-case hex pairs, CR LF.
Bytes ascii_frame(int unit_id, const Bytes& pdu);
// The bytes of the hex pairs `text` (upper or lower case) of `size` characters; none for an
// odd count or a character that is no hex digit.
std::optional<Bytes> hex_pairs(const std::uint8_t* text, std::size_t size);

struct MbapHeader {
  std::uint16_t transaction_id = 0;
  std::uint16_t length = 0;  // unit id + PDU
  int unit_id = 0;
};
// Reads the 7 header bytes at `data`. Throws ModbusIOError for a protocol id other than 0
// or a length that cannot hold a PDU (below 2, above 254).
MbapHeader parse_mbap_header(const std::uint8_t* data);

// What rtu_answer_size says of an answer whose length its function does not tell: the frame
// ends at the line's silence or at the timeout.
inline constexpr std::size_t UNTIL_SILENCE = std::numeric_limits<std::size_t>::max();

// Size of the RTU answer to `request` whose first `size` bytes are at `data`, judged from
// its function code and byte count; 0 while too few bytes are there to tell, UNTIL_SILENCE
// for a raw request of a function of unknown answer length. Throws ModbusIOError when the
// function code belongs to no answer of `request`.
std::size_t rtu_answer_size(const ModbusRequest& request, const std::uint8_t* data, std::size_t size);

// The answer to `request` in the PDU `pdu` of `size` bytes, sent by `unit_id`: an exception
// answer, or the registers or bits read (as many as the answer carries, which a device may
// make fewer than asked), or the write confirmation. Throws ModbusIOError for a wrong
// function code, a byte count that disagrees with the length, or an odd register byte count;
// FC22 an answer other than 7 bytes; a raw request only for another function code;
// for function 43 another MEI type, a "more follows" other than 0 or FF, or objects that do
// not fill the PDU exactly.
ModbusAnswer parse_answer(const ModbusRequest& request, const std::uint8_t* pdu, std::size_t size, int unit_id);

// A whole RTU answer frame: checks the CRC (ModbusIOError when wrong or too short) and
// parses the PDU with the frame's unit id.
ModbusAnswer parse_rtu_answer(const ModbusRequest& request, const std::uint8_t* frame, std::size_t size);

// A whole ASCII answer frame from ":" to LF: checks the frame's marks, the hex pairs and the
// LRC (ModbusIOError when any is wrong) and parses the PDU with the frame's unit id.
ModbusAnswer parse_ascii_answer(const ModbusRequest& request, const std::uint8_t* frame, std::size_t size);

}  // namespace brisel::modbus
