// Writing one coil or holding-register value to a device while write mode is on, with an
// immediate read-back that tells whether the device took it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "connection_pool/shared_client.h"
#include "device/write_journal.h"
#include "register_data/write_mode.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;
using connection_pool::SharedClient;
using modbus::ModbusAnswer;
using register_data::WRITE_MODE;
using register_data::WriteMode;

// What one write sends: the coil state (FC05) or the register words (FC06, FC16).
using WriteData = std::variant<bool, std::vector<std::uint16_t>>;

// One Modbus write through the borrowed client: FC05 with the state, FC06 with the one
// word, FC16 with the words. The client's answer unchanged, or none; client errors pass
// through. Requires: `function` is 5, 6 or 16 and `data` fits it.
std::optional<ModbusAnswer> _call_write(SharedClient& client, int function, int address, int unit_id,
                                        const WriteData& data);

// The guard of every write: write mode on (else BriselError 403) and `confirmed` exactly
// true (else 428). Requires nothing of `request` beyond being an object.
void _require_write_allowed(const Json& request, const WriteMode& mode);

// Runs the write `send` and returns its confirmation. A client error or system failure
// becomes BriselError 502 "Schreiben fehlgeschlagen: …", no answer 504, an exception answer
// 502 "Schreiben abgelehnt – {exception text}".
ModbusAnswer _confirmed_write(const std::function<std::optional<ModbusAnswer>()>& send);

// POST /api/write. In this order: write mode on (else 403, examined once), `confirmed`
// exactly true (else 428), the target, unit id, address and function, the coil state or
// the encoded words — all before a connection is opened — then one session "Schreiben"
// on `pool` that writes and reads back. Answers the write record with `readback` and
// `verified` (both null when the read-back got no usable answer, a transport error
// included: the write itself was confirmed). Throws BriselError with the
// statuses 400, 403, 428, 502, 503 and 504; values that cannot be represented throw
// NotRepresentable (500) before anything is sent. The attempt goes to `journal` right
// before the write, with `before` of the request (the words the form read just before,
// at most 125 words or coil states; null when absent); a journal that cannot record it
// ends the request with its BriselError (500) before anything is sent.
Json write_value(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                 WriteJournal& journal = no_journal());

}  // namespace brisel::device
