// The fault finder ("Warum antwortet das Gerät nicht?"): from the read that failed, a
// bounded series of checks, each answering findings with the cause, a German text, the
// evidence (the frames) and the fix (POST /api/diagnose).
#pragma once

#include <array>
#include <string_view>

#include "connection_pool/shared_client.h"
#include "device/fault_probe.h"
#include "modbus/target.h"
#include "util/json.h"

namespace brisel::device {

// The whole finder's time, also when the page runs its checks in parts (it passes what is
// left as `budget_ms`).
inline constexpr int FINDER_BUDGET_MS = 60000;

// One check: its key in the request's `checks`, the targets it applies to, and the check.
struct FaultCheck {
  std::string_view key;
  bool (*applies)(const Target& target);
  void (*run)(FaultProbe& probe, Json& findings);
};
// In the order the series runs them.
extern const std::array<FaultCheck, 8> FAULT_CHECKS;

// Runs the request's `checks` (default: all, in table order) on the read given by the
// connection, `unit_id`, `function`, `address` and `count`, within `budget_ms` (1 to 60000,
// default 60000). Answers {"ok": true, "findings": [...] best first, "checks": keys run,
// "duration_ms"}; with no finding, one of cause "none_found". Throws BriselError 400 for an
// invalid request; device trouble is a finding, never an error.
Json diagnose(const Json& request, ConnectionPool& pool = POOL);

}  // namespace brisel::device
