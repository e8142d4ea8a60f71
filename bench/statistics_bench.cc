// The statistics' cost per counted request: one answer with its response time into the
// histogram, as the pool counts every request of a session.
#include <benchmark/benchmark.h>

#include "connection_pool/statistics.h"
#include "util/clock.h"

namespace {

using namespace brisel::connection_pool;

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
