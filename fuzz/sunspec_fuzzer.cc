// Fuzzes the SunSpec walk over a register image: the "SunS" marker at 40000, then the
// model chain from the input, read by a device that may answer short, long or with an
// exception. Refusals are BriselError and BlockError; anything else is a finding.
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "platform/process.h"
#include "request/brisel_error.h"
#include "sunspec/definitions.h"
#include "sunspec/scan.h"
#include "sunspec/tables.h"

using namespace brisel::sunspec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ModelLibrary library(brisel::platform::executable_dir() / MODELS_FILE);
  brisel::fuzz::Input in(data, size);
  // How the device answers: 0 exactly as asked, 1 one register short, 2 one register more.
  int answers = static_cast<int>(in.pick(3));
  int refused_from = 40000 + in.word();  // reads reaching here get an exception answer
  constexpr int BASE = 40000;
  std::vector<std::uint16_t> image = {MARKER[0], MARKER[1]};
  std::vector<std::uint8_t> rest = in.rest_bytes();
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    image.push_back(static_cast<std::uint16_t>(rest[i] << 8 | rest[i + 1]));
  ReadRegisters read = [&](int address, int count) -> std::optional<RegisterAnswer> {
    if (address < BASE || address + count > refused_from) return RegisterAnswer{true, {}};
    std::size_t first = static_cast<std::size_t>(address - BASE);
    if (first >= image.size()) return std::nullopt;
    int wanted = std::max(0, count + (answers == 1 ? -1 : answers == 2 ? 1 : 0));
    std::size_t last = std::min(image.size(), first + static_cast<std::size_t>(wanted));
    return RegisterAnswer{false, std::vector<std::uint16_t>(image.begin() + first, image.begin() + last)};
  };
  try {
    scan(read, library);
  } catch (const brisel::BriselError&) {
  } catch (const BlockError&) {
  }
  return 0;
}
