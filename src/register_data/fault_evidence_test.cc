/*
 * Checks the fault finder's conclusions on fixed inputs: sorting findings, telling an echo from
 * another answer, reading register numbers and deriving timing figures. The tests call the
 * functions directly and share no state.
 */
#include "register_data/fault_evidence.h"

#include <gtest/gtest.h>

namespace brisel::register_data {
namespace {

TEST(FaultEvidenceTest, FindingsRankedByCauseOrder) {
  Json findings = Json::parse(R"([{"cause": "none_found"}, {"cause": "pause", "n": 1}, {"cause": "echo"},
                                  {"cause": "pause", "n": 2}, {"cause": "port_closed"}, {"cause": "odd"}])");
  rank_findings(findings);
  std::vector<std::string> order;
  // A finding without "n" appends the text null; pause1 before pause2 shows that findings of one
  // cause keep their order.
  for (const Json& f : findings) order.push_back(f["cause"].get<std::string>() + f.value("n", Json()).dump());
  EXPECT_EQ(order,
            (std::vector<std::string>{"port_closednull", "echonull", "pause1", "pause2", "none_foundnull", "oddnull"}));
}

TEST(FaultEvidenceTest, EchoIsOurFrameOrItsStart) {
  const std::vector<std::uint8_t> sent = {0x01, 0x03, 0x00, 0x64, 0x00, 0x0A, 0x84, 0x12};
  struct Case {
    std::vector<std::uint8_t> received;
    bool echo;
  };
  // The three-byte prefix matches `sent` and fails on its length alone; the last two are long
  // enough but differ at the third and the second byte.
  for (const Case& c : {Case{sent, true}, Case{{0x01, 0x03, 0x00, 0x64, 0x00}, true}, Case{{0x01, 0x03, 0x00}, false},
                        Case{{0x01, 0x03, 0x14, 0x00, 0x01}, false}, Case{{0x01, 0x83, 0x02, 0xC0, 0xF1}, false}})
    EXPECT_EQ(is_echo(sent, c.received), c.echo) << c.received.size();
  std::vector<std::uint8_t> longer = sent;
  longer.push_back(0x01);
  EXPECT_FALSE(is_echo(sent, longer));
}

TEST(FaultEvidenceTest, ModiconRegisterNumbers) {
  struct Case {
    int number;
    std::optional<int> function;
    int address;
  };
  // 49999 is the last number of its range; 40000 and 50000 lie just outside it.
  for (const Case& c :
       {Case{40001, 3, 0}, Case{49999, 3, 9998}, Case{30101, 4, 100}, Case{10001, 2, 0}, Case{40000, std::nullopt, 0},
        Case{20001, std::nullopt, 0}, Case{50000, std::nullopt, 0}, Case{100, std::nullopt, 0}}) {
    std::optional<ModiconRegister> r = modicon_register(c.number);
    ASSERT_EQ(r.has_value(), c.function.has_value()) << c.number;
    if (r) {
      EXPECT_EQ(r->function, *c.function) << c.number;
      EXPECT_EQ(r->address, c.address) << c.number;
    }
  }
}

TEST(FaultEvidenceTest, SpreadAndSuggestedTimeout) {
  ResponseSpread s = response_spread({40, 10, 30, 20, 200});
  EXPECT_EQ(s.min_ms, 10);
  EXPECT_EQ(s.median_ms, 30);
  EXPECT_EQ(s.p95_ms, 200);
  EXPECT_EQ(s.max_ms, 200);
  EXPECT_EQ(response_spread({5, 7}).median_ms, 6);
  struct Case {
    double slowest_ms;
    int timeout_ms;
  };
  // 0.4 asks for 150.4 and rounds up to 200, 750 asks for 1125 and gives 1150, 9000 asks for 13500
  // and is capped at 10000.
  for (Case c : {Case{0.4, 200}, Case{100, 250}, Case{750, 1150}, Case{1000, 1500}, Case{9000, 10000}})
    EXPECT_EQ(suggested_timeout_ms(c.slowest_ms), c.timeout_ms) << c.slowest_ms;
}

}  // namespace
}  // namespace brisel::register_data
