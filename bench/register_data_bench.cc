// Register data: the expected-value search at its largest (125 registers, every type, a
// custom factor) and the decoding overview of a full register block.
#include <random>

#include <benchmark/benchmark.h>

#include "register_data/decoding.h"
#include "register_data/value_search.h"

namespace {

// Kind 0: random words, some readings are NaN, infinite or beyond 2^53 and are skipped.
// Kind 1: random words below 0x20: every float reading is finite; only byte-swapped 64-bit
// integers still exceed 2^53. Kind 2: all words 0, so every one of the 3702 interpretations
// times 11 factors becomes a candidate.
std::vector<std::uint16_t> block(std::size_t count, int kind = 0) {
  std::mt19937 random(48722);
  std::vector<std::uint16_t> words(count);
  for (auto& w : words) w = static_cast<std::uint16_t>(kind == 2 ? 0 : kind == 1 ? random() % 0x20 : random());
  if (kind != 2) {
    words[40] = 0;  // a 32-bit value whose high word is 0, for the width check
    words[41] = 2301;
  }
  return words;
}

brisel::Json worst_case_request(int kind) {
  brisel::Json registers = brisel::Json::array();
  for (auto w : block(125, kind)) registers.push_back(w);
  return {{"registers", registers},
          {"start_address", 1000},
          {"expected_value", 230.1},
          {"tolerance_percent", 10},
          {"type_mode", "all"},
          {"quantity_kind", "voltage"},
          {"limit", 100},
          {"custom_factor", 0.5}};
}

void BM_MatchRegisterValuesWorstCase(benchmark::State& state) {
  brisel::Json request = worst_case_request(static_cast<int>(state.range(0)));
  std::size_t candidates = 0;
  for (auto _ : state) {
    brisel::Json answer = brisel::register_data::match_register_values(request);
    candidates = answer["candidate_count"].get<std::size_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_MatchRegisterValuesWorstCase)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DecodeRegisters125(benchmark::State& state) {
  auto words = block(125);
  for (auto _ : state) benchmark::DoNotOptimize(brisel::register_data::decode_registers(words));
}
BENCHMARK(BM_DecodeRegisters125)->Unit(benchmark::kMicrosecond);

}  // namespace
