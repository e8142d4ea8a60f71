// The fault finder's checks, one function per row of FAULT_CHECKS: each sends what it needs
// through the probe and appends its findings.
#pragma once

#include <string>
#include <string_view>

#include "device/fault_probe.h"
#include "util/json.h"

namespace brisel::device {

// {"cause", "title", "text", "evidence", "fix"}; `fix` the connection or request fields to
// change (null: nothing one click can change).
Json finding(std::string_view cause, const std::string& text, Json evidence, Json fix);
// "FC03 an Unit 1, Adresse 100, Anzahl 10 über Modbus TCP".
std::string read_step(const ReadPayload& read);

// Network transports: the port and the device's connection slot; the framing.
void check_connection(FaultProbe& probe, Json& findings);
void check_framing(FaultProbe& probe, Json& findings);
// Gateway exceptions and silence: the usual unit ids.
void check_gateway(FaultProbe& probe, Json& findings);
// Exception 1 and 2: the other read function, shifted and Modicon addresses, smaller blocks.
void check_function(FaultProbe& probe, Json& findings);
void check_address(FaultProbe& probe, Json& findings);
void check_block(FaultProbe& probe, Json& findings);
// Slow answers and answers only after a pause.
void check_timing(FaultProbe& probe, Json& findings);
// Serial lines: an echoing adapter, the quick search over the usual settings, line noise.
void check_serial(FaultProbe& probe, Json& findings);

}  // namespace brisel::device
