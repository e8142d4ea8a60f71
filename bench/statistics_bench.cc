// The statistics' cost per counted request: one answer with its response time into the
// histogram, as the pool counts every request of a session; and a request through a pool
// session to a client in memory, with the counting on and off.
#include <benchmark/benchmark.h>

#include <memory>

#include "connection_pool/connection_pool.h"
#include "connection_pool/statistics.h"
#include "util/clock.h"

namespace {

using namespace brisel::connection_pool;
using brisel::modbus::ModbusAnswer;
using brisel::modbus::ModbusClient;

// Answers every read at once with one register: what remains is the pool's own work.
class MemoryClient : public ModbusClient {
 public:
  bool connect() override { return true; }
  void close() override {}
  bool connected() const override { return true; }
  std::optional<ModbusAnswer> read_coils(int, int, int) override { return answer(); }
  std::optional<ModbusAnswer> read_discrete_inputs(int, int, int) override { return answer(); }
  std::optional<ModbusAnswer> read_holding_registers(int, int, int) override { return answer(); }
  std::optional<ModbusAnswer> read_input_registers(int, int, int) override { return answer(); }
  std::optional<ModbusAnswer> write_coil(int, bool, int) override { return answer(); }
  std::optional<ModbusAnswer> write_register(int, std::uint16_t, int) override { return answer(); }
  std::optional<ModbusAnswer> write_registers(int, const std::vector<std::uint16_t>&, int) override { return answer(); }

 private:
  static std::optional<ModbusAnswer> answer() {
    ModbusAnswer a;
    a.registers = {7};
    return a;
  }
};

// One request through Handle::call, as every feature sends it; argument 1: counting on.
void BM_PoolCall(benchmark::State& state) {
  ConnectionPool pool([](const brisel::modbus::Target&) { return std::make_unique<MemoryClient>(); });
  pool.set_recording(false);
  pool.set_statistics(state.range(0) != 0);
  brisel::modbus::Target target{"127.0.0.1", 502, 1.0, brisel::modbus::Transport::tcp, 0, 0, ""};
  pool.session(target, "Decoder", [&](ConnectionPool::Handle& handle) {
    for (auto _ : state)
      benchmark::DoNotOptimize(handle.call([](ModbusClient& c) { return c.read_holding_registers(0, 1, 1); }));
  });
}
BENCHMARK(BM_PoolCall)->Arg(0)->Arg(1);

void BM_StatisticsRecord(benchmark::State& state) {
  Statistics statistics;
  double ms = 0.8;
  for (auto _ : state) {
    statistics.record(Exchange::answer, ms);
    ms = ms < 400 ? ms * 1.07 : 0.8;  // spread over the buckets
    benchmark::DoNotOptimize(statistics);
  }
}
BENCHMARK(BM_StatisticsRecord);

// What the pool adds per request in all: the clock read before the request (the one after it
// was there before, for the pause) and the counting.
void BM_StatisticsRecordWithClock(benchmark::State& state) {
  Statistics statistics;
  brisel::Clock clock = brisel::monotonic_seconds;
  for (auto _ : state) {
    double started = clock();
    statistics.record(Exchange::answer, (brisel::monotonic_seconds() - started) * 1000.0);
    benchmark::DoNotOptimize(statistics);
  }
}
BENCHMARK(BM_StatisticsRecordWithClock);

void BM_StatisticsJson(benchmark::State& state) {
  Statistics statistics;
  for (int i = 0; i < 10000; ++i) statistics.record(i % 50 ? Exchange::answer : Exchange::exception, 0.5 + i % 300, 2);
  for (auto _ : state) benchmark::DoNotOptimize(statistics.json());
}
BENCHMARK(BM_StatisticsJson);

}  // namespace
