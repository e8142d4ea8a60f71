/*
 * Runs scan_registers against a scripted FakeModbusDevice and compares both sides of the exchange:
 * the address/count pairs that reached the device and the Json answer built from them. A rule set
 * on the device decides a reply per request; where it returns nullopt, the registers stored with
 * set_holding answer. Each scanning test has its own device and pool, so neither connections nor
 * recorded requests carry over between tests. The limit and warning tests cover what surrounds a
 * scan: requests refused before connecting, and the order in which warnings apply.
 */
#include "device/register_scan.h"

#include <gtest/gtest.h>

#include "testing/device_test_util.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using testing::address_counts;
using testing::device_request;
using testing::error_of;
using testing::exception_reply;
using testing::fault_reply;

namespace {

// Written out here instead of using ABORT_WARNING, so a changed wording in the header makes the
// tests fail.
const char* const ABORT_TEXT =
    "Nach drei aufeinanderfolgenden Kommunikationsfehlern abgebrochen. Verbindung, Busbelegung und Timeout prüfen.";
const char* const NOTHING_FOUND_TEXT =
    "Im gewählten Bereich antwortet kein Register. Einen anderen Bereich oder FC03/FC04 versuchen.";

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;
using AddressCounts = std::vector<std::pair<int, int>>;

// Builds one expected entry of `found`. The function is fixed at 3, so it fits holding-register
// results only. A single read has read_count 1 and its own address as block_start; registers from
// a block share the block's width and start.
Json found(int address, int value, int read_count, int block_start) {
  char hex[8];
  // Pads to four digits, so 255 becomes "0x00FF". A 16-bit value needs 7 bytes including the
  // terminator.
  std::snprintf(hex, sizeof hex, "0x%04X", value);
  return Json{{"function", 3}, {"address", address},       {"value", value},
              {"hex", hex},    {"read_count", read_count}, {"block_start", block_start}};
}

// Refuses single and 2-register reads at 100; the 4-register block answers.
TEST(RegisterScanTest, BlockRetryRecordsTheWholeBlock) {
  FakeModbusDevice device;
  device.set_holding(1, 100, {10, 11, 12, 255, 14, 15});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    // Refuses widths 1 and 2 at address 100 only, so width 4 is the first to succeed and 104 and
    // 105 still answer single reads.
    if (r.address == 100 && r.count < 4) return exception_reply(2);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  Json answer = scan_registers(
      device_request(device, {{"function", 3}, {"start_address", 100}, {"end_address", 105}, {"delay_ms", 0}}), pool);
  // The block 100..103 already covers 101 to 103, so the scan goes on at 104 and does not read
  // them again.
  EXPECT_EQ(address_counts(device), (AddressCounts{{100, 1}, {100, 2}, {100, 4}, {104, 1}, {105, 1}}));
  EXPECT_EQ(answer["found"], (Json{found(100, 10, 4, 100), found(101, 11, 4, 100), found(102, 12, 4, 100),
                                   found(103, 255, 4, 100), found(104, 14, 1, 104), found(105, 15, 1, 105)}));
  // Addresses and requests are counted separately: 100..105 are 6 addresses, reached with 3
  // requests at 100 and one each at 104 and 105.
  EXPECT_EQ(answer["checked"], 6);
  EXPECT_EQ(answer["requests"], 5);
  // Counts both block reads at 100, the refused width 2 and the answered width 4; only the latter
  // is a hit.
  EXPECT_EQ(answer["block_retry_count"], 2);
  EXPECT_EQ(answer["block_hits"], 1);
  EXPECT_EQ(answer["blocks"], (Json{{{"function", 3}, {"start", 100}, {"count", 4}}}));
  EXPECT_EQ(answer["errors"], Json::array());
  // The refused single read at 100 does not count as unsupported, because a block covering it
  // answered.
  EXPECT_EQ(answer["unsupported"], 0);
  EXPECT_EQ(answer["functions"], Json({3}));
  EXPECT_EQ(answer["warning"], _register_scan_warning(false, false, 1));
}

TEST(RegisterScanTest, LastAddressTriesOnlyWidthTwo) {
  FakeModbusDevice device;
  device.set_holding(1, 65534, {1, 2});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.count == 1) return exception_reply(2);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  // Only 65534 is scanned, but capture_end_address 65535 lets the second register of the block
  // appear in the results.
  Json answer = scan_registers(device_request(device, {{"function", 3},
                                                       {"start_address", 65534},
                                                       {"end_address", 65534},
                                                       {"capture_end_address", 65535},
                                                       {"delay_ms", 0}}),
                               pool);
  EXPECT_EQ(address_counts(device), (AddressCounts{{65534, 1}, {65534, 2}}));
  EXPECT_EQ(answer["found"], (Json{found(65534, 1, 2, 65534), found(65535, 2, 2, 65534)}));

  // The device keeps its recorded requests, so those of the first scan must go before the next
  // comparison.
  device.clear_requests();
  device.set_rule([](const FakeRequest&) { return std::optional(exception_reply(2)); });
  answer = scan_registers(
      device_request(device, {{"function", 4}, {"start_address", 65535}, {"end_address", 65535}, {"delay_ms", 0}}),
      pool);
  // No block fits here: even width 2 would need address 65536. The refused single read is
  // therefore the only request.
  EXPECT_EQ(address_counts(device), (AddressCounts{{65535, 1}}));
  EXPECT_EQ(answer["unsupported"], 1);
  EXPECT_EQ(answer["warning"], NOTHING_FOUND_TEXT);
}

TEST(RegisterScanTest, ThreeSilentAddressesOnASerialLineAbort) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(1, 0, {5});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    // Address 0 answers, and 1, 2 and 3 are the three consecutive failures. The scan stops with 4
    // of the 10 addresses checked.
    if (r.address >= 1) return fault_reply(testing::FakeFault::silent);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  // A timeout of 1 s, so that address 0 always answers in time; each silent address costs
  // it, and the next request to the unit waits out a late answer's time as well.
  Json answer = scan_registers(
      device_request(device, {{"function", 0}, {"start_address", 0}, {"end_address", 9}, {"delay_ms", 0}}, true, 1000),
      pool);
  EXPECT_EQ(answer["aborted"], true);
  EXPECT_EQ(answer["checked"], 4);
  // Silence does not start block retries, which are for exception 2, so requests equals checked.
  EXPECT_EQ(answer["requests"], 4);
  EXPECT_EQ(answer["errors"].size(), 3u);
  EXPECT_EQ(answer["found"], (Json{found(0, 5, 1, 0)}));
  EXPECT_EQ(answer["warning"], ABORT_TEXT);
}

TEST(RegisterScanTest, RequestLimits) {
  FakeModbusDevice device;
  // With connects refused, a 400 shows that validation comes before connecting; a request that
  // passes validation ends in 503 instead.
  device.set_refuse_connects(true);
  ConnectionPool pool(_client);
  struct Case {
    Json extra;
    std::pair<int, std::string> result;
  };
  // The range limit is tested on both sides: 0..512 is 513 addresses and refused, 0..511 is
  // exactly 512 and accepted.
  for (const Case& c : {
           Case{{{"function", 1}}, {400, "Die Registersuche unterstützt FC03, FC04 oder beide."}},
           {{{"start_address", 0}, {"end_address", 512}},
            {400, "Pro Suche sind höchstens 512 Adressen erlaubt. Bitte den Bereich aufteilen."}},
           {{{"start_address", 10}, {"end_address", 9}},
            {400, "Die Endadresse muss grösser oder gleich der Startadresse sein."}},
           {{{"end_address", 20}, {"capture_end_address", 19}},
            {400, "Ergebnis-Endadresse muss zwischen 20 und 65535 liegen."}},
           {{{"start_address", 0}, {"end_address", 511}}, {503, ""}},  // valid: fails only at connecting
       }) {
    auto result = error_of([&] { scan_registers(device_request(device, c.extra), pool); });
    EXPECT_EQ(result.first, c.result.first) << c.extra.dump();
    // An empty expected text means that only the status code is compared.
    if (!c.result.second.empty()) {
      EXPECT_EQ(result.second, c.result.second);
    }
  }
}

TEST(RegisterScanTest, WarningTexts) {
  // All three conditions hold here, and the abort text wins.
  EXPECT_EQ(_register_scan_warning(true, true, 2), ABORT_TEXT);
  EXPECT_EQ(_register_scan_warning(false, true, 0), NOTHING_FOUND_TEXT);
  EXPECT_EQ(_register_scan_warning(false, false, 1),
            "1 Mehrregister-Block wurde nur mit einer gemeinsamen Blockabfrage erkannt. Startadresse und Blockgrösse "
            "sind in der Tabelle gekennzeichnet.");
  EXPECT_EQ(_register_scan_warning(false, false, 2),
            "2 Mehrregister-Blocks wurden nur mit einer gemeinsamen Blockabfrage erkannt. Startadresse und "
            "Blockgrösse sind in der Tabelle gekennzeichnet.");
  EXPECT_EQ(_register_scan_warning(false, false, 0), nullptr);
}

}  // namespace
}  // namespace brisel::device
