#include "connection_pool/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "connection_pool/connection_pool.h"
#include "testing/manual_clock.h"
#include "testing/scripted_client.h"

namespace brisel::connection_pool {
namespace {

using modbus::ModbusIOError;
using modbus::OsError;
using testing::ManualClock;
using testing::ScriptedDevice;

// A serial line: a missing or broken answer leaves the port open, so one session sees them all.
const Target DEVICE{"COM3", 0, 0.8, modbus::Transport::rtu_serial, 0, 9600, "8N1"};

std::optional<ModbusAnswer> read(ConnectionPool::Handle& handle) {
  return handle.call([](ModbusClient& c) { return c.read_holding_registers(0, 1, 1); });
}

// What the device does with one request, and how long it takes on the pool's clock.
struct Step {
  double ms;
  enum { answer, exception, silent, no_answer, crc, reset } kind;
  int code = 0;
};

// Answers every request with the next step, advancing `clock` by the step's time.
void script(ScriptedDevice& device, ManualClock& clock, const std::vector<Step>& steps) {
  auto next = std::make_shared<std::size_t>(0);
  device.reply = [&clock, steps, next]() -> std::optional<ModbusAnswer> {
    const Step& step = steps.at((*next)++);
    clock.advance(step.ms / 1000.0);
    ModbusAnswer answer;
    switch (step.kind) {
      case Step::answer: answer.registers = {7}; return answer;
      case Step::exception:
        answer.is_error = true;
        answer.exception_code = step.code;
        return answer;
      case Step::silent: return std::nullopt;
      case Step::no_answer: throw ModbusIOError("Keine Antwort vom Gerät innerhalb von 0.8 s.");
      case Step::crc: throw ModbusIOError("Ungültige Antwort: Prüfsumme (CRC) falsch");
      case Step::reset: throw OsError("Verbindung vom Gerät zurückgesetzt");
    }
    return answer;
  };
}

void run(ConnectionPool& pool, int requests, const std::string& user = "Decoder") {
  pool.session(DEVICE, user, [&](ConnectionPool::Handle& handle) {
    for (int i = 0; i < requests; ++i) {
      try {
        read(handle);
      } catch (const std::exception&) {
      }
    }
  });
}

TEST(StatisticsTest, ExactCountsAfterAScriptedMix) {
  ManualClock clock;
  ScriptedDevice device;
  ConnectionPool pool(device.factory(), clock.clock());
  script(device, clock,
         {{4, Step::answer},
          {2, Step::exception, 2},
          {8, Step::answer},
          {800, Step::no_answer},
          {3, Step::exception, 2},
          {1, Step::exception, 6},
          {800, Step::silent},
          {5, Step::crc},
          {6, Step::answer},
          {0.5, Step::reset},  // drops the connection: the next session reconnects
          {10, Step::answer},
          {800, Step::no_answer},
          {900, Step::silent},  // two probes of a unit scan: kept apart
          {900, Step::silent}});
  run(pool, 10);
  run(pool, 2);
  run(pool, 2, "Unit-Scan");
  clock.advance(30);

  auto report = pool.statistics(DEVICE.label());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->connection, DEVICE.label());
  Json json = report->counts.json();
  EXPECT_EQ(json["requests"], 12);
  EXPECT_EQ(json["answers"], 4);
  EXPECT_EQ(json["exceptions"], Json({{"2", 2}, {"6", 1}}));
  EXPECT_EQ(json["timeouts"], 3);
  EXPECT_EQ(json["errors"], 2);  // the broken checksum and the reset connection
  EXPECT_EQ(json["reconnects"], 1);
  EXPECT_EQ(json["scan_requests"], 2);
  // The seven answers (exceptions included) took 1, 2, 3, 4, 6, 8 and 10 ms.
  EXPECT_EQ(json["response_ms"]["min"], 1.0);
  EXPECT_NEAR(json["response_ms"]["median"].get<double>(), 4.0, 4.0 * 0.06);
  EXPECT_EQ(json["response_ms"]["p95"], 10.0);  // within the exact maximum
  EXPECT_EQ(json["response_ms"]["max"], 10.0);
  EXPECT_DOUBLE_EQ(report->since_s, clock.now());
  // The connection status counts every request, probes included.
  EXPECT_EQ(pool.status().at(0)["requests"], 14);

  // Started over: nothing counted, the time from the reset.
  ASSERT_TRUE(pool.reset_statistics(key_text(key_for(DEVICE))));
  clock.advance(2);
  report = pool.statistics(key_text(key_for(DEVICE)));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->counts.json(), Statistics().json());
  EXPECT_NEAR(report->since_s, 2, 1e-9);
  EXPECT_EQ(Statistics().json()["response_ms"],
            Json({{"min", nullptr}, {"median", nullptr}, {"p95", nullptr}, {"max", nullptr}}));

  EXPECT_FALSE(pool.statistics("COM4 · RTU 9600 Baud 8N1"));
  EXPECT_FALSE(pool.reset_statistics(""));
}

TEST(StatisticsTest, CountingCanBeSwitchedOff) {
  ManualClock clock;
  ScriptedDevice device;
  ConnectionPool pool(device.factory(), clock.clock());
  pool.set_statistics(false);
  run(pool, 3);
  EXPECT_EQ(pool.statistics(DEVICE.label())->counts.requests(), 0u);
  EXPECT_EQ(pool.status().at(0)["requests"], 3);
}

// Quantiles by nearest rank, from the histogram: each within half a bucket (6 %) of the exact
// value and never outside the exact minimum and maximum.
TEST(StatisticsTest, QuantilesFromTheHistogram) {
  struct Case {
    const char* what;
    std::vector<double> ms;
    double median, p95;  // exact, by nearest rank
  };
  std::vector<double> ramp;
  for (int i = 1; i <= 100; ++i) ramp.push_back(i);
  std::vector<double> tail(95, 3.0);
  tail.insert(tail.end(), 5, 2000.0);
  for (const Case& c :
       {Case{"one answer", {12.3}, 12.3, 12.3}, Case{"1 to 100 ms", ramp, 50, 95},
        Case{"a few slow answers", tail, 3, 3}, Case{"below the first bucket", {0.0, 0.001, 0.004}, 0.001, 0.004},
        Case{"beyond the last bucket", {5e5, 2e6}, 5e5, 2e6}}) {
    Statistics stats;
    for (double ms : c.ms) stats.record(Exchange::answer, ms);
    double low = *std::min_element(c.ms.begin(), c.ms.end());
    double high = *std::max_element(c.ms.begin(), c.ms.end());
    EXPECT_EQ(*stats.response_min(), low) << c.what;
    EXPECT_EQ(*stats.response_max(), high) << c.what;
    for (auto [q, exact] : {std::pair{0.5, c.median}, {0.95, c.p95}}) {
      double value = *stats.response_quantile(q);
      EXPECT_GE(value, low) << c.what << " " << q;
      EXPECT_LE(value, high) << c.what << " " << q;
      if (exact >= RESPONSE_FLOOR_MS && exact < 1e5) {
        EXPECT_NEAR(value, exact, exact * 0.06) << c.what << " " << q;
      }
    }
  }
}

}  // namespace
}  // namespace brisel::connection_pool
