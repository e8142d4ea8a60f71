// Requests the technician composes: raw requests of any function code, the diagnostic
// functions (FC08, FC11, FC12, FC17) and the check which functions a unit supports.
#pragma once

#include "connection_pool/shared_client.h"
#include "device/write_journal.h"
#include "register_data/write_mode.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;
using register_data::WRITE_MODE;
using register_data::WriteMode;

// POST /api/raw-request: the target, `unit_id`, `function` (1–127) and `data` (hex, spaces
// allowed, at most 252 bytes) checked before a connection is opened; a request that does not
// only read (modbus::reads_only) needs the write guard of /api/write (403, 428). One session
// "Anfrage senden". Answers {"ok", "time", "connection", "unit_id", "function",
// "function_name", "writes", "request_pdu", "request_frame" (as sent: MBAP header or RTU
// with CRC), "response_pdu", "exception" (code or null), "exception_text", "elapsed_ms",
// "decoded" (modbus::decode_answer, or null)}. An exception answer is an answer, not an
// error. Throws BriselError 400, 403, 428, 502 (no readable answer), 503, 504 (none at all).
// A request that writes goes to `journal` before it is sent, with its request PDU and, for
// the write functions 5, 6, 15, 16, 22 and 23, the address and the words or states it
// carries.
Json send_raw_request(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                      WriteJournal& journal = no_journal());

// POST /api/diagnostic-function: `function` 8 (with `sub_function`, default 0, and `data`,
// default "A5 37" for sub-function 0 and "00 00" otherwise), 11, 12 or 17; the answer of
// send_raw_request with "sub_function" and "name". Sub-functions that change the device
// need the write guard and go to `journal` as in send_raw_request. Throws as send_raw_request.
Json run_diagnostic_function(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                             WriteJournal& journal = no_journal());

// POST /api/function-check: read-only probes of the functions 1, 2, 3, 4, 7, 8 (sub-function
// 0), 11, 12, 17, 20, 24 and 43 at `unit_id`. Answers
// {"ok", "unit_id", "functions": [{"function", "name", "supported", "detail"}]} with
// supported false for exception 1, true for any other answer or exception, null when no
// answer came; one session "Funktionsprüfung" per probe. Throws BriselError 400, 502 (the
// connection failed), 503.
Json check_functions(const Json& request, ConnectionPool& pool = POOL);

}  // namespace brisel::device
