// Read Device Identification frames: the request, strict parsing of answers, and the size
// of an RTU answer from its object lengths.
#include <gtest/gtest.h>

#include "modbus/modbus_framing.h"

namespace brisel::modbus {
namespace {

// Builds identification answers byte by byte and runs them through the framing functions: parsing
// a bare PDU, refusing malformed ones, and sizing an RTU frame while it is still arriving. The
// tests share this request, read code 2 from object 0, because answers are judged against the
// request they belong to.
const ModbusRequest REQUEST = device_identification_request(2, 0);

// An answer PDU: header fields, then (id, text) objects; `count` overrides the number.
Bytes answer_pdu(int more, int next, const std::vector<std::pair<int, std::string>>& objects, int count = -1) {
  // The third byte repeats the read code of REQUEST; the last is the object count, which `count`
  // can make disagree with the objects that follow.
  Bytes pdu = {0x2B,
               0x0E,
               0x02,
               0x82,
               static_cast<std::uint8_t>(more),
               static_cast<std::uint8_t>(next),
               static_cast<std::uint8_t>(count < 0 ? objects.size() : count)};
  for (const auto& [id, text] : objects) {
    pdu.push_back(static_cast<std::uint8_t>(id));
    pdu.push_back(static_cast<std::uint8_t>(text.size()));
    pdu.insert(pdu.end(), text.begin(), text.end());
  }
  return pdu;
}

TEST(IdentificationFramingTest, RequestAndAnswer) {
  // Unit 1, the four PDU bytes, then the CRC with its low byte first.
  EXPECT_EQ(rtu_frame(1, device_identification_request(1, 0).pdu), (Bytes{0x01, 0x2B, 0x0E, 0x01, 0x00, 0x70, 0x77}));
  EXPECT_THROW(device_identification_request(5, 0), ModbusError);
  // An object id travels as a single byte, so 256 does not fit.
  EXPECT_THROW(device_identification_request(1, 256), ModbusError);

  Bytes pdu = answer_pdu(0xFF, 0x04, {{0, "Zelta"}, {3, "Z\xE4hler"}});
  // A PDU carries no unit id, so the caller passes it in; 7 must come back in the answer.
  ModbusAnswer a = parse_answer(REQUEST, pdu.data(), pdu.size(), 7);
  ASSERT_TRUE(a.identification);
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.unit_id, 7);
  EXPECT_EQ(a.identification->conformity_level, 0x82);
  EXPECT_TRUE(a.identification->more_follows);
  EXPECT_EQ(a.identification->next_object_id, 4);
  ASSERT_EQ(a.identification->objects.size(), 2u);
  EXPECT_EQ(a.identification->objects[1].id, 3);
  EXPECT_EQ(a.identification->objects[1].value, "Z\xE4hler");

  // 0x2B with the top bit set (0xAB) marks an exception answer; the byte after it is the exception
  // code.
  Bytes refused = {0xAB, 0x01};
  EXPECT_EQ(parse_answer(REQUEST, refused.data(), refused.size(), 1).exception_code, 1);
}

TEST(IdentificationFramingTest, MalformedAnswersAreUnreadable) {
  struct Case {
    const char* name;
    Bytes pdu;
  };
  Bytes wrong_mei = answer_pdu(0, 0, {{0, "A"}});
  wrong_mei[1] = 0x0D;
  Bytes trailing = answer_pdu(0, 0, {{0, "A"}});
  trailing.push_back(0x00);
  const Case cases[] = {
      {"header cut", {0x2B, 0x0E, 0x02, 0x82, 0x00, 0x00}},
      {"other MEI type", wrong_mei},
      {"more follows neither 0 nor FF", answer_pdu(0x01, 0, {{0, "A"}})},
      {"more objects counted than sent", answer_pdu(0, 0, {{0, "A"}}, 2)},
      {"object longer than the PDU", Bytes{0x2B, 0x0E, 0x02, 0x82, 0x00, 0x00, 0x01, 0x00, 0x09, 'A'}},
      {"bytes after the last object", trailing},
  };
  // The exception type matters: the client's exchange() repeats a request only on ModbusIOError.
  for (const Case& c : cases)
    EXPECT_THROW(parse_answer(REQUEST, c.pdu.data(), c.pdu.size(), 1), ModbusIOError) << c.name;
}

TEST(IdentificationFramingTest, RtuAnswerSizeFollowsTheObjectLengths) {
  // 22 bytes: unit 1, header 7, objects 7 and 5, CRC 2.
  Bytes frame = rtu_frame(1, answer_pdu(0, 0, {{0, "Zelta"}, {1, "ZMB"}}));
  for (std::size_t have = 0; have < frame.size(); ++have) {
    // 0 means the size is not known yet, and the client then reads on.
    std::size_t size = rtu_answer_size(REQUEST, frame.data(), have);
    // Known once the count and the length of the last object are there.
    EXPECT_TRUE(size == 0 || size == frame.size()) << have;
  }
  EXPECT_EQ(rtu_answer_size(REQUEST, frame.data(), frame.size()), frame.size());
  EXPECT_EQ(parse_rtu_answer(REQUEST, frame.data(), frame.size()).identification->objects.size(), 2u);
  // Lengths that add up beyond any RTU frame are refused instead of waited for.
  Bytes huge = {0x01, 0x2B, 0x0E, 0x02, 0x82, 0x00, 0x00, 0x05, 0x00, 0xF0};
  huge.resize(8 + 2 * 250, 0xF0);
  huge[8] = 0x00;
  huge[9] = 0xF0;
  // The first object's 240 text bytes fill 10 to 249, so the second object starts here and would
  // end at 492.
  huge[250] = 0x01;
  huge[251] = 0xF0;
  EXPECT_THROW(rtu_answer_size(REQUEST, huge.data(), huge.size()), ModbusIOError);
}

}  // namespace
}  // namespace brisel::modbus
