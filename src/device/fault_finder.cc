// The fault finder: its table of checks, the request and the ranked answer.
#include "device/fault_finder.h"

#include <algorithm>
#include <cmath>

#include "device/fault_checks.h"
#include "register_data/fault_evidence.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using request::_int;
using request::member;
using request::member_or;

namespace {

// The cap counts list entries, not distinct checks, so a key named twice takes two places and its
// check runs twice.
constexpr std::size_t MAX_CHECKS = 16;

bool network(const Target& target) { return !target.serial(); }
bool serial(const Target& target) { return target.serial(); }
bool any(const Target&) { return true; }

// Built from the table, so the list in the error text follows its rows and their order.
std::string check_names() {
  std::string names;
  for (const FaultCheck& check : FAULT_CHECKS) names += (names.empty() ? "" : ", ") + std::string(check.key);
  return names;
}

// The pointer leads into the static table and needs no freeing; null means that no row has this
// key.
const FaultCheck* check_named(const std::string& key) {
  for (const FaultCheck& check : FAULT_CHECKS)
    if (check.key == key) return &check;
  return nullptr;
}

// The checks the request asks for, in its order; all when it names none.
std::vector<const FaultCheck*> requested_checks(const Json& request) {
  // An absent or null `checks` gives the whole table, while an empty list stays empty: diagnose()
  // then runs no check and answers with none_found().
  std::vector<const FaultCheck*> checks;
  const Json* listed = member(request, "checks");
  if (!listed || listed->is_null()) {
    for (const FaultCheck& check : FAULT_CHECKS) checks.push_back(&check);
    return checks;
  }
  if (!listed->is_array() || listed->size() > MAX_CHECKS)
    throw BriselError("Prüfungen müssen eine Liste von höchstens " + std::to_string(MAX_CHECKS) + " Namen sein.");
  for (const Json& key : *listed) {
    // An entry that is not a string takes the same path as an unknown name and ends in the same
    // error.
    const FaultCheck* check = key.is_string() ? check_named(key.get<std::string>()) : nullptr;
    if (!check)
      throw BriselError("Unbekannte Prüfung «" + utf8_prefix(value_text(key), 40) + "». Erlaubt sind " + check_names() +
                        ".");
    checks.push_back(check);
  }
  return checks;
}

// baseline() sends the original read here if no check has needed it yet, so the evidence holds a
// real attempt even when nothing else ran.
Json none_found(FaultProbe& probe) {
  const Attempt& base = probe.baseline();
  std::string text = base.answered()
                         ? "Die Anfrage gelingt jetzt. Tritt der Fehler nur zeitweise auf, die Zeitberatung laufen "
                           "lassen und die Verkabelung prüfen."
                         : "Keine der Prüfungen hat eine Ursache gefunden. Registerliste des Herstellers, "
                           "Verkabelung und Einstellungen am Gerät prüfen.";
  return finding("none_found", text, Json{evidence_step(read_step(probe.original()), base)}, nullptr);
}

}  // namespace

// The row order is the order of the default series. The second column decides by transport whether
// diagnose() runs the check.
const std::array<FaultCheck, 8> FAULT_CHECKS = {{
    {"connection", network, check_connection},
    {"framing", network, check_framing},
    {"gateway", any, check_gateway},
    {"function", any, check_function},
    {"address", any, check_address},
    {"block", any, check_block},
    {"timing", any, check_timing},
    {"serial", serial, check_serial},
}};

Json diagnose(const Json& request, ConnectionPool& pool) {
  // Everything in the request is parsed before the probe exists, so an invalid field throws before
  // anything is sent.
  ReadPayload original = _read_payload(request);
  std::vector<const FaultCheck*> checks = requested_checks(request);
  long long budget_ms = _int(member_or(request, "budget_ms", FINDER_BUDGET_MS), "Zeitbudget", 1, FINDER_BUDGET_MS);
  double started = monotonic_seconds();
  // The budget starts to run in this constructor; 60000 ms become 60.0 s.
  FaultProbe probe(original, static_cast<double>(budget_ms) / 1000.0, pool);
  Json findings = Json::array();
  Json run = Json::array();
  for (const FaultCheck* check : checks) {
    // A check that does not fit the transport is passed over without an error and is missing from
    // the answered `checks`, such as "serial" on a TCP target.
    if (!check->applies(original.target)) continue;
    check->run(probe, findings);
    run.push_back(std::string(check->key));
  }
  // This must follow the loop and come before ranking, so that the answer holds at least one
  // finding.
  if (findings.empty()) findings.push_back(none_found(probe));
  register_data::rank_findings(findings);
  return Json{{"ok", true},
              {"findings", std::move(findings)},
              {"checks", std::move(run)},
              {"duration_ms", std::lround((monotonic_seconds() - started) * 1000)}};
}

}  // namespace brisel::device
