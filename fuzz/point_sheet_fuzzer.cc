// Fuzzes the point list reader: any bytes as a file, read with the guessed columns or with a
// mapping, notation and purpose taken from the front of the input, and the points it gives
// written in the program's own layout again. Refusals are BriselError; anything else is a
// finding.
#include "fuzz/fuzz_input.h"
#include "point_sheet/point_sheet.h"
#include "request/brisel_error.h"
#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisel::fuzz::Input in(data, size);
  static const char* const KEYS[] = {"name", "address", "function", "data_type", "order", "scale", "unit", "bit_names"};
  static const char* const NOTATIONS[] = {"protocol", "register", "modicon"};
  brisel::Json request = brisel::Json::object();
  if (in.byte() & 1) {
    brisel::Json mapping = brisel::Json::object();
    for (const char* key : KEYS) mapping[key] = in.pick(6);
    request["mapping"] = mapping;
    request["header_row"] = in.pick(4);
  }
  request["notation"] = NOTATIONS[in.pick(3)];
  request["purpose"] = in.byte() & 1 ? "catalog" : "points";
  request["data_base64"] = brisel::base64_encode(in.rest_text());
  try {
    brisel::Json answer = brisel::point_sheet::read_sheet(request);
    if (!answer["points"].empty()) brisel::point_sheet::sheet_csv(answer["points"], request["purpose"]);
  } catch (const brisel::BriselError&) {
  }
  return 0;
}
