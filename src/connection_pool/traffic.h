// The traffic monitor's view of the pool: the recorded frames of one connection.
#pragma once

#include <string>

#include "connection_pool/shared_client.h"
#include "util/json.h"

namespace brisel::connection_pool {

// GET /api/traffic: the frames of the connection named by its label or key text
// ("host:port:transport") with a sequence above `since` (decimal text; empty: 0), oldest
// first: {"ok": true, "frames": [...], "next": the newest sequence answered, or `since`}.
// An unknown connection answers an empty list. Throws BriselError 400 for a `since` that
// is no whole number from 0.
Json traffic(const std::string& connection, const std::string& since, ConnectionPool& pool = POOL);

}  // namespace brisel::connection_pool
