// Reading one block of coils or registers for the decoder, with the search for the largest
// readable block and the neighbour-address hint when the device refuses the block.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "connection_pool/shared_client.h"
#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;
using connection_pool::SharedClient;
using modbus::ModbusAnswer;
using modbus::Target;

// Reads `count` elements of `function` at `address` from `unit_id` (POST /api/read) in one
// pool session "Decoder" of `pool`. On exception 2 or 3 reads the largest readable block
// from the same start (with a notice), or fails 502 with the neighbour hint. Throws
// BriselError: 400 invalid request, 502 communication failure or error answer, 503 no
// connection, 504 no answer.
Json read_values(const Json& request, ConnectionPool& pool = POOL);

// The validated request: connection, unit_id, function, address, count (in this order).
struct ReadPayload {
  Target target;
  int unit_id = 1;
  int function = 3;
  int address = 0;
  int count = 4;
};
ReadPayload _read_payload(const Json& request);

// True when `answer` exists and is not an error answer.
bool _readable(const std::optional<ModbusAnswer>& answer);

// The unit id of the answering frame as the client decoded it; none when it carries none.
std::optional<int> _response_unit_id(const std::optional<ModbusAnswer>& answer);
// The same as JSON: the number, or null.
Json _response_unit_id_json(const std::optional<ModbusAnswer>& answer);

// Halving search for the largest count below `count` that the device answers from
// `address`: (count, answer) of the last accepted request, or none. Communication failures
// count as not readable; ConnectionUnavailable passes through.
std::optional<std::pair<int, ModbusAnswer>> _largest_readable_count(SharedClient& client, int function, int address,
                                                                    int count, int unit_id);

// " Adresse {candidate} ist lesbar – dort beginnen." for the first of address − 1 and
// address + 1 (inside 0..65535) that answers a one-element read; empty when neither does.
std::string _neighbour_hint(SharedClient& client, int function, int address, int unit_id);

// Text of a communication failure (ModbusError or OsError): its message without surrounding
// blanks, or the name of its kind when the message is empty.
std::string _failure_text(const std::exception& error);

}  // namespace brisel::device
