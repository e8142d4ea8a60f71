// Modbus frames: requests, CRC, MBAP and the parsing of answers.
#include "modbus/modbus_framing.h"

#include <gtest/gtest.h>

namespace brisel::modbus {
namespace {

// Checks the framing functions byte for byte against literal data: requests are built and compared
// with their bytes on the wire, and answers given as bytes are sized and parsed without a device
// or a line. Two small helpers turn integer lists and strings into Bytes, each list value being
// narrowed to one byte. RTU answers are made with rtu_frame, whose CRC the request table pins to
// literals, while ASCII answers are written out as text with their LRC. The tests share no state,
// so their order does not matter.
Bytes hex(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }

// Each request is checked in both framings from one table: the RTU bytes are literals, and the TCP
// frame must carry the same PDU behind its header, without a CRC.
TEST(ModbusFramingTest, RequestsAsOnTheWire) {
  struct Case {
    const char* name;
    ModbusRequest request;
    Bytes rtu;  // unit 0x11
  };
  const Case cases[] = {
      {"FC01", read_request(1, 0x13, 37), hex({0x11, 0x01, 0x00, 0x13, 0x00, 0x25, 0x0E, 0x84})},
      {"FC02", read_request(2, 0xC4, 22), hex({0x11, 0x02, 0x00, 0xC4, 0x00, 0x16, 0xBA, 0xA9})},
      {"FC03", read_request(3, 0x6B, 3), hex({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87})},
      {"FC04", read_request(4, 0x08, 1), hex({0x11, 0x04, 0x00, 0x08, 0x00, 0x01, 0xB2, 0x98})},
      {"FC05", write_coil_request(0xAC, true), hex({0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00, 0x4E, 0x8B})},
      {"FC06", write_register_request(1, 3), hex({0x11, 0x06, 0x00, 0x01, 0x00, 0x03, 0x9A, 0x9B})},
      {"FC16", write_registers_request(1, {0x000A, 0x0102}),
       hex({0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02, 0xC6, 0xF0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtu_frame(0x11, c.request.pdu), c.rtu) << c.name;
    Bytes tcp = mbap_frame(0x0102, 0x11, c.request.pdu);
    Bytes head(tcp.begin(), tcp.begin() + 7);
    // The length field counts the unit id as well as the PDU: the FC03 request has 5 PDU bytes and
    // so length 6, FC16 with two registers has 10 and so length 11. The high length byte can be a
    // literal 0 because these PDUs are short.
    EXPECT_EQ(head, hex({0x01, 0x02, 0x00, 0x00, 0x00, static_cast<int>(c.request.pdu.size() + 1), 0x11})) << c.name;
    EXPECT_EQ(Bytes(tcp.begin() + 7, tcp.end()), c.request.pdu) << c.name;
  }
  // Switching a coil off sends the value 00 00; the table above has only the "on" value FF 00.
  EXPECT_EQ(write_coil_request(3, false).pdu, hex({0x05, 0x00, 0x03, 0x00, 0x00}));
}

// Pairs each limit with the first value beyond it. Function 5 is refused because it writes, and
// the limit on the count depends on the function: 126 is too many registers, while coils may go up
// to 2000.
TEST(ModbusFramingTest, RequestsOutOfRangeAreRefused) {
  EXPECT_THROW(read_request(5, 0, 1), ModbusError);
  EXPECT_THROW(read_request(3, -1, 1), ModbusError);
  EXPECT_THROW(read_request(3, 65536, 1), ModbusError);
  EXPECT_THROW(read_request(3, 0, 0), ModbusError);
  EXPECT_THROW(read_request(3, 0, 126), ModbusError);
  EXPECT_THROW(read_request(1, 0, 2001), ModbusError);
  // Both maxima are themselves in range, and address and count are judged separately, so the two
  // together pass.
  EXPECT_NO_THROW(read_request(1, 65535, 2000));
  EXPECT_THROW(write_registers_request(0, std::vector<std::uint16_t>(124)), ModbusError);
  // An empty list would be a write of zero registers, which is below the minimum of one.
  EXPECT_THROW(write_registers_request(0, {}), ModbusError);
}

TEST(ModbusFramingTest, Crc16Modbus) {
  Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x4B37 is the well-known check value of CRC-16/MODBUS for the digits "123456789"; another
  // polynomial, start value or bit order would give a different result.
  EXPECT_EQ(crc16_modbus(check.data(), check.size()), 0x4B37);
  // With size 0 the pointer is not read and the initial value comes back unchanged.
  EXPECT_EQ(crc16_modbus(nullptr, 0), 0xFFFF);
}

TEST(ModbusFramingTest, ParsesAnswers) {
  ModbusRequest coils = read_request(1, 0, 3);
  // Bits are unpacked from the lowest upwards: 0b00000101 gives true, false, true and then five
  // times false. The temporary from hex() lives until the end of the statement, so its pointer
  // stays valid during the call.
  ModbusAnswer a = parse_answer(coils, hex({0x01, 0x01, 0b00000101}).data(), 3, 7);
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.unit_id, 7);
  ASSERT_EQ(a.bits.size(), 8u);  // whole bytes; callers take the first three
  EXPECT_EQ(std::vector<bool>(a.bits.begin(), a.bits.begin() + 3), (std::vector<bool>{true, false, true}));

  ModbusRequest holding = read_request(3, 10, 2);
  // Registers arrive high byte first: 12 34 becomes 0x1234. The byte count 4 stands for two
  // registers.
  a = parse_answer(holding, hex({0x03, 0x04, 0x12, 0x34, 0xFF, 0xFE}).data(), 6, 1);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{0x1234, 0xFFFE}));

  // An exception answer carries the request's function code with the top bit set, 0x03 | 0x80 =
  // 0x83, followed by the exception code. It is returned as an answer with is_error set and does
  // not throw.
  a = parse_answer(holding, hex({0x83, 0x02}).data(), 2, 3);
  EXPECT_TRUE(a.is_error);
  EXPECT_EQ(a.exception_code, 2);
  EXPECT_EQ(a.unit_id, 3);

  a = parse_answer(write_register_request(5, 0xABCD), hex({0x06, 0x00, 0x05, 0xAB, 0xCD}).data(), 5, 1);
  EXPECT_EQ(a.address, 5);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{0xABCD}));
  a = parse_answer(write_coil_request(9, true), hex({0x05, 0x00, 0x09, 0xFF, 0x00}).data(), 5, 1);
  EXPECT_EQ(a.bits, (std::vector<bool>{true}));
  // The confirmation of FC16 holds the start address and the number of registers but not their
  // values, so count is what can be checked here.
  a = parse_answer(write_registers_request(2, {1, 2, 3}), hex({0x10, 0x00, 0x02, 0x00, 0x03}).data(), 5, 1);
  EXPECT_EQ(a.count, 3);
}

// Each PDU breaks one rule of an answer to FC03, so that a dropped check shows up under the name
// of its case. In the odd case the byte count 3 agrees with the three data bytes, which leaves the
// oddness as the reason to refuse it. Trailing bytes count as an error too: 4 are announced and 5
// follow.
TEST(ModbusFramingTest, UnreadableAnswersAreIOErrors) {
  ModbusRequest holding = read_request(3, 0, 2);
  struct Case {
    const char* name;
    Bytes pdu;
  };
  const Case cases[] = {
      {"empty", {}},
      {"wrong function", hex({0x04, 0x04, 0, 1, 0, 2})},
      {"other exception function", hex({0x84, 0x02})},
      {"byte count beyond the data", hex({0x03, 0x06, 0, 1, 0, 2})},
      {"odd register byte count", hex({0x03, 0x03, 0, 1, 0})},
      {"truncated data", hex({0x03, 0x04, 0, 1, 0})},
      {"trailing bytes", hex({0x03, 0x04, 0, 1, 0, 2, 9})},
      {"exception without code", hex({0x83})},
  };
  for (const Case& c : cases)
    EXPECT_THROW(parse_answer(holding, c.pdu.data(), c.pdu.size(), 1), ModbusIOError) << c.name;
}

// The requested count is no criterion for validity: one register for three asked, or two for one,
// is returned as received. A caller that needs the full number has to compare the sizes itself.
TEST(ModbusFramingTest, AnswersWithOtherCountsArePassedOnAsTheyCame) {
  ModbusAnswer fewer = parse_answer(read_request(3, 0, 3), hex({0x03, 0x02, 0, 7}).data(), 4, 1);
  EXPECT_EQ(fewer.registers, (std::vector<std::uint16_t>{7}));
  ModbusAnswer more = parse_answer(read_request(4, 0, 1), hex({0x04, 0x04, 0, 1, 0, 2}).data(), 6, 1);
  EXPECT_EQ(more.registers, (std::vector<std::uint16_t>{1, 2}));
  ModbusAnswer bits = parse_answer(read_request(1, 0, 12), hex({0x01, 0x01, 0x05}).data(), 3, 1);
  EXPECT_EQ(bits.bits.size(), 8u);
  Bytes short_rtu = rtu_frame(1, hex({0x03, 0x02, 0, 7}));
  // The size comes from the byte count in the answer: 3 leading bytes + 2 data bytes + 2 CRC bytes
  // = 7. Judged by the three registers asked for it would be 11, and a reader would wait for bytes
  // that never come.
  EXPECT_EQ(rtu_answer_size(read_request(3, 0, 3), short_rtu.data(), 3), short_rtu.size());
}

TEST(ModbusFramingTest, RtuAnswers) {
  ModbusRequest holding = read_request(3, 0, 1);
  Bytes good = rtu_frame(9, hex({0x03, 0x02, 0x00, 0x2A}));
  // The byte count of a read answer is its third byte, so one or two bytes cannot tell the size
  // yet and 0 means "read on".
  EXPECT_EQ(rtu_answer_size(holding, good.data(), 1), 0u);
  EXPECT_EQ(rtu_answer_size(holding, good.data(), 2), 0u);
  EXPECT_EQ(rtu_answer_size(holding, good.data(), 3), good.size());
  ModbusAnswer a = parse_rtu_answer(holding, good.data(), good.size());
  EXPECT_EQ(a.unit_id, 9);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{42}));

  Bytes exception = rtu_frame(1, hex({0x83, 0x03}));
  // For an exception two bytes are enough, because its length is fixed: unit, function, code and
  // two CRC bytes.
  EXPECT_EQ(rtu_answer_size(holding, exception.data(), 2), 5u);
  EXPECT_EQ(parse_rtu_answer(holding, exception.data(), exception.size()).exception_code, 3);
  Bytes write = rtu_frame(1, hex({0x06, 0, 1, 0, 2}));
  // A write confirmation has a fixed length as well: unit, 5 PDU bytes and the CRC make 8.
  EXPECT_EQ(rtu_answer_size(write_register_request(1, 2), write.data(), 2), 8u);

  Bytes bad_crc = good;
  // One flipped bit in the last byte, the high byte of the CRC, leaves the data intact, so the
  // error can come only from the CRC check.
  bad_crc.back() ^= 0x01;
  EXPECT_THROW(parse_rtu_answer(holding, bad_crc.data(), bad_crc.size()), ModbusIOError);
  EXPECT_THROW(parse_rtu_answer(holding, good.data(), 3), ModbusIOError);
  Bytes wrong = rtu_frame(1, hex({0x04, 0x02, 0, 1}));
  // A foreign function code is refused as soon as it is visible in the second byte, before a size
  // is derived from it.
  EXPECT_THROW(rtu_answer_size(holding, wrong.data(), 2), ModbusIOError);
}

TEST(ModbusFramingTest, MbapHeader) {
  // The two-byte fields are big-endian: 12 34 is transaction 0x1234. Length 6 covers the unit id
  // and a PDU of 5 bytes.
  MbapHeader h = parse_mbap_header(hex({0x12, 0x34, 0, 0, 0, 6, 0xF7}).data());
  EXPECT_EQ(h.transaction_id, 0x1234);
  EXPECT_EQ(h.length, 6);
  EXPECT_EQ(h.unit_id, 0xF7);
  // The three refused headers have protocol id 1, length 1 (a unit id without a PDU) and length
  // 0x0100 = 256, which is above 254.
  EXPECT_THROW(parse_mbap_header(hex({0, 1, 0, 1, 0, 6, 1}).data()), ModbusIOError);
  EXPECT_THROW(parse_mbap_header(hex({0, 1, 0, 0, 0, 1, 1}).data()), ModbusIOError);
  EXPECT_THROW(parse_mbap_header(hex({0, 1, 0, 0, 1, 0, 1}).data()), ModbusIOError);
}

}  // namespace
}  // namespace brisel::modbus

namespace brisel::modbus {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The LRC makes the byte sum zero modulo 256. For 01 03 00 00 00 01 the sum is 05 and the LRC FB;
// for F7 06 FF FF AB CD the sum is 0x473, of which the low byte 73 counts, giving 8D.
TEST(AsciiFramingTest, FramesWithTheirLrc) {
  struct Case {
    int unit_id;
    ModbusRequest request;
    const char* frame;
  };
  const Case cases[] = {
      {1, read_request(3, 0, 1), ":010300000001FB\r\n"},
      {0x11, read_request(3, 0x6B, 3), ":1103006B00037E\r\n"},
      {0xF7, write_register_request(0xFFFF, 0xABCD), ":F706FFFFABCD8D\r\n"},  // the sum wraps
      {0, write_coil_request(0, false), ":000500000000FB\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_frame(c.unit_id, c.request.pdu), text(c.frame)) << c.frame;
  Bytes body = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(lrc_modbus(body.data(), body.size()), 0xFB);
  EXPECT_EQ(lrc_modbus(body.data(), 0), 0x00);
}

// An empty text is valid and gives an empty Bytes, which differs from nullopt, the result for
// unreadable text.
TEST(AsciiFramingTest, HexPairs) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},         {"00FF7f", Bytes{0x00, 0xFF, 0x7F}}, {"aBcD", Bytes{0xAB, 0xCD}},
      {"ABC", std::nullopt},  // odd
      {"0G", std::nullopt},   // no hex digit
      {"0:", std::nullopt},   // the character after '9'
      {"@A", std::nullopt},   // the character before 'A'
      {"0 ", std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes t = text(c.text);
    EXPECT_EQ(hex_pairs(t.data(), t.size()), c.bytes) << c.text;
  }
}

// Shows the order of the checks as well: a frame with function 4 and a wrong LRC is reported as an
// LRC error, and the function code is named only once the LRC is right. In ":01FF" the LRC does
// match the unit id, but there is no PDU between them.
TEST(AsciiFramingTest, AnswersAndWhatIsWrongWithThem) {
  ModbusRequest read = read_request(3, 0, 1);
  struct Case {
    const char* frame;
    const char* error;  // empty: the answer reads
  };
  const Case cases[] = {
      {":0103020AFFF1\r\n", ""},
      {":0103020afff1\r\n", ""},  // lower-case digits are read too
      {":0103020AFFF2\r\n", "Ungültige Antwort: LRC-Fehler."},
      {":0103020AFFF\r\n", "Ungültige Antwort: ASCII-Rahmen mit Zeichen, die keine Hex-Paare sind."},
      {":0103020AGGF1\r\n", "Ungültige Antwort: ASCII-Rahmen mit Zeichen, die keine Hex-Paare sind."},
      {":0103020AFFF1\n", "Ungültige Antwort: ASCII-Rahmen ohne «:» am Anfang oder CR LF am Ende."},
      {"0103020AFFF1\r\n", "Ungültige Antwort: ASCII-Rahmen ohne «:» am Anfang oder CR LF am Ende."},
      {":01FF\r\n", "Ungültige Antwort: Rahmen unvollständig."},
      {":010302000AF0\r\n", ""},
      {":010402000AF0\r\n", "Ungültige Antwort: LRC-Fehler."},
      {":010402000AEF\r\n", "Ungültige Antwort: Funktionscode 4 statt 3."},
  };
  for (const Case& c : cases) {
    Bytes frame = text(c.frame);
    if (!*c.error) {
      ModbusAnswer answer = parse_ascii_answer(read, frame.data(), frame.size());
      EXPECT_EQ(answer.unit_id, 1) << c.frame;
      EXPECT_EQ(answer.registers.size(), 1u) << c.frame;
      continue;
    }
    try {
      parse_ascii_answer(read, frame.data(), frame.size());
      // Without this line a bad frame that was parsed without an exception would pass unnoticed.
      ADD_FAILURE() << c.frame << " was read";
    } catch (const ModbusIOError& e) {
      // The texts are compared in full, so changing the wording of a message means changing this
      // table too.
      EXPECT_STREQ(e.what(), c.error) << c.frame;
    }
  }
  Bytes exception = text(":0183027A\r\n");
  ModbusAnswer answer = parse_ascii_answer(read, exception.data(), exception.size());
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.exception_code, 2);
  Bytes value = text(":0103020AFFF1\r\n");
  // The table checks only how many registers were read; this pins the value, with 0A as the high
  // byte.
  EXPECT_EQ(parse_ascii_answer(read, value.data(), value.size()).registers, std::vector<std::uint16_t>{0x0AFF});
}

}  // namespace
}  // namespace brisel::modbus
