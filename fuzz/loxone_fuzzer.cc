// Fuzzes the Loxone template conversion: any text as the template, and the converted entry
// stored through the catalog's normal form as the import does. Refusals are
// LoxoneImportError or BriselError; anything else is a finding.
#include "device_catalog/catalog_entry.h"
#include "fuzz/fuzz_input.h"
#include "loxone_import/loxone_import.h"
#include "request/brisel_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisel::fuzz::Input in(data, size);
  std::string xml = in.rest_text();
  try {
    brisel::Json entry = brisel::loxone_import::convert(xml, "vorlage.xml");
    brisel::device_catalog::normalise_entry(entry);
  } catch (const brisel::loxone_import::LoxoneImportError&) {
  } catch (const brisel::BriselError&) {
  }
  return 0;
}
