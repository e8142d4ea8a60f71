// Unit-ID scan: one small read per unit identifier behind a target, each outcome
// classified, with warnings for devices that ignore the identifier and for silent lines.
#pragma once

#include <optional>
#include <string>

#include "connection_pool/shared_client.h"
#include "util/clock.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;
using connection_pool::SharedClient;

inline constexpr const char* SAME_ANSWER_WARNING =
    "Viele Unit-IDs liefern dieselbe Antwort. Das Gerät oder Gateway wertet die Unit-ID vermutlich nicht aus – "
    "dann ist jede ID gültig, üblich sind 1 oder 255. Für Modbus-TCP-Geräte die ID aus der Herstellerangabe "
    "verwenden.";
inline constexpr const char* SERIAL_SILENT_WARNING =
    "Keine Antwort über die RS485-Leitung. Häufigste Ursachen: A/B vertauscht, falsche Baudrate oder Parität, "
    "fehlender Abschlusswiderstand oder ein zweiter Master (z. B. Gateway) aktiv am Bus. In Schritt 03 "
    "«Einstellungen automatisch suchen» probiert alle üblichen Kombinationen durch.";
inline constexpr const char* TCP_SILENT_WARNING =
    "Der TCP-Port ist erreichbar, aber es kam keine gültige Modbus-Antwort. Mögliche Ursachen: falsche "
    "Übertragungsart (TCP statt RTU über TCP), ein anderer aktiver Bus-Master, falsche Testadresse/Funktion oder "
    "Timeout über VPN.";
inline constexpr const char* UDP_SILENT_WARNING =
    "Über UDP kam keine gültige Modbus-Antwort. Mögliche Ursachen: das Gerät spricht nur Modbus TCP, eine Firewall "
    "lässt UDP-Port 502 nicht durch, falsche Testadresse/Funktion oder Timeout über VPN.";
// From this many found identifiers on, equal answers raise SAME_ANSWER_WARNING.
inline constexpr int SAME_ANSWER_MIN_FOUND = 8;

// Scans the unit identifiers `start_id`..`end_id` of the request's target (POST
// /api/unit-scan), one pool session "Unit-Scan" per identifier. Connection failures become
// "connection_error" attempts. Throws BriselError 400 only for invalid requests.
Json scan_unit_ids(const Json& request, ConnectionPool& pool = POOL,
                   const connection_pool::Sleep& sleep = connection_pool::sleep_seconds);

// One probe: the attempt record {unit_id, status, detail, latency_ms} and the fingerprint
// (set only when the unit answered: "E{code}" or "V{first element}").
struct UnitProbe {
  Json record;
  std::optional<std::string> fingerprint;
};

// Reads one element of `function` at `address` from `unit_id` and classifies the outcome;
// `started` is the clock reading (seconds of `clock`) from which latency_ms is measured.
// Never throws for communication failures; ConnectionUnavailable passes through.
UnitProbe _probe_unit(SharedClient& client, int function, int address, int unit_id, double started,
                      const Clock& clock = monotonic_seconds);

// Milliseconds since `started`, rounded half to even to one decimal.
double _latency_ms(double started, const Clock& clock = monotonic_seconds);

}  // namespace brisel::device
