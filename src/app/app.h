// The HTTP application: route dispatch, body reading, local-only rule, security headers,
// error envelope, page and static files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "app/route.h"
#include "util/json.h"

namespace httplib {
class Server;
}

namespace brisel::app {

inline constexpr const char* APP_VERSION = BRISEL_APP_VERSION;
inline constexpr const char* SERVICE_NAME = "Zelta Modbus Brisel";
inline constexpr int DEFAULT_PORT = 48722;
inline constexpr const char* BIND_ADDRESS = "127.0.0.1";

inline constexpr const char* BAD_REQUEST_MESSAGE = "Ungültige Anfrage.";
inline constexpr const char* SERVER_ERROR_MESSAGE = "Interner Fehler im lokalen Connector.";
inline constexpr const char* HOST_REFUSED_MESSAGE = "Zugriff nur über 127.0.0.1 oder localhost erlaubt.";
inline constexpr const char* FOREIGN_ORIGIN_MESSAGE = "Anfrage von einer fremden Webseite abgelehnt.";
inline constexpr const char* BODY_TOO_LARGE_MESSAGE = "Anfrage zu gross.";
// Answered to a caller that has hung up while its device work ran; it reaches no one but
// the log.
inline constexpr const char* CALLER_GONE_MESSAGE = "Anfrage abgebrochen: Die Verbindung zum Aufrufer ist getrennt.";
inline constexpr const char* NOT_FOUND_MESSAGE = "Diese API-Adresse gibt es nicht.";
inline constexpr const char* METHOD_NOT_ALLOWED_MESSAGE = "Diese Methode ist für diese API-Adresse nicht erlaubt.";

// Connections served at the same time; further ones wait in the listen queue.
inline constexpr int MAX_CONNECTIONS = 256;

// GET /api/health.
Json health();

// The server with every route. `port` is the port the server will listen on (for the
// Origin and Host rules); `program_dir` holds templates/ and static/. Every request runs
// on a thread of its own.
std::unique_ptr<httplib::Server> build_app(int port, const std::filesystem::path& program_dir,
                                           RouteTable routes = all_routes());

// Runs `server` on 127.0.0.1:`port` until the process ends, with the system's longest listen
// queue. Throws std::runtime_error when the port cannot be bound.
void serve(httplib::Server& server, int port);

// The error envelope {"ok": false, "error": message}.
Json envelope(const std::string& message);

}  // namespace brisel::app
