// The fault finder's checks of the request itself: function, address, block size and timing.
#include "device/fault_checks.h"

#include <array>

#include "device/timing_advice.h"
#include "register_data/fault_evidence.h"

namespace brisel::device {

using Kind = Attempt::Kind;

namespace {

// Seconds of rest before the timing check's first read, so that a device that needs a
// pause has had one.
constexpr double REST_S = 1.0;
// The longer timeout that shows whether a slow device answers at all.
constexpr double LONG_TIMEOUT_MIN_S = 3.0;
constexpr double LONG_TIMEOUT_MAX_S = 10.0;
// Back-to-back reads that show whether the device keeps up without a pause.
constexpr int SERIES = 3;
// Neighbours tried on each side for the nearest readable address.
constexpr int NEAREST_REACH = 10;

// The fixed "FC0" suits one-digit functions such as the read functions 1 to 4: 3 gives "FC03".
std::string function_text(int function) { return "FC0" + std::to_string(function); }

// The kind is tested first, since the code counts only for an exception; silence or an answer
// matches no code.
bool exception_with(const Attempt& a, std::initializer_list<int> codes) {
  if (a.kind != Kind::exception) return false;
  for (int code : codes)
    if (a.code == code) return true;
  return false;
}

// Swaps 1 with 2 and 3 with 4, so bits stay bits and registers stay registers and the address and
// count can be kept. Index 0 is a filler, and `function` must lie in 0 to 4, because the index is
// not checked.
int other_read_function(int function) {
  constexpr std::array<int, 5> OTHER = {0, 2, 1, 4, 3};
  return OTHER[static_cast<std::size_t>(function)];
}

ReadPayload at(const ReadPayload& read, int address, int count) {
  ReadPayload other = read;
  other.address = address;
  other.count = count;
  return other;
}

// The first address next to `read`'s that answers a one-element read, nearest first.
std::optional<int> nearest_readable(FaultProbe& probe, const ReadPayload& read, Json& evidence) {
  // Starts at 2 because check_address has already tried the shifts by one. For address 100 the
  // order is 98, 102, 97, 103 and so on to 90 and 110, at most 18 reads.
  for (int distance = 2; distance <= NEAREST_REACH; ++distance)
    for (int address : {read.address - distance, read.address + distance}) {
      if (address < 0 || address > 65535) continue;
      ReadPayload one = at(read, address, 1);
      Attempt a = probe.read(one);
      // A skipped read ends the search instead of running through the remaining neighbours.
      if (a.kind == Kind::skipped) return std::nullopt;
      if (!a.answered()) continue;
      // Just the hit goes into the evidence; neighbours that failed leave no step there.
      evidence.push_back(evidence_step(read_step(one), a));
      return address;
    }
  return std::nullopt;
}

}  // namespace

// `fix` holds the request fields to change with their new values, for example {"function": 4}.
// Evidence and fix are taken by value, so a caller's own Json stays intact unless it is moved in.
Json finding(std::string_view cause, const std::string& text, Json evidence, Json fix) {
  return Json{{"cause", std::string(cause)},
              {"title", std::string(register_data::cause_title(cause))},
              {"text", text},
              {"evidence", std::move(evidence)},
              {"fix", std::move(fix)}};
}

std::string read_step(const ReadPayload& read) {
  std::string line = function_text(read.function) + " an Unit " + std::to_string(read.unit_id) + ", Adresse " +
                     std::to_string(read.address) + ", Anzahl " + std::to_string(read.count);
  const Target& t = read.target;
  if (t.serial()) return line + " · " + std::to_string(t.baudrate) + " Baud " + t.data_format;
  return line + " · " + std::string(modbus::transport_label(t.transport));
}

void check_function(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  // Exceptions 1 (illegal function) and 2 (illegal data address) both fit data that lives in the
  // other table. If FC03 is refused with 2 and FC04 answers the same address and count, the
  // finding proposes function 4.
  if (!exception_with(base, {1, 2})) return;
  ReadPayload other = probe.original();
  other.function = other_read_function(other.function);
  Attempt a = probe.read(other);
  if (!a.answered()) return;
  std::string asked = function_text(probe.original().function);
  findings.push_back(finding("function",
                             "Auf " + asked + " antwortet das Gerät mit Ausnahme " + std::to_string(base.code) + ", " +
                                 function_text(other.function) + " liefert die Werte.",
                             Json{evidence_step(read_step(probe.original()), base), evidence_step(read_step(other), a)},
                             Json{{"function", other.function}}));
}

// Tries explanations from the most specific to the vaguest: a Modicon register number, an address
// off by one, then the nearest readable neighbour. The first hit returns, so one call adds at most
// one finding.
void check_address(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  if (!exception_with(base, {2})) return;
  const ReadPayload& original = probe.original();
  Json evidence = {evidence_step(read_step(original), base)};
  // In Modicon notation the leading digit names the table and counting starts at 1, so 40001 means
  // holding register address 0. Function and address therefore change together.
  if (auto modicon = register_data::modicon_register(original.address)) {
    ReadPayload other = original;
    other.function = modicon->function;
    other.address = modicon->address;
    Attempt a = probe.read(other);
    if (a.answered()) {
      evidence.push_back(evidence_step(read_step(other), a));
      findings.push_back(finding("address_base",
                                 std::to_string(original.address) +
                                     " ist eine Registernummer in Modicon-Schreibweise, keine Adresse: gelesen wird "
                                     "sie mit " +
                                     function_text(other.function) + " ab Adresse " + std::to_string(other.address) +
                                     ".",
                                 evidence, Json{{"function", other.function}, {"address", other.address}}));
      return;
    }
  }
  for (int shift : {-1, 1}) {
    int address = original.address + shift;
    // Both ends of the shifted block must stay within 0 to 65535: address 0 cannot move down, and
    // a block whose last element is 65535 cannot move up.
    if (address < 0 || address + original.count - 1 > 65535) continue;
    ReadPayload other = at(original, address, original.count);
    Attempt a = probe.read(other);
    if (!a.answered()) continue;
    evidence.push_back(evidence_step(read_step(other), a));
    findings.push_back(finding("address_base",
                               "Ab Adresse " + std::to_string(address) + " (eins " + (shift < 0 ? "tiefer" : "höher") +
                                   ") liest das Gerät den Block. Registerliste und Gerät zählen die Adressen "
                                   "verschieden (ab 0 bzw. ab 1).",
                               evidence, Json{{"address", address}}));
    return;
  }
  ReadPayload start = at(original, original.address, 1);
  Attempt single = probe.read(start);
  // Any reply other than exception 2 leaves the case to check_block. Exception 2 again, or no
  // reply, leads on to the neighbours.
  if (single.replied() && !exception_with(single, {2})) return;  // the start exists: a block matter
  evidence.push_back(evidence_step(read_step(start), single));
  std::optional<int> nearest = nearest_readable(probe, original, evidence);
  if (!nearest) return;
  findings.push_back(finding("address_base",
                             "Adresse " + std::to_string(original.address) +
                                 " kennt das Gerät nicht; die nächste lesbare Adresse ist " + std::to_string(*nearest) +
                                 ".",
                             evidence, Json{{"address", *nearest}}));
}

void check_block(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  const ReadPayload& original = probe.original();
  // Exception 2 or 3 can mean that the block reaches too far or is too large. A single element
  // cannot be halved, so a count below 2 ends the check.
  if (!exception_with(base, {2, 3}) || original.count < 2) return;
  // The halving search takes up to eight reads in one session; each may last the timeout.
  if (probe.left() < 8 * original.target.timeout) return;
  std::optional<int> largest;
  Json frames = Json::array();
  std::string text;
  probe.session(
      original.target, false,
      [&](SharedClient& client) {
        if (auto best =
                _largest_readable_count(client, original.function, original.address, original.count, original.unit_id))
          largest = best->first;
      },
      frames, text);
  // Empty when the session did not get as far as a result or the search found no readable count;
  // neither supports a finding.
  if (!largest) return;
  Attempt bisection;
  bisection.kind = Kind::answer;
  bisection.frames = std::move(frames);
  Json evidence = {evidence_step(read_step(original), base),
                   Json{{"step", "Halbierende Suche nach der grössten Anzahl"},
                        {"result", std::to_string(*largest) + " Register lesbar"},
                        {"frames", bisection.frames}}};
  findings.push_back(finding("block_size",
                             "Ab Adresse " + std::to_string(original.address) + " liefert das Gerät höchstens " +
                                 std::to_string(*largest) + " Register auf einmal (Ausnahme " +
                                 std::to_string(base.code) + " bei mehr). Grössere Bereiche in Teilen lesen.",
                             evidence, Json{{"count", *largest}}));
}

void check_timing(FaultProbe& probe, Json& findings) {
  const ReadPayload& original = probe.original();
  // Rounded, because a timeout in seconds times 1000 can come out just below the whole number and
  // a plain cast would lose a millisecond.
  int timeout_ms = static_cast<int>(std::lround(original.target.timeout * 1000));
  probe.rest(REST_S);
  Attempt first = probe.read(original);
  Json evidence = {evidence_step("Nach einer Pause: " + read_step(original), first)};
  if (first.kind == Kind::no_answer) {
    ReadPayload patient = original;
    // Four times the configured timeout, held between 3 and 10 s: 0.5 s gives 3 s, 1 s gives 4 s,
    // 5 s gives 10 s.
    patient.target.timeout = std::clamp(4 * original.target.timeout, LONG_TIMEOUT_MIN_S, LONG_TIMEOUT_MAX_S);
    Attempt slow = probe.read(patient);
    evidence.push_back(
        evidence_step("Mit Timeout " + std::to_string(std::lround(patient.target.timeout * 1000)) + " ms", slow));
    if (!slow.replied()) return;
    // A reply that took longer than the configured timeout explains the silence: with 1000 ms set,
    // one after 1800 ms gives a finding. A reply within the old timeout does not, so the check
    // goes on to the series.
    if (slow.latency_ms > timeout_ms) {
      int suggested = register_data::suggested_timeout_ms(slow.latency_ms);
      findings.push_back(finding("timeout",
                                 "Das Gerät antwortet, aber erst nach " + std::to_string(std::lround(slow.latency_ms)) +
                                     " ms – später als der Timeout von " + std::to_string(timeout_ms) + " ms.",
                                 evidence, Json{{"timeout_ms", suggested}}));
      return;
    }
  } else if (!first.answered()) {
    // Neither silent nor answered, for instance an exception: waiting longer or pausing would not
    // explain it.
    return;
  }
  std::vector<Attempt> row = probe.series(original, SERIES);
  // The last read of the row decides: if it is answered, the device keeps up without a pause.
  if (row.empty() || row.back().answered()) return;
  evidence.push_back(evidence_step(std::to_string(SERIES) + " Anfragen ohne Pause", row.back()));
  std::optional<int> pause = find_pause_ms(probe, original, evidence);
  // Without a pause that was found to help there is no value to propose, so the failed series
  // alone gives no finding.
  if (!pause) return;
  findings.push_back(finding("pause",
                             "Einzelne Anfragen beantwortet das Gerät, kurz hintereinander aber nicht: es braucht "
                             "eine Pause von " +
                                 std::to_string(*pause) + " ms zwischen zwei Anfragen.",
                             evidence, Json{{"wait_ms", *pause}}));
}

}  // namespace brisel::device
