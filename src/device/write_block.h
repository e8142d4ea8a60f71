// Block writes while write mode is on: FC15 and FC16 for a block of coils or registers,
// FC22 (mask write) and FC23 (read/write registers), each with the block read before and
// after the write in the same pool session.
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

// POST /api/write-block. The guard of /api/write (403, 428), then the target, `unit_id`,
// `function` 15 or 16, `address` and `values` (FC16: words, or values of `data_type` in
// `order`; FC15: coil states) — all before a connection is opened — then one session
// "Schreiben" that reads the block, writes it and reads it back. Answers {"ok", "time",
// "connection", "unit_id", "function": "FC15"/"FC16", "address", "registers" (as sent),
// "readback", "verified", "comparison" (register_data::block_comparison)}; `readback` and
// `verified` are null when the read-back got no usable answer. With `preview` true only the
// checks and the encoding, without write mode and without sending: {"ok", "preview": true,
// "function", "address", "registers"}. Throws BriselError 400, 403, 428, 502, 503, 504.
// Each write of this file goes to `journal` after the block was read and before it is sent.
Json write_block(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                 WriteJournal& journal = no_journal());

// POST /api/mask-write (FC22) with `address`, `and_mask` and `or_mask` (words, hex texts
// allowed). With `preview` true only reads: {"ok", "preview": true, "address", "before",
// "result"} without write mode. Otherwise as write_block: the register read fresh,
// written and read back; the answer also holds "and_mask", "or_mask", "before" and "result"
// (the word the masks give from the fresh read).
Json mask_write(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                WriteJournal& journal = no_journal());

// POST /api/read-write (FC23): `write_address` and `values` (1–121 words), `read_address`
// and `read_count` (1–125). As write_block, with "function": "FC23", "write_address",
// "read_address" and "read_values" (the registers the FC23 answer carried).
Json read_write(const Json& request, const WriteMode& mode = WRITE_MODE, ConnectionPool& pool = POOL,
                WriteJournal& journal = no_journal());

}  // namespace brisel::device
