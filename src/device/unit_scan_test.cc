/*
 * Checks the unit-ID scan from end to end against a fake Modbus device, over TCP and over a serial
 * line. Rules on the device shape the answer for each unit, and the tests then compare the status
 * of each attempt, the units reported as found and the warning drawn from them. Further cases show
 * when a failure ends the scan and that an invalid request is refused before anything reaches the
 * device.
 */
#include "device/unit_scan.h"

#include <gtest/gtest.h>

#include "testing/device_test_util.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using testing::device_request;
using testing::error_of;
using testing::exception_reply;

namespace {

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

// Reduces the attempts to their status texts in scan order, so one comparison checks the outcomes
// and their number together.
std::vector<std::string> statuses(const Json& attempts) {
  std::vector<std::string> seen;
  for (const Json& a : attempts) seen.push_back(a["status"]);
  return seen;
}

// Every unit refuses with exception 2, so all fingerprints are "E2". Eight of them reach the
// threshold for the warning and seven stay just below it, which pins the limit from both sides.
TEST(UnitScanTest, EightEqualAnswersMeanTheIdIsIgnored) {
  FakeModbusDevice device;
  device.set_rule([](const FakeRequest&) { return std::optional(exception_reply(2)); });
  ConnectionPool pool(_client);
  Json eight = scan_unit_ids(device_request(device, {{"start_id", 1}, {"end_id", 8}}), pool);
  EXPECT_EQ(eight["found"].size(), 8u);
  EXPECT_EQ(eight["warning"],
            "Viele Unit-IDs liefern dieselbe Antwort. Das Gerät oder Gateway wertet die Unit-ID vermutlich nicht "
            "aus – dann ist jede ID gültig, üblich sind 1 oder 255. Für Modbus-TCP-Geräte die ID aus der "
            "Herstellerangabe verwenden.");
  EXPECT_EQ(eight["found"][0]["detail"], "Modbus-Exception 2 – Unit antwortet");
  EXPECT_EQ(eight["scanned"], 8);
  Json seven = scan_unit_ids(device_request(device, {{"start_id", 1}, {"end_id", 7}}), pool);
  EXPECT_EQ(seven["found"].size(), 7u);
  EXPECT_EQ(seven["warning"], nullptr);
}

// One scan meets three outcomes: unit 2 has register 42, unit 3 has only a coil and refuses the
// register read, and unit 4 gets exception 11 from the rule. The first two count as found, the
// last does not.
TEST(UnitScanTest, GatewayExceptionsAreNotFound) {
  FakeModbusDevice device;
  device.set_holding(2, 0, {42});
  device.set_coils(3, 0, {true});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.unit_id > 3) return exception_reply(11);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  Json answer = scan_unit_ids(device_request(device, {{"start_id", 2}, {"end_id", 4}}), pool);
  EXPECT_EQ(statuses(answer["attempts"]), (std::vector<std::string>{"answer", "exception", "gateway_error"}));
  EXPECT_EQ(answer["attempts"][0]["detail"], "Antwort · Rohwert 42");
  EXPECT_EQ(answer["attempts"][2]["detail"], "Gateway-Exception 11: Ziel nicht erreichbar");
  EXPECT_EQ(answer["found"].size(), 2u);
  // Two found units are too few for the equal-answer warning, and as the list is not empty, no
  // silent-line warning applies either.
  EXPECT_EQ(answer["warning"], nullptr);
  EXPECT_TRUE(answer["attempts"][0]["latency_ms"].is_number());

  // Function 1 reads the coil of unit 3, the same unit that refused function 3 above, and the bit
  // is shown as "True".
  Json coil = scan_unit_ids(device_request(device, {{"start_id", 3}, {"end_id", 3}, {"function", 1}}), pool);
  EXPECT_EQ(coil["found"][0]["detail"], "Antwort · Rohwert True");
}

TEST(UnitScanTest, UnreachableTargetStopsUnlessReconnectEach) {
  FakeModbusDevice device;
  device.set_refuse_connects(true);
  {
    ConnectionPool pool(_client);
    // The refusal ends the scan after one attempt, while `scanned` still gives the five requested
    // IDs.
    Json answer = scan_unit_ids(device_request(device, {{"start_id", 1}, {"end_id", 5}}), pool);
    EXPECT_EQ(statuses(answer["attempts"]), (std::vector<std::string>{"connection_error"}));
    EXPECT_EQ(answer["scanned"], 5);
    EXPECT_EQ(answer["warning"],
              "Der TCP-Port ist erreichbar, aber es kam keine gültige Modbus-Antwort. Mögliche Ursachen: falsche "
              "Übertragungsart (TCP statt RTU über TCP), ein anderer aktiver Bus-Master, falsche "
              "Testadresse/Funktion oder Timeout über VPN.");
  }
  // A second pool keeps state from the first scan out of this one.
  ConnectionPool pool(_client);
  // `reconnect_each` is given as the number 1, which counts as true, and each of the three IDs is
  // then tried despite the refusals.
  Json answer = scan_unit_ids(device_request(device, {{"start_id", 1}, {"end_id", 3}, {"reconnect_each", 1}}), pool);
  EXPECT_EQ(statuses(answer["attempts"]), (std::vector<std::string>(3, "connection_error")));
  EXPECT_EQ(answer["found"], Json::array());
}

// A time-out does not end the scan the way a failed connection does: both IDs are probed, and the
// device sees exactly two requests.
TEST(UnitScanTest, SilentSerialLineGivesTheRs485Warning) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  ConnectionPool pool(_client);
  Json answer = scan_unit_ids(device_request(device, {{"start_id", 1}, {"end_id", 2}}, true, 100), pool);
  EXPECT_EQ(statuses(answer["attempts"]), (std::vector<std::string>{"timeout", "timeout"}));
  EXPECT_EQ(answer["warning"],
            "Keine Antwort über die RS485-Leitung. Häufigste Ursachen: A/B vertauscht, falsche Baudrate oder "
            "Parität, fehlender Abschlusswiderstand oder ein zweiter Master (z. B. Gateway) aktiv am Bus. In "
            "Schritt 03 «Einstellungen automatisch suchen» probiert alle üblichen Kombinationen durch.");
  EXPECT_EQ(device.requests().size(), 2u);
}

// Each case lies just outside a limit: an end one below the start, 248 where 247 is the highest
// ID, and 5001 ms where 5000 is the longest pause.
TEST(UnitScanTest, RequestValidation) {
  FakeModbusDevice device;
  ConnectionPool pool(_client);
  struct Case {
    Json extra;
    const char* message;
  };
  for (const Case& c :
       {Case{{{"start_id", 5}, {"end_id", 4}}, "Die End-ID muss grösser oder gleich der Start-ID sein."},
        {{{"end_id", 248}}, "End-ID muss zwischen 0 und 247 liegen."},
        {{{"delay_ms", 5001}}, "Pause zwischen Unit-IDs muss zwischen 0 und 5000 liegen."}}) {
    EXPECT_EQ(error_of([&] { scan_unit_ids(device_request(device, c.extra), pool); }).second, c.message);
  }
  // No case may have sent a read, which shows that checking comes before the first session.
  EXPECT_TRUE(device.requests().empty());
}

}  // namespace
}  // namespace brisel::device
