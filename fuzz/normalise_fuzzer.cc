// Fuzzes the normal forms of stored documents: catalog entries and points, profile
// documents and AI suggestion payloads, each from any JSON document. Refusals are
// BriselError; anything else is a finding. The normal form of a normal form is itself.
#include "ai_common/ai_common.h"
#include "device_catalog/catalog_entry.h"
#include "fuzz/fuzz_input.h"
#include "profile_store/profile_store.h"
#include "request/brisel_error.h"
#include "util/json.h"

namespace {

using brisel::Json;

template <typename Work>
void refusable(Work work) {
  try {
    work();
  } catch (const brisel::BriselError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisel::fuzz::Input in(data, size);
  std::size_t kind = in.pick(4);
  auto parsed = brisel::parse_json(in.rest_text());
  if (!parsed) return 0;
  const Json& document = *parsed;
  switch (kind) {
    case 0:
      refusable([&] {
        Json entry = brisel::device_catalog::normalise_entry(document);
        if (brisel::device_catalog::normalise_entry(entry) != entry) __builtin_trap();
      });
      break;
    case 1: {
      Json point = brisel::device_catalog::normalise_point(document);
      if (!point.is_null() && brisel::device_catalog::normalise_point(point) != point) __builtin_trap();
      break;
    }
    case 2: refusable([&] { brisel::profile_store::normalise_profile(document); }); break;
    case 3: refusable([&] { brisel::ai_common::validate_suggestions_payload(document); }); break;
  }
  return 0;
}
