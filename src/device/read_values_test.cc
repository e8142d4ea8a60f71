#include "device/read_values.h"

#include <set>

#include <gtest/gtest.h>

#include "testing/device_test_util.h"
#include "testing/http_server.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using modbus::exception_text;
using testing::address_counts;
using testing::device_request;
using testing::error_of;
using testing::exception_reply;
using testing::fault_reply;
using testing::unit_reply;

namespace {

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;
using AddressCounts = std::vector<std::pair<int, int>>;

TEST(ReadValuesTest, RefusedBlockIsHalvedToTheLargestReadable) {
  FakeModbusDevice device;
  // Registers 0 to 39 exist, so only the rule below limits the block size.
  device.set_holding(1, 0, std::vector<std::uint16_t>(40, 7));
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    // The replies carry unit 9 although unit 1 is asked, which lets the test tell
    // `response_unit_id` from `unit_id`.
    if (r.count > 6) return unit_reply(9, 3);
    return unit_reply(9);
  });
  ConnectionPool pool(_client);
  Json answer = read_values(device_request(device, {{"address", 10}, {"count", 10}}), pool);
  // After the refused 10 the range is 1 to 9. Its middle 5 is accepted and leaves 6 to 9, the
  // middle 7 is refused and leaves 6, and 6 is accepted.
  EXPECT_EQ(address_counts(device), (AddressCounts{{10, 10}, {10, 5}, {10, 7}, {10, 6}}));
  EXPECT_EQ(answer["count"], 6);
  EXPECT_EQ(answer["requested_count"], 10);
  EXPECT_EQ(answer["notice"],
            "Das Gerät lehnt 10 Register ab 10 als Block ab (Ausnahme 3). Gelesen wurden die lesbaren 6 Register "
            "10–15.");
  EXPECT_EQ(answer["values"], Json(std::vector<int>(6, 7)));
  EXPECT_EQ(answer["decoding"]["raw_hex"].size(), 6u);
  EXPECT_EQ(answer["unit_id"], 1);
  EXPECT_EQ(answer["response_unit_id"], 9);
  EXPECT_EQ(answer["function_name"], "Holding Registers");
  EXPECT_EQ(answer["transport"], "tcp");
}

TEST(ReadValuesTest, UnreadableStartProbesTheNeighbours) {
  struct Case {
    int address;
    std::set<int> readable;
    AddressCounts requests;
    std::string hint;
  };
  // With a count of 1 there is nothing to halve, so the neighbours follow at once. In the first
  // case both are readable, but 101 is never asked because 99 already answered.
  for (const Case& c : {
           Case{100, {99, 101}, {{100, 1}, {99, 1}}, " Adresse 99 ist lesbar – dort beginnen."},
           {100, {101}, {{100, 1}, {99, 1}, {101, 1}}, " Adresse 101 ist lesbar – dort beginnen."},
           {100, {}, {{100, 1}, {99, 1}, {101, 1}}, ""},
           {0, {1}, {{0, 1}, {1, 1}}, " Adresse 1 ist lesbar – dort beginnen."},
           {65535, {}, {{65535, 1}, {65534, 1}}, ""},
       }) {
    FakeModbusDevice device;
    // Without this, a case with no readable address would have no unit 1; with it, the device
    // refuses with exception 2.
    device.add_unit(1);
    for (int address : c.readable) device.set_holding(1, address, {1});
    ConnectionPool pool(_client);
    auto [status, message] = error_of([&] {
      read_values(device_request(device, {{"address", c.address}, {"count", 1}}), pool);
    });
    EXPECT_EQ(status, 502) << c.address;
    EXPECT_EQ(message, exception_text(2) + c.hint) << c.address;
    EXPECT_EQ(address_counts(device), c.requests) << c.address;
  }
}

TEST(ReadValuesTest, OtherExceptionsFailWithoutSearch) {
  // None of these codes is 2 or 3. The count of 8 would leave room for halving, so the single
  // logged request proves that no search was started.
  for (int code : {1, 4, 6, 10, 11}) {
    FakeModbusDevice device;
    device.set_rule([code](const FakeRequest&) { return std::optional(exception_reply(code)); });
    ConnectionPool pool(_client);
    auto [status, message] = error_of([&] { read_values(device_request(device, {{"count", 8}}), pool); });
    EXPECT_EQ(status, 502) << code;
    EXPECT_EQ(message, exception_text(code));
    EXPECT_EQ(device.requests().size(), 1u) << code;
  }
}

TEST(ReadValuesTest, CoilsGiveExactlyCountBooleans) {
  // The last six of the 16 coils are true, so bits beyond the requested 10 would show up in the
  // result if they were not cut off.
  FakeModbusDevice device;
  device.set_coils(
      1, 0, {true, false, true, true, false, false, false, false, true, true, true, true, true, true, true, true});
  ConnectionPool pool(_client);
  Json answer = read_values(device_request(device, {{"function", 1}, {"count", 10}}), pool);
  Json bits = {true, false, true, true, false, false, false, false, true, true};
  EXPECT_EQ(answer["values"], bits);
  EXPECT_EQ(answer["decoding"], (Json{{"bits", bits}}));
  EXPECT_EQ(answer["function_name"], "Coils");
}

// A device that answers with fewer registers or bits than asked: the values are what came,
// the count is still the one asked for.
TEST(ReadValuesTest, ShortAnswerGivesFewerValues) {
  FakeModbusDevice device;
  device.set_holding(1, 0, {1, 2, 3, 4});
  device.set_coils(1, 0, std::vector<bool>(16, true));
  // The shortened answer lacks one register of four, or one byte of two: 12 coils need two bytes,
  // and the 8 bits of the first byte remain.
  device.set_rule([](const FakeRequest&) { return std::optional(fault_reply(testing::FakeFault::short_answer)); });
  ConnectionPool pool(_client);
  Json registers = read_values(device_request(device, {{"count", 4}}), pool);
  EXPECT_EQ(registers["values"], Json({1, 2, 3}));
  EXPECT_EQ(registers["count"], 4);
  EXPECT_EQ(registers["decoding"]["raw_hex"].size(), 3u);
  Json bits = read_values(device_request(device, {{"function", 1}, {"count", 12}}), pool);
  EXPECT_EQ(bits["values"], Json(std::vector<bool>(8, true)));
  EXPECT_EQ(bits["count"], 12);
}

TEST(ReadValuesTest, RequestLimitsAndDeviceFailures) {
  FakeModbusDevice device;
  device.set_coils(1, 0, std::vector<bool>(2000, false));
  ConnectionPool pool(_client);
  // The smallest count that is too large for registers. A few lines below, 2000 coils pass, so the
  // limit depends on the function.
  EXPECT_EQ(error_of([&] {
              read_values(device_request(device, {{"count", 126}}), pool);
            }),
            (std::pair<int, std::string>{400, "Anzahl muss zwischen 1 und 125 liegen."}));
  EXPECT_EQ(error_of([&] {
              read_values(device_request(device, {{"function", 5}}), pool);
            }),
            (std::pair<int, std::string>{400, "Funktionscode muss zwischen 1 und 4 liegen."}));
  EXPECT_EQ(read_values(device_request(device, {{"function", 1}, {"count", 2000}}), pool)["values"].size(), 2000u);

  // A silent device counts as a communication failure, hence 502. Only the start of the message is
  // compared, because the rest is the client's own text.
  device.set_rule([](const FakeRequest&) { return std::optional(fault_reply(testing::FakeFault::silent)); });
  auto [status, message] = error_of([&] { read_values(device_request(device), pool); });
  EXPECT_EQ(status, 502);
  EXPECT_EQ(message.rfind("Modbus-Abfrage fehlgeschlagen: ", 0), 0u) << message;

  // A connection that cannot be opened is told apart from a failed read by its status, 503 instead
  // of 502.
  device.set_refuse_connects(true);
  EXPECT_EQ(error_of([&] { read_values(device_request(device), pool); }).first, 503);
}

// What a broken ASCII frame or a stray datagram does to a read, through the pool as every
// feature reads: the technician gets the cause, and the next read goes through.
TEST(ReadValuesTest, AsciiAndUdpFaults) {
  using T = FakeModbusDevice::Transport;
  using testing::FakeFault;
  struct Case {
    T transport;
    FakeReply reply;
    const char* message;  // empty: the read goes through
  };
  const Case cases[] = {
      {T::ascii_serial, fault_reply(FakeFault::bad_crc),
       "Modbus-Abfrage fehlgeschlagen: Ungültige Antwort: LRC-Fehler."},
      {T::ascii_tcp, fault_reply(FakeFault::bad_crc), "Modbus-Abfrage fehlgeschlagen: Ungültige Antwort: LRC-Fehler."},
      {T::ascii_serial, fault_reply(FakeFault::truncated),
       "Modbus-Abfrage fehlgeschlagen: Ungültige Antwort: ASCII-Rahmen unvollständig (16 Zeichen, CR LF fehlt)."},
      {T::udp, fault_reply(FakeFault::duplicate), ""},
      {T::udp, FakeReply::late(0.4), "Modbus-Abfrage fehlgeschlagen: Keine Antwort vom Gerät innerhalb von 0.3 s."},
  };
  for (const Case& c : cases) {
    FakeModbusDevice device(c.transport);
    device.set_holding(1, 0, {1, 2});
    auto once = std::make_shared<bool>(false);
    FakeReply reply = c.reply;
    device.set_rule([once, reply](const FakeRequest&) -> std::optional<FakeReply> {
      if (std::exchange(*once, true)) return std::nullopt;
      return reply;
    });
    ConnectionPool pool(_client);
    Json request = c.transport == T::udp || c.transport == T::ascii_tcp
                       ? Json{{"host", "127.0.0.1"}, {"port", device.port()}}
                       : Json{{"serial_port", device.serial_port()}};
    request["transport"] = c.transport == T::udp ? "udp" : c.transport == T::ascii_tcp ? "ascii_tcp" : "ascii_serial";
    request["timeout_ms"] = 300;
    request["count"] = 2;
    if (*c.message) {
      EXPECT_EQ(error_of([&] { read_values(request, pool); }), (std::pair<int, std::string>{502, c.message}))
          << request.dump();
    } else {
      EXPECT_EQ(read_values(request, pool)["values"], (Json{1, 2}));
    }
    EXPECT_EQ(read_values(request, pool)["values"], (Json{1, 2})) << request.dump();
  }
}

}  // namespace
}  // namespace brisel::device
