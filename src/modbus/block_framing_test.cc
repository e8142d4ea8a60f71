// Modbus frames of the block writes (FC15, FC22, FC23) and of raw requests: requests as on
// the wire, their limits, the parsing and the RTU length of their answers.
#include <gtest/gtest.h>

#include "modbus/modbus_framing.h"

namespace brisel::modbus {
namespace {

// Builds requests, feeds in hand-written answer bytes and compares the results with literal
// values, so that the wire format is pinned down byte by byte. Three of the tests run tables whose
// case name appears in the failure message; the parsing test goes step by step and reuses one
// answer variable. The tests share no state besides this helper, which narrows each int to a byte,
// so a value above 255 would lose its high bits without an error.
Bytes hex(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }

TEST(BlockFramingTest, RequestsAsOnTheWire) {
  struct Case {
    const char* name;
    ModbusRequest request;
    Bytes pdu;
  };
  // Words go high byte first, but coils fill each byte from its lowest bit. In the first case the
  // first eight coils set bits 0, 2, 3, 6 and 7, which gives 0xCD; the remaining two give 0x01,
  // with the unused upper bits zero. Address 19 is 0x0013 and the count 10 is 0x000A.
  const Case cases[] = {
      {"FC15", write_coils_request(19, {true, false, true, true, false, false, true, true, true, false}),
       hex({0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01})},
      {"FC15 one coil", write_coils_request(0, {true}), hex({0x0F, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01})},
      {"FC22", mask_write_request(4, 0x00F2, 0x0025), hex({0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25})},
      {"FC23", read_write_request(3, 6, 14, {0x00FF, 0x00FF, 0x00FF}),
       hex({0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF})},
      {"raw vendor function", raw_request(0x41, hex({0x01, 0x02})), hex({0x41, 0x01, 0x02})},
      {"raw without data", raw_request(11, {}), hex({0x0B})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.request.pdu, c.pdu) << c.name;
  // The largest block: 1968 coils pack into 246 bytes, after six bytes for function code, address,
  // count and byte count.
  EXPECT_EQ(write_coils_request(0, std::vector<bool>(MAX_WRITE_COILS, true)).pdu.size(), 6u + 246u);
  EXPECT_TRUE(raw_request(3, {}).raw);
  EXPECT_FALSE(mask_write_request(0, 0, 0).raw);
}

TEST(BlockFramingTest, LimitsOfTheProtocol) {
  struct Case {
    const char* name;
    // Building is deferred to a callable because a refused request throws from the builder itself.
    // Built directly in the table, it would end the test before EXPECT_THROW could catch anything.
    std::function<ModbusRequest()> build;
    bool fits;
  };
  auto words = [](int n) { return std::vector<std::uint16_t>(static_cast<std::size_t>(n), 1); };
  // Cases come in pairs around each limit. 1969 coils would need 247 bytes and still fit a PDU of
  // 253, so the count itself has to be checked. For raw requests the function code plus 252 data
  // bytes makes exactly 253. Code 128 is refused because the top bit of the function code marks
  // exception answers.
  const Case cases[] = {
      {"FC15 1968 coils", [] { return write_coils_request(0, std::vector<bool>(1968)); }, true},
      {"FC15 1969 coils", [] { return write_coils_request(0, std::vector<bool>(1969)); }, false},
      {"FC15 none", [] { return write_coils_request(0, {}); }, false},
      {"FC15 address", [] { return write_coils_request(65536, {true}); }, false},
      {"FC22 address", [] { return mask_write_request(-1, 0, 0); }, false},
      {"FC23 121 written", [&] { return read_write_request(0, 125, 0, words(121)); }, true},
      {"FC23 122 written", [&] { return read_write_request(0, 1, 0, words(122)); }, false},
      {"FC23 126 read", [&] { return read_write_request(0, 126, 0, words(1)); }, false},
      {"FC23 none read", [&] { return read_write_request(0, 0, 0, words(1)); }, false},
      {"FC23 none written", [&] { return read_write_request(0, 1, 0, {}); }, false},
      {"raw function 0", [] { return raw_request(0, {}); }, false},
      {"raw function 127", [] { return raw_request(127, {}); }, true},
      {"raw function 128", [] { return raw_request(128, {}); }, false},
      {"raw 252 data bytes", [] { return raw_request(100, Bytes(252)); }, true},
      {"raw 253 data bytes", [] { return raw_request(100, Bytes(253)); }, false},
  };
  for (const Case& c : cases) {
    if (c.fits)
      EXPECT_NO_THROW(c.build()) << c.name;
    else
      EXPECT_THROW(c.build(), ModbusError) << c.name;
  }
}

TEST(BlockFramingTest, ParsesAnswers) {
  // The pointer from data() refers to a temporary that lives until the end of the statement, so
  // the call to parse_answer has to stay in the same expression.
  ModbusAnswer a =
      parse_answer(write_coils_request(19, std::vector<bool>(10)), hex({0x0F, 0, 0x13, 0, 0x0A}).data(), 5, 1);
  EXPECT_EQ(a.address, 19);
  EXPECT_EQ(a.count, 10);
  // The answer to FC22 has no register values of its own; registers carries the AND mask followed
  // by the OR mask.
  a = parse_answer(mask_write_request(4, 0xF2, 0x25), hex({0x16, 0, 4, 0, 0xF2, 0, 0x25}).data(), 7, 1);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{0xF2, 0x25}));
  // The byte count 4 stands for two registers, matching the two that were asked for: 0x00FE and
  // 0x0ACD.
  a = parse_answer(read_write_request(3, 2, 14, {1}), hex({0x17, 0x04, 0, 0xFE, 0x0A, 0xCD}).data(), 6, 1);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{0xFE, 0x0ACD}));
  EXPECT_EQ(a.pdu, hex({0x17, 0x04, 0, 0xFE, 0x0A, 0xCD}));

  // Raw answers are kept as they came; only the function code is checked.
  a = parse_answer(raw_request(0x41, {}), hex({0x41, 9, 9, 9}).data(), 4, 1);
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.pdu, hex({0x41, 9, 9, 9}));
  // 0xC1 is 0x41 with the top bit set, so even a raw request recognises it as an exception, here
  // with code 1.
  a = parse_answer(raw_request(0x41, {}), hex({0xC1, 0x01}).data(), 2, 1);
  EXPECT_EQ(a.exception_code, 1);
  EXPECT_THROW(parse_answer(raw_request(0x41, {}), hex({0x42, 1}).data(), 2, 1), ModbusIOError);
  // Five bytes where the FC22 answer needs seven: a cut-off answer must raise an error instead of
  // giving partial fields.
  EXPECT_THROW(parse_answer(mask_write_request(4, 0, 0), hex({0x16, 0, 4, 0, 0}).data(), 5, 1), ModbusIOError);
}

TEST(BlockFramingTest, RtuAnswerSizes) {
  struct Case {
    const char* name;
    ModbusRequest request;
    Bytes head;  // the answer's first bytes, unit id first
    std::size_t size;
  };
  // Sizes count the unit id, the PDU and two CRC bytes. FC23 with byte count 4 gives 1 + 1 + 1 + 4
  // + 2 = 9; FC24 has a two-byte count, so 6 gives 1 + 1 + 2 + 6 + 2 = 12. The FC08 echo is
  // measured from the request's own five data bytes. Where neither the request nor the head tells
  // a length, UNTIL_SILENCE is expected.
  const Case cases[] = {
      {"FC15", write_coils_request(0, {true}), hex({1, 0x0F}), 8},
      {"FC22", mask_write_request(0, 0, 0), hex({1, 0x16}), 10},
      {"FC23", read_write_request(0, 2, 0, {1}), hex({1, 0x17, 4}), 9},
      {"FC23 exception", read_write_request(0, 2, 0, {1}), hex({1, 0x97}), 5},
      {"raw FC03", raw_request(3, hex({0, 0, 0, 2})), hex({1, 3, 4}), 9},
      {"raw FC07", raw_request(7, {}), hex({1, 7}), 5},
      {"raw FC08 echo", raw_request(8, hex({0, 0, 0xA5, 0x37, 1})), hex({1, 8}), 9},
      {"raw FC11", raw_request(11, {}), hex({1, 11}), 8},
      {"raw FC17", raw_request(17, {}), hex({1, 17, 6}), 11},
      {"raw FC24", raw_request(24, hex({0, 4})), hex({1, 24, 0, 6}), 12},
      {"raw FC43 other MEI", raw_request(43, hex({13, 0})), hex({1, 43}), UNTIL_SILENCE},
      {"raw vendor function", raw_request(0x41, {}), hex({1, 0x41}), UNTIL_SILENCE},
      {"raw vendor exception", raw_request(0x41, {}), hex({1, 0xC1}), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(rtu_answer_size(c.request, c.head.data(), c.head.size()), c.size) << c.name;
  EXPECT_EQ(rtu_answer_size(raw_request(17, {}), hex({1, 17}).data(), 2), 0u);  // byte count still missing
}

}  // namespace
}  // namespace brisel::modbus
