// The write journal as the device features see it: every write attempt is announced before
// its request goes out and completed once its answer (and read-back) is in, so that a crash
// in between leaves the attempt on record with its outcome unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "util/json.h"

namespace brisel::device {

// Outcomes of a completed attempt; an attempt that was never completed stays "unknown".
inline constexpr const char* OUTCOME_UNKNOWN = "unknown";
inline constexpr const char* OUTCOME_CONFIRMED = "confirmed";  // a normal answer
inline constexpr const char* OUTCOME_REJECTED = "rejected";    // an exception answer
inline constexpr const char* OUTCOME_NO_ANSWER = "no_answer";  // no answer in time
inline constexpr const char* OUTCOME_FAILED = "failed";        // the exchange broke

// Where the write features record their attempts. The routes hand in the write log; tests
// and callers that keep no record take no_journal().
class WriteJournal {
 public:
  virtual ~WriteJournal() = default;
  // Records `attempt` ({"connection", "connection_key", "unit_id", "function",
  // "sub_function", "address", "words", "before", "request_pdu"}) for good before it is sent
  // and returns its id. Throws BriselError (500) when it cannot: then nothing may be sent.
  virtual std::int64_t sent(const Json& attempt) = 0;
  // Completes entry `id` with `result` ({"outcome", "readback", "verified", "error",
  // "response_pdu"}, each optional but the outcome). Never throws: the write has happened
  // and its answer goes out even when the record stays incomplete.
  virtual void answered(std::int64_t id, const Json& result) noexcept = 0;
};

// A journal that keeps nothing.
WriteJournal& no_journal();

// The attempt record of a write to `target`: its label and key, the unit, the function
// code, the first address (null when the request has none), the words or coil states sent
// and what the block held before (null when nothing was read).
Json write_attempt(const modbus::Target& target, int unit_id, int function, const Json& address, const Json& words,
                   const Json& before);

// One recorded write: announces `attempt` to `journal`, then sends with `send` as
// _confirmed_write does. On a failure the entry is completed with its outcome (rejected,
// no answer, failed) and the BriselError is thrown on; on success the caller completes the
// entry with finish() after its read-back.
class JournaledWrite {
 public:
  JournaledWrite(WriteJournal& journal, const Json& attempt);
  modbus::ModbusAnswer send(const std::function<std::optional<modbus::ModbusAnswer>()>& send);
  // Completes the entry as confirmed with the read-back (null: none) and `verified`.
  void finish(const Json& readback, const Json& verified);

 private:
  WriteJournal& journal_;
  std::int64_t id_;
};

}  // namespace brisel::device
