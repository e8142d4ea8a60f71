// The traffic ring's cost per recorded frame: one request frame and one answer frame make a
// Modbus exchange, so twice this is what recording adds to a request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modbus/traffic_ring.h"

namespace {

using namespace brisel::modbus;

void BM_TrafficRingRecord(benchmark::State& state) {
  TrafficRing ring;
  // An FC03 answer of 2 registers over Modbus TCP: 13 bytes.
  std::vector<std::uint8_t> frame = {0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2};
  FrameEvent event;
  event.direction = Direction::rx;
  event.unit_id = 1;
  event.function = 3;
  event.bytes = frame.data();
  event.size = frame.size();
  event.latency_ms = 0.1;
  event.outcome = Outcome::answer;
  for (auto _ : state) ring.record(event);
}
BENCHMARK(BM_TrafficRingRecord);

}  // namespace
