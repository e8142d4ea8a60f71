// Both AI services side by side when the service cannot be had: no answer within the time
// limit, and nothing listening. The Anthropic lookup names the lost connection; the Gemini
// lookup passes on the HTTP client's own text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "ai_lookup/ai_lookup.h"
#include "gemini_lookup/gemini_lookup.h"
#include "request/brisel_error.h"
#include "testing/fake_http_service.h"

namespace brisel::app {
namespace {

using Lookup = std::function<Json(const ai_common::Service&)>;

// The failure's status and message; 0 and the payload when the lookup succeeds.
std::pair<int, std::string> outcome(const Lookup& lookup, const ai_common::Service& service) {
  try {
    return {0, lookup(service).dump()};
  } catch (const BriselError& e) {
    return {e.status_code(), e.what()};
  }
}

TEST(AiServicesTest, NoAnswerWithinTheLimitAndNoService) {
  const std::string anthropic_key = "sk-ant-api03-TESTKEY-0123456789";
  const std::string gemini_key = "AIzaTESTKEY-0123456789abcdef";
  struct Case {
    const char* name;
    Lookup lookup;
    std::string timed_out;
    std::string refused;
  };
  const Case cases[] = {
      {"Anthropic",
       [&](const ai_common::Service& s) { return ai_lookup::lookup_device_points("ACME", "", "", anthropic_key, s); },
       "Keine Verbindung zur Anthropic-API möglich.", "Keine Verbindung zur Anthropic-API möglich."},
      {"Gemini",
       [&](const ai_common::Service& s) { return gemini_lookup::lookup_device_points("ACME", "", "", gemini_key, s); },
       "Unerwarteter Fehler bei der Online-Suche: Timeout was reached",
       "Unerwarteter Fehler bei der Online-Suche: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    testing::FakeHttpService fake;
    fake.script({{200, "{}", true}});  // held back until released: the client's limit runs out first
    EXPECT_EQ(outcome(c.lookup, {fake.url(), 0.3}), std::pair(502, c.timed_out)) << c.name;
    fake.release();
    EXPECT_EQ(fake.requests().size(), 1u) << c.name;  // nothing sent after the failed request

    ai_common::Service closed{"http://127.0.0.1:" + std::to_string(testing::free_port()), 5};
    EXPECT_EQ(outcome(c.lookup, closed), std::pair(502, c.refused)) << c.name;
  }
}

}  // namespace
}  // namespace brisel::app
