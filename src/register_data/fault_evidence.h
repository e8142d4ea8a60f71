// What the fault finder and the timing advice conclude from what they saw, without sending
// anything: the order of the causes, an echoed frame, register numbers in Modicon notation
// and timing figures from response times.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

// A cause the fault finder names, with the German title the page shows.
struct FaultCause {
  std::string_view cause;
  std::string_view title;
};
// Best first: a cause higher up explains the findings below it (no connection explains
// every missing answer, an echo spoils every serial setting).
inline constexpr std::array<FaultCause, 12> FAULT_CAUSES = {{
    {"port_closed", "Port geschlossen oder gefiltert"},
    {"single_client", "Verbindungsplatz belegt"},
    {"framing", "Falsche Rahmenart"},
    {"echo", "Adapter sendet Echo"},
    {"serial_settings", "Serielle Einstellungen"},
    {"gateway_unit", "Gateway: Gerät dahinter antwortet nicht"},
    {"function", "Falscher Funktionscode"},
    {"address_base", "Adresse verschoben"},
    {"block_size", "Block zu gross"},
    {"timeout", "Timeout zu kurz"},
    {"pause", "Pause zwischen Anfragen nötig"},
    {"none_found", "Keine Ursache gefunden"},
}};

// Position of `cause` in FAULT_CAUSES; unknown causes come last.
std::size_t cause_rank(std::string_view cause);
// The title of `cause`; empty when unknown.
std::string_view cause_title(std::string_view cause);
// Sorts finding objects (key "cause") best first; findings of one cause keep their order.
void rank_findings(Json& findings);

// True when `received` holds at least four bytes and is the start of `sent` (or all of it):
// the adapter handed our own frame back.
bool is_echo(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> received);

// A register number in five-digit Modicon notation read as function and zero-based address:
// 1xxxx discrete inputs (FC02), 3xxxx input registers (FC04), 4xxxx holding registers
// (FC03), each counted from xxxx = 0001. None for other numbers.
struct ModiconRegister {
  int function = 0;
  int address = 0;
};
std::optional<ModiconRegister> modicon_register(int number);

// Spread of response times in milliseconds. Requires: `ms` not empty.
struct ResponseSpread {
  double min_ms = 0;
  double median_ms = 0;
  double p95_ms = 0;  // nearest rank
  double max_ms = 0;
};
ResponseSpread response_spread(std::vector<double> ms);

// A timeout that waits for answers as slow as `slowest_ms`: one and a half times that and at
// least 150 ms more, rounded up to 50 ms, within 200 to 10000 ms.
int suggested_timeout_ms(double slowest_ms);

}  // namespace brisel::register_data
