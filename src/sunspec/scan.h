// SunSpec discovery over a read function: finding the "SunS" marker, walking the chain of
// models behind it and describing every point of the models that have a definition.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "sunspec/definitions.h"
#include "util/json.h"

namespace brisel::sunspec {

// A device's answer to a read of holding registers.
struct RegisterAnswer {
  bool is_error = false;                 // an exception answer, or a failure given as answer
  std::vector<std::uint16_t> registers;  // in address order
};

// Reads `count` holding registers from `address` of the device: its answer, or none when it
// gave none. May throw on communication failures; the walk lets those pass.
using ReadRegisters = std::function<std::optional<RegisterAnswer>(int address, int count)>;

// A block that the device refused or left unanswered: "Register {first}–{last} nicht
// lesbar" for the failing request.
class BlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first of BASE_ADDRESSES whose two registers hold MARKER; none when no address does.
// Any failure of a probe (an exception included) moves on to the next address.
std::optional<int> find_base(const ReadRegisters& read);

// `count` registers from `address`, read in requests of at most CHUNK registers from the
// start upwards. Of each answer at most the requested registers are taken; a shorter
// answer ends the block there, so the block may come back shorter than `count`. Throws
// BlockError for a request without answer or with an error answer; exceptions of `read`
// pass through.
std::vector<std::uint16_t> _read_block(const ReadRegisters& read, long long address, long long count);

// Discovery: {"found", "base", "models", "hint"} without a marker (nothing else is read and
// the definitions are not loaded), else {"found", "base", "models", "device"} with one
// record per model in chain order (at most MAX_MODELS) and the device information of model
// 1. Throws BriselError 502 "SunSpec-Abfrage fehlgeschlagen: {reason}" when a model header
// cannot be read or the definitions of `library` cannot be loaded; exceptions of `read`
// after the base was found pass through. A model block the device refuses gives a record
// with `error`, and the walk goes on.
Json scan(const ReadRegisters& read, ModelLibrary& library);

}  // namespace brisel::sunspec
