// The program's name, version, address and the German texts of the HTTP application; the
// health answer and the error envelope. The server itself is in app/http_server.h.
#pragma once

#include <string>

#include "util/json.h"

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

// GET /api/health.
Json health();

// The error envelope {"ok": false, "error": message}.
Json envelope(const std::string& message);

}  // namespace brisel::app
