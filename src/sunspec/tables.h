// SunSpec constants: the marker and where it is looked for, the limits of the model walk,
// and the tables that map SunSpec types, model identifiers and point names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brisel::sunspec {

// The two registers at the base address: the text "SunS".
inline constexpr std::array<std::uint16_t, 2> MARKER = {21365, 28243};
// Base addresses tried, in this order.
inline constexpr std::array<int, 6> BASE_ADDRESSES = {40000, 0, 50000, 40001, 1, 50001};
// Model identifier that ends the chain (0 ends it too).
inline constexpr int END_MODEL = 65535;
// Most models walked.
inline constexpr int MAX_MODELS = 64;
// Most registers per read request.
inline constexpr int CHUNK = 120;
// Most repetitions of one repeating group.
inline constexpr int MAX_REPETITIONS = 50;
// The definitions file, in the folder `data` beside the program.
inline constexpr const char* MODELS_FILE = "data/sunspec_models.json";

// Prefix of every failure message of a scan.
inline constexpr const char* SCAN_FAILED = "SunSpec-Abfrage fehlgeschlagen: ";
// Answered when no base address carries the marker.
inline constexpr const char* NOT_FOUND_HINT =
    "Keine SunSpec-Kennung «SunS» an 40000, 0 oder 50000 gefunden. Das Gerät unterstützt SunSpec nicht, SunSpec "
    "ist im Gerät nicht aktiviert (z. B. bei Fronius «Modbus TCP · SunSpec» einschalten) oder die Unit-ID ist "
    "falsch.";

struct TypeMapping {
  std::string_view sunspec_type;
  std::string_view data_type;
};
// SunSpec type → data type of the register decoder; other types decode as "uint16".
extern const std::array<TypeMapping, 19> TYPE_MAP;

struct RegisterOrder {
  int size;
  std::string_view order;
};
// Register count → default register order; other sizes and strings use "AB".
inline constexpr std::array<RegisterOrder, 3> ORDER = {{{1, "AB"}, {2, "ABCD"}, {4, "ABCDEFGH"}}};

struct NotImplemented {
  std::string_view sunspec_type;
  std::uint64_t raw;
};
// Raw unsigned value that marks a point of the type as not implemented.
extern const std::array<NotImplemented, 12> NOT_IMPLEMENTED;

struct ModelName {
  int id;
  std::string_view name;
};
// Model identifier → German model name.
extern const std::array<ModelName, 24> MODEL_NAMES;

struct GermanLabel {
  std::string_view point;
  std::string_view label;
};
// SunSpec point name → German label.
extern const std::array<GermanLabel, 54> GERMAN;

// SunSpec symbol name (of enumerated and bitfield points) → German word.
extern const std::array<GermanLabel, 44> GERMAN_SYMBOLS;

// Lookups in the tables above.
std::string_view data_type_of(std::string_view sunspec_type);
std::string_view order_of(std::string_view sunspec_type, int size);
std::optional<std::uint64_t> not_implemented_raw(std::string_view sunspec_type);
std::optional<std::string_view> model_name(long long id);
std::optional<std::string_view> german_text(std::string_view point);
std::optional<std::string_view> german_symbol(std::string_view symbol);

}  // namespace brisel::sunspec
