// The cell values of a point list as makers and spreadsheets write them: numbers with decimal
// comma or point, addresses in the three notations, function codes, data types, register
// orders, bit and value texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::point_sheet {

// `cell` lower-cased with umlauts folded (ä → ae, ß → ss), every run of other characters than
// letters and digits one blank, no blank at the ends: "Länge (Register)" → "laenge register".
std::string folded(std::string_view cell);

// A number: "0,1", "0.1", "-5", "1'000", "1 000,5", "1.000,5", "1e-3", "1/10". The last of
// two different marks is the decimal mark; one mark that occurs more than once groups
// thousands. An integer when the text has no decimal mark, fraction or exponent.
std::optional<Json> number_cell(std::string_view cell);

// The address notations of a column (the page's names).
enum class Notation { protocol, one_based, modicon };
const char* notation_name(Notation notation);
std::optional<Notation> notation_from_name(std::string_view name);

struct Address {
  long long address = 0;  // protocol address (0-based)
  int function = 0;       // from a Modicon reference: 1 to 4; else 0
};

// The address in `cell` read in `notation`: decimal, hexadecimal ("0x1A", "1Ah"); a Modicon
// reference has five or six digits, its first digit 0, 1, 3 or 4 naming the function.
// None when the cell holds no such address or it lies outside 0 to 65535.
std::optional<Address> address_cell(std::string_view cell, Notation notation);

// A Modicon reference ("40001", "300001", "00017").
bool looks_modicon(std::string_view cell);

// The read function 1 to 4 named by `cell`: "3", "FC03", "0x03", "Holding Register", "HR",
// "4x", "Input Register", "Coil", "Discrete Input", German names too. 0 when none.
int function_cell(std::string_view cell);

// The data type named by `cell` ("UINT16", "U16", "float", "REAL", "acc32", "STRING[8]"), and
// a register order written with it ("int32 (CDAB)"); empty when none.
struct TypeCell {
  std::string data_type;
  std::string order;
};
TypeCell type_cell(std::string_view cell);

// The register order for `registers` registers named by `cell`: "CDAB", "Big Endian",
// "Word Swap", "Byte Swap", "Little Endian"; empty when none fits.
std::string order_cell(std::string_view cell, int registers);

// Registers of a data type; 0 for "string" and unknown names.
int registers_of(std::string_view data_type);
// The orders valid for a data type; the first is the default. Empty for string.
const std::vector<std::string>& orders_of(std::string_view data_type);

// The quantity kind named by `cell` (its key or German label), or derived from a unit text
// ("kWh" → "energy"); empty when none.
std::string quantity_cell(std::string_view cell);
std::string quantity_of_unit(std::string_view unit);

// Number → text pairs written "0=Alarm | 3=Übertemperatur" (also ":" for "=", line ends for
// "|"). Keys outside `lowest` to `highest` or not integers are left out and counted
// in `bad`. The object's keys are the numbers as decimal text.
Json pairs_cell(std::string_view cell, long long lowest, long long highest, int& bad);

// The text of `pairs` ({"0": "Alarm", …}) in the form pairs_cell reads, keys in numeric order.
std::string pairs_text(const Json& pairs);

}  // namespace brisel::point_sheet
