/*
 * Runs the three block operations against a fake Modbus device and checks the JSON they answer as
 * well as what the device ends up holding. Each test gets a fresh fixture with its own device,
 * pool and write mode, and lays its own members over one valid, confirmed base request. Refused
 * requests are compared as status and message. Within a test the device keeps its state, so later
 * expectations build on earlier writes.
 */
#include "device/write_block.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/error_of.h"
#include "testing/fake_modbus.h"
#include "testing/manual_clock.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;

namespace {

using brisel::testing::FakeReply;
using brisel::testing::FakeRequest;

using BlockWrite = Json (*)(const Json&, const WriteMode&, ConnectionPool&, WriteJournal&);

// Block writes through a pool of their own to a fake device on loopback, write mode on.
// Holding registers 100–109 hold 100 + i, coils 10–19 are off.
class WriteBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint16_t> words;
    for (int i = 0; i < 10; ++i) words.push_back(static_cast<std::uint16_t>(100 + i));
    device_.set_holding(1, 100, words);
    device_.set_coils(1, 10, std::vector<bool>(10, false));
    mode_.set(true);
  }

  // Members of extra replace those of the base, which lets a test pass confirmed as false without
  // spelling out the connection again.
  Json request(const Json& extra) const {
    Json r = {
        {"host", "127.0.0.1"}, {"port", device_.port()}, {"timeout_ms", 300}, {"confirmed", true}, {"unit_id", 1}};
    r.update(extra);
    return r;
  }
  std::vector<std::uint16_t> holding() const {
    std::vector<std::uint16_t> out;
    for (int a = 100; a < 110; ++a) out.push_back(device_.holding(1, a).value());
    return out;
  }
  // Status and message of a refused write; (0, "") when it goes through.
  std::pair<int, std::string> refusal(BlockWrite operation, const Json& full_request) {
    // The journal is named here because a call through a BlockWrite pointer has no default
    // arguments.
    return brisel::testing::error_of([&] { operation(full_request, mode_, pool_, no_journal()); });
  }

  // The order of these members matters: mode_ takes its clock from wall_, so wall_ has to be built
  // first, and destruction in reverse order ends the pool while the device still exists.
  brisel::testing::FakeModbusDevice device_;
  brisel::testing::ManualClock wall_{1000};
  WriteMode mode_{wall_.clock()};
  ConnectionPool pool_{_client};
};

TEST_F(WriteBlockTest, WritesTheBlockAndComparesBeforeAndAfter) {
  Json answer =
      write_block(request({{"function", 16}, {"address", 102}, {"values", {7, "0x00FF", "104"}}}), mode_, pool_);
  EXPECT_EQ(answer["function"], "FC16");
  EXPECT_EQ(answer["registers"], Json({7, 255, 104}));
  EXPECT_EQ(answer["readback"], Json({7, 255, 104}));
  EXPECT_EQ(answer["verified"], true);
  EXPECT_EQ(
      answer["comparison"][0],
      Json({{"address", 102}, {"before", 102}, {"written", 7}, {"after", 7}, {"changed", true}, {"differs", false}}));
  EXPECT_EQ(answer["comparison"][2]["changed"], false);  // 104 written over 104
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{100, 101, 7, 255, 104, 105, 106, 107, 108, 109}));
  auto seen = device_.requests();
  ASSERT_EQ(seen.size(), 3u);  // read before, write, read back
  EXPECT_EQ(seen[0].function, 3);
  EXPECT_EQ(seen[1].function, 16);
  EXPECT_EQ(seen[2].function, 3);

  // As a float32, 230.5 is 0x43668000; order CDAB puts the low word first, which gives 0x8000 at
  // address 100 and 0x4366 at 101.
  answer = write_block(
      request({{"function", 16}, {"address", 100}, {"values", {"230.5"}}, {"data_type", "float32"}, {"order", "CDAB"}}),
      mode_, pool_);
  EXPECT_EQ(answer["registers"], Json({0x8000, 0x4366}));

  answer = write_block(request({{"function", 15}, {"address", 12}, {"values", {true, 0, "1"}}}), mode_, pool_);
  EXPECT_EQ(answer["function"], "FC15");
  EXPECT_EQ(answer["readback"], Json({true, false, true}));
  EXPECT_EQ(answer["verified"], true);
  // The block spans coils 12 to 14; coils 11 and 15 show that nothing outside it changed.
  EXPECT_EQ(device_.coil(1, 11), false);
  EXPECT_EQ(device_.coil(1, 12), true);
  EXPECT_EQ(device_.coil(1, 15), false);
}

TEST_F(WriteBlockTest, MaskWriteAndReadWrite) {
  device_.set_holding(1, 104, {0x0012});
  // Bits set in the AND mask keep the old value, the others come from the OR mask: 0x12 & 0xF2 is
  // 0x12, 0x25 & ~0xF2 is 0x05, together 0x17. The preview passes with confirmed false since it
  // only reads.
  Json preview = mask_write(
      request(
          {{"address", 104}, {"and_mask", "0x00F2"}, {"or_mask", "0x0025"}, {"preview", true}, {"confirmed", false}}),
      mode_, pool_);
  EXPECT_EQ(preview, Json({{"ok", true}, {"preview", true}, {"address", 104}, {"before", 0x12}, {"result", 0x17}}));
  EXPECT_EQ(device_.holding(1, 104), 0x12);

  Json answer = mask_write(request({{"address", 104}, {"and_mask", "0x00F2"}, {"or_mask", "0x0025"}}), mode_, pool_);
  EXPECT_EQ(answer["function"], "FC22");
  EXPECT_EQ(answer["before"], 0x12);
  EXPECT_EQ(answer["result"], 0x17);
  EXPECT_EQ(answer["readback"], Json({0x17}));
  EXPECT_EQ(answer["verified"], true);

  answer = read_write(request({{"write_address", 101}, {"values", {11, 12}}, {"read_address", 100}, {"read_count", 4}}),
                      mode_, pool_);
  EXPECT_EQ(answer["function"], "FC23");
  // FC23 writes before it reads, so the read of 100 to 103 already shows 11 and 12 at 101 and 102.
  EXPECT_EQ(answer["read_values"], Json({100, 11, 12, 103}));
  EXPECT_EQ(answer["readback"], Json({11, 12}));
  EXPECT_EQ(answer["comparison"][0]["before"], 101);
  // Register 104 still holds 0x17 from the mask write above.
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{100, 11, 12, 103, 0x17, 105, 106, 107, 108, 109}));
}

TEST_F(WriteBlockTest, GuardAndChecksComeFirstAndSendNothing) {
  std::vector<Json> too_many_words(124, 1);
  std::vector<Json> too_many_coils(1969, true);
  struct Case {
    BlockWrite operation;
    Json extra;
    int status;
    const char* message;
  };
  // Rows hold what they add to or change in the base request, and a null message means that only
  // the status is compared. Without a function, write_block takes FC16. Confirmed must be the
  // boolean: 1 and the text "true" are refused. In the float64 row 31 values are enough, because
  // each takes four registers and 31 * 4 is 124, one above the limit.
  const Case cases[] = {
      {write_block, {{"confirmed", 1}, {"values", {1}}}, 428, "Das Schreiben muss im Dialog bestätigt werden."},
      {mask_write, {{"confirmed", false}}, 428, "Das Schreiben muss im Dialog bestätigt werden."},
      {read_write, {{"confirmed", "true"}}, 428, "Das Schreiben muss im Dialog bestätigt werden."},
      {write_block,
       {{"function", 6}, {"values", {1}}},
       400,
       "Blockschreiben unterstützt FC15 (Coils) und FC16 (Holding Register)."},
      {write_block, {{"values", Json::array()}}, 400, "Mindestens einen Wert zum Schreiben angeben."},
      {write_block,
       {{"values", too_many_words}},
       400,
       "Mit FC16 sind höchstens 123 Register pro Schreibvorgang erlaubt."},
      {write_block,
       {{"values", std::vector<Json>(31, "1")}, {"data_type", "float64"}},
       400,
       "Mit FC16 sind höchstens 123 Register pro Schreibvorgang erlaubt."},
      {write_block,
       {{"function", 15}, {"values", too_many_coils}},
       400,
       "Mit FC15 sind höchstens 1968 Coils pro Schreibvorgang erlaubt."},
      {write_block, {{"address", 65535}, {"values", {1, 2}}}, 400, "Der Block reicht über Adresse 65535 hinaus."},
      {write_block, {{"values", {"0x10000"}}}, 400, "Wert 1 muss zwischen 0 und 65535 liegen."},
      {write_block, {{"values", {1, "0xZZ"}}}, 400, "Wert 2 muss eine ganze Zahl sein."},
      {write_block, {{"function", 15}, {"values", {"vielleicht"}}}, 400, nullptr},
      {read_write,
       {{"values", std::vector<Json>(122, 1)}},
       400,
       "Mit FC23 sind höchstens 121 Register pro Schreibvorgang erlaubt."},
      {read_write, {{"values", {1}}, {"read_count", 126}}, 400, "Anzahl muss zwischen 1 und 125 liegen."},
      {mask_write, {{"and_mask", 70000}}, 400, "UND-Maske muss zwischen 0 und 65535 liegen."},
  };
  for (const Case& c : cases) {
    auto [status, message] = refusal(c.operation, request(c.extra));
    EXPECT_EQ(status, c.status) << c.extra.dump().substr(0, 80);
    if (c.message) {
      EXPECT_EQ(message, c.message) << c.extra.dump().substr(0, 80);
    }
  }
  // With write mode off a preview still encodes: 1.5 is 0x3FC00000, high word first when no order
  // is given.
  mode_.set(false);
  Json preview = write_block(
      request(
          {{"address", 100}, {"values", {"1.5"}}, {"data_type", "float32"}, {"preview", true}, {"confirmed", false}}),
      mode_, pool_);
  EXPECT_EQ(
      preview,
      Json({{"ok", true}, {"preview", true}, {"function", "FC16"}, {"address", 100}, {"registers", {0x3FC0, 0}}}));
  // The requests add nothing but values to the base, and all three operations answer 403: write
  // mode is examined before their own members.
  for (BlockWrite operation : {write_block, mask_write, read_write})
    EXPECT_EQ(refusal(operation, request({{"values", {1}}})),
              std::make_pair(403, std::string("Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren.")));
  // These counts cover the whole test, so no row of the table above opened a connection either.
  EXPECT_EQ(device_.connects(), 0);
  EXPECT_TRUE(device_.requests().empty());
}

TEST_F(WriteBlockTest, RefusedWriteAndMissingReadBack) {
  // FC16 and coil reads are refused; nullopt leaves other requests, among them FC03 and FC15, to
  // the device's usual handling.
  device_.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.function == 16) return FakeReply::exception(4);
    if (r.function == 1) return FakeReply::exception(2);
    return std::nullopt;
  });
  auto refused = refusal(write_block, request({{"address", 100}, {"values", {1}}}));
  EXPECT_EQ(refused.first, 502);
  // rfind with position 0 tests for a prefix, so the wording after the exception number is left
  // open.
  EXPECT_EQ(refused.second.rfind("Schreiben abgelehnt – Modbus-Ausnahme 4", 0), 0u) << refused.second;
  // Both coil reads fail here, before and after, but the write itself is confirmed. The answer is
  // therefore a success with null for what is unknown, not an error.
  Json answer = write_block(request({{"function", 15}, {"address", 10}, {"values", {1}}}), mode_, pool_);
  EXPECT_TRUE(answer["readback"].is_null());
  EXPECT_TRUE(answer["verified"].is_null());
  EXPECT_EQ(answer["comparison"][0], Json({{"address", 10},
                                           {"before", nullptr},
                                           {"written", true},
                                           {"after", nullptr},
                                           {"changed", nullptr},
                                           {"differs", nullptr}}));
  EXPECT_EQ(device_.coil(1, 10), true);
}

}  // namespace
}  // namespace brisel::device
