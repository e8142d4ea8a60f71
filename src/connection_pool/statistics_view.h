// The statistics routes' view of the pool: the communication statistics of one connection,
// read and started over.
#pragma once

#include <string>

#include "connection_pool/shared_client.h"
#include "util/json.h"

namespace brisel::connection_pool {

// GET /api/statistics: the statistics of the connection named by its label or key text
// ("host:port:transport"): {"ok": true, "connection" (its label), "since_s" (whole seconds
// since it was first used or reset), and the keys of Statistics::json}. Throws BriselError
// 400 "Verbindung fehlt: …" for an empty name, 404 for a connection the pool does not hold.
Json statistics(const std::string& connection, ConnectionPool& pool = POOL);

// POST /api/statistics/reset with {"connection": name}: starts that connection's statistics
// over and answers them as `statistics` does. Same errors, and 400 for a name that is no text.
Json reset_statistics(const Json& request, ConnectionPool& pool = POOL);

}  // namespace brisel::connection_pool
