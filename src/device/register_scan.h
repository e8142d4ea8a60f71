// Register scan: walks an address range of holding and/or input registers one address at
// a time, retrying addresses refused with exception 2 as blocks of 2, 4, 6 and 8 registers.
#pragma once

#include <array>

#include "connection_pool/shared_client.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;

inline constexpr std::array<int, 4> BLOCK_WIDTHS = {2, 4, 6, 8};
inline constexpr int MAX_SCAN_ADDRESSES = 512;
// Consecutive communication failures after which the scan gives up.
inline constexpr int MAX_CONSECUTIVE_FAILURES = 3;

inline constexpr const char* ABORT_WARNING =
    "Nach drei aufeinanderfolgenden Kommunikationsfehlern abgebrochen. Verbindung, Busbelegung und Timeout "
    "prüfen.";
inline constexpr const char* NOTHING_FOUND_WARNING =
    "Im gewählten Bereich antwortet kein Register. Einen anderen Bereich oder FC03/FC04 versuchen.";

// Scans `start_address`..`end_address` of the request's target (POST /api/register-scan)
// in one pool session "Register-Finder", pausing `delay_ms` after every read address.
// Throws BriselError 400 for invalid requests, 503 when the connection cannot be used
// (also when it is dropped during the scan).
Json scan_registers(const Json& request, ConnectionPool& pool = POOL,
                    const connection_pool::Sleep& sleep = connection_pool::sleep_seconds);

// The warning of a finished scan: abort, nothing found, block hits (singular/plural) or
// null, the first that applies.
Json _register_scan_warning(bool aborted, bool nothing_found, int block_hits);

}  // namespace brisel::device
