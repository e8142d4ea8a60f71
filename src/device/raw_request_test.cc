#include "device/raw_request.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/fake_device_client.h"
#include "testing/fake_modbus.h"
#include "testing/manual_clock.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using Transport = brisel::testing::FakeModbusDevice::Transport;

namespace {

// Raw requests through a pool of their own to a fake device on each transport, write mode
// off unless a test switches it on. Unit 1 holds registers 0–1 = 7, 8 and one point of
// every other kind at address 0.
class RawRequestTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    device_.set_holding(1, 0, {7, 8});
    device_.set_input(1, 0, {9});
    device_.set_coils(1, 0, {true});
    device_.set_discrete(1, 0, {false});
  }

  Json request(const Json& extra) const {
    Json r = {{"timeout_ms", 500}, {"unit_id", 1}};
    if (GetParam() == Transport::rtu_serial)
      r.update({{"transport", "rtu_serial"},
                {"serial_port", device_.serial_port()},
                {"baudrate", 9600},
                {"data_format", "8N1"}});
    else
      r.update({{"transport", GetParam() == Transport::tcp ? "tcp" : "rtu_tcp"},
                {"host", "127.0.0.1"},
                {"port", device_.port()}});
    r.update(extra);
    return r;
  }
  std::pair<int, std::string> refusal(const Json& full_request) {
    try {
      send_raw_request(full_request, mode_, pool_);
    } catch (const BriselError& e) {
      return {e.status_code(), e.what()};
    }
    return {200, ""};
  }

  brisel::testing::FakeModbusDevice device_{GetParam()};
  brisel::testing::ManualClock wall_{1000};
  WriteMode mode_{wall_.clock()};
  ConnectionPool pool_{_client};
};

// The result names the device with its line settings on a serial port, and an identification
// the device does not know is "not supported", not a hint about FC03 and FC04.
TEST_P(RawRequestTest, ResultNamesTheDeviceAndUnsupportedFunctions) {
  Json answer = send_raw_request(request({{"function", 43}, {"data", "0E 01 00"}}), mode_, pool_);
  EXPECT_EQ(answer["connection"], GetParam() == Transport::rtu_serial ? device_.serial_port() + " · 9600 8N1"
                                                                      : "127.0.0.1:" + std::to_string(device_.port()));
  EXPECT_EQ(answer["exception"], 1);
  EXPECT_EQ(answer["exception_text"],
            "Modbus-Ausnahme 1 – unzulässige Funktion. Gerät unterstützt diese Funktion nicht.");
  EXPECT_EQ(check_functions(request(Json::object()), pool_)["connection"], answer["connection"]);
}

TEST_P(RawRequestTest, AnswersAsTheyCame) {
  Json answer = send_raw_request(request({{"function", 3}, {"data", "00 00 00 02"}}), mode_, pool_);
  EXPECT_EQ(answer["response_pdu"], "03 04 00 07 00 08");
  EXPECT_EQ(answer["decoded"], Json({{"registers", {7, 8}}}));
  EXPECT_EQ(answer["writes"], false);
  EXPECT_EQ(answer["exception"], nullptr);
  std::string frame = answer["request_frame"];
  EXPECT_TRUE(
      frame.ends_with(GetParam() == Transport::tcp ? "00 00 00 06 01 03 00 00 00 02" : "01 03 00 00 00 02 C4 0B"))
      << frame;

  answer = send_raw_request(request({{"function", 7}}), mode_, pool_);  // the fake has no FC07
  EXPECT_EQ(answer["response_pdu"], "87 01");
  EXPECT_EQ(answer["exception"], 1);

  mode_.set(true);
  // The vendor function's answer has no length the client knows: on RTU the line's silence
  // or the pause after a valid CRC ends it.
  answer = send_raw_request(request({{"function", 0x41}, {"data", "01 02 03"}, {"confirmed", true}}), mode_, pool_);
  EXPECT_EQ(answer["response_pdu"], "41 01 02 03");
  EXPECT_EQ(answer["decoded"], nullptr);
  EXPECT_EQ(answer["writes"], true);
  EXPECT_EQ(send_raw_request(request({{"function", 3}, {"data", "0001 0001"}}), mode_, pool_)["response_pdu"],
            "03 02 00 08");  // the next request is clean
}

INSTANTIATE_TEST_SUITE_P(Transports, RawRequestTest,
                         ::testing::Values(Transport::tcp, Transport::rtu_tcp, Transport::rtu_serial),
                         brisel::testing::transport_test_name);

using RawRequestChecksTest = RawRequestTest;

TEST_P(RawRequestChecksTest, ChecksAndGuardComeFirst) {
  struct Case {
    Json extra;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{{"function", 6}, {"data", "0000 0001"}, {"confirmed", true}},
       403,
       "Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren."},
      {{{"function", 8}, {"data", "0001 0000"}},
       403,
       "Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren."},
      {{{"function", 0}}, 400, "Funktionscode muss zwischen 1 und 127 liegen."},
      {{{"function", 128}}, 400, "Funktionscode muss zwischen 1 und 127 liegen."},
      {{{"function", 3}, {"data", "0G"}}, 400, "Daten: ungültige Hexadezimalzeichen."},
      {{{"function", 3}, {"data", "000"}}, 400, "Daten: ungültige Hexadezimalzeichen."},
      {{{"function", 3}, {"data", "0 00"}}, 400, "Daten: ungültige Hexadezimalzeichen."},
      {{{"function", 3}, {"data", std::string(506, 'A')}}, 400, "Daten: höchstens 252 Byte."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(request(c.extra)), std::make_pair(c.status, std::string(c.message))) << c.extra.dump();
  mode_.set(true);
  EXPECT_EQ(refusal(request({{"function", 6}, {"data", "0000 0001"}})).first, 428);
  EXPECT_TRUE(device_.requests().empty());
}

TEST_P(RawRequestChecksTest, DiagnosticFunctionsAndFunctionCheck) {
  Json answer = run_diagnostic_function(request({{"function", 8}, {"sub_function", 0}}), mode_, pool_);
  EXPECT_EQ(answer["response_pdu"], "08 00 00 A5 37");
  EXPECT_EQ(answer["name"], "Abfragedaten zurückgeben");
  answer = run_diagnostic_function(request({{"function", 8}, {"sub_function", 0x0E}}), mode_, pool_);
  EXPECT_EQ(answer["decoded"]["value"], 2);  // the fake counts the requests it got
  answer = run_diagnostic_function(request({{"function", 17}}), mode_, pool_);
  EXPECT_EQ(answer["decoded"], Json({{"data", "42 FF 46 41 4B 45"}, {"text", "B.FAKE"}, {"run_indicator", true}}));
  answer = run_diagnostic_function(request({{"function", 11}}), mode_, pool_);
  EXPECT_EQ(answer["decoded"], Json({{"status", 0}, {"busy", false}, {"event_count", 4}}));
  auto restart = [&] { run_diagnostic_function(request({{"function", 8}, {"sub_function", 1}}), mode_, pool_); };
  EXPECT_THROW(restart(), BriselError);  // changes the device: write mode off

  Json check = check_functions(request(Json::object()), pool_);
  Json supported = Json::object();
  for (const Json& row : check["functions"]) supported[std::to_string(row["function"].get<int>())] = row["supported"];
  EXPECT_EQ(supported, Json({{"1", true},
                             {"2", true},
                             {"3", true},
                             {"4", true},
                             {"7", false},
                             {"8", true},
                             {"11", true},
                             {"12", false},
                             {"17", true},
                             {"20", false},
                             {"24", false},
                             {"43", false}}));
  check = check_functions(request({{"unit_id", 9}, {"timeout_ms", 100}}), pool_);  // no such unit: silence
  for (const Json& row : check["functions"]) EXPECT_EQ(row["supported"], nullptr) << row.dump();
}

INSTANTIATE_TEST_SUITE_P(Tcp, RawRequestChecksTest, ::testing::Values(Transport::tcp),
                         brisel::testing::transport_test_name);

}  // namespace
}  // namespace brisel::device
