// SunSpec discovery on a device: the request checked, one pool session "SunSpec", and the
// model walk over holding-register reads of the requested unit.
#pragma once

#include "connection_pool/shared_client.h"
#include "sunspec/definitions.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;

// The definitions file beside the program (MODELS_FILE), loaded at the first scan that finds
// a marker and kept for the life of the process.
sunspec::ModelLibrary& program_models();

// POST /api/sunspec-scan: the connection object of the request and `unit_id` (default 1,
// 0..247), then the walk in one session on `pool`. Answers {"ok", "unit_id",
// "duration_ms", "found", "base", "models", "hint" or "device"}. Throws BriselError: 400
// invalid request, 502 a model header not readable, a communication failure after the
// marker was found or the definitions not loadable, 503 no connection.
Json sunspec_scan(const Json& request, ConnectionPool& pool = connection_pool::POOL);
Json sunspec_scan(const Json& request, ConnectionPool& pool, sunspec::ModelLibrary& library);

}  // namespace brisel::device
