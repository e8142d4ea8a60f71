// The fault finder's checks of the link: port and connection slot, framing, gateway and
// unit ids, serial settings and echo.
#include <array>
#include <cmath>

#include "device/fault_checks.h"
#include "device/serial_tools.h"
#include "platform/tcp_socket.h"
#include "register_data/fault_evidence.h"
#include "util/clock.h"

namespace brisel::device {

using modbus::Transport;
using Kind = Attempt::Kind;

namespace {

// Framings to try when the device does not answer the one asked for, in this order.
struct FramingAlternative {
  Transport from;
  Transport to;
};
// check_framing() takes the rows whose `from` is the asked transport, two for each network
// framing, and stops at the first that gets a reply.
constexpr std::array<FramingAlternative, 6> FRAMING_ALTERNATIVES = {{
    {Transport::tcp, Transport::rtu_tcp},
    {Transport::tcp, Transport::ascii_tcp},
    {Transport::rtu_tcp, Transport::tcp},
    {Transport::rtu_tcp, Transport::ascii_tcp},
    {Transport::ascii_tcp, Transport::rtu_tcp},
    {Transport::ascii_tcp, Transport::tcp},
}};

// Unit ids that devices and gateways use most, tried in this order.
constexpr std::array<int, 9> USUAL_UNIT_IDS = {1, 2, 3, 4, 5, 10, 100, 126, 247};
// Tries of unit ids after silence wait at most this long each.
constexpr double QUICK_TIMEOUT_S = 0.5;

// The quick search of the serial step: baud rate and data format, most used first.
struct LineSetting {
  int baudrate;
  const char* data_format;
};
// check_serial() stops at the first row that gets a reply, so the order decides how soon a device
// is found within the budget.
constexpr std::array<LineSetting, 14> USUAL_LINE_SETTINGS = {{
    {9600, "8N1"},
    {19200, "8N1"},
    {9600, "8E1"},
    {19200, "8E1"},
    {38400, "8N1"},
    {115200, "8N1"},
    {4800, "8N1"},
    {57600, "8N1"},
    {2400, "8N1"},
    {9600, "8N2"},
    {19200, "8N2"},
    {9600, "8O1"},
    {19200, "8O1"},
    {38400, "8E1"},
}};

// Dropped, unavailable and skipped attempts do not count as silent: they say nothing about framing
// or line settings, so the checks that ask this end there.
bool silent(const Attempt& a) { return a.kind == Kind::no_answer || a.kind == Kind::bad_frame; }
// In the Modbus standard these two codes come from a gateway: 10 for no path to the target, 11 for
// a target that did not respond. They prove that the gateway itself is alive.
bool gateway_exception(const Attempt& a) { return a.kind == Kind::exception && (a.code == 10 || a.code == 11); }

// The bytes of the last frame in `frames` in direction `direction` ("TX", "RX").
std::vector<std::uint8_t> last_bytes(const Json& frames, const std::string& direction) {
  // Stays empty when no frame has the wanted direction.
  std::vector<std::uint8_t> bytes;
  for (const Json& frame : frames) {
    if (frame.value("direction", "") != direction) continue;
    // Clearing at each match leaves only the last frame's bytes.
    bytes.clear();
    std::string hex = frame.value("hex", "");
    // Each byte is two hex digits and one separator, hence the step of 3: "01 03 00" is read at 0,
    // 3 and 6. Writing the bound as i + 1 < size keeps an empty text from underflowing the
    // unsigned size.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A plain TCP connect to the target's port: how long it took and why it failed.
Json port_check(const Target& target, bool& refused) {
  platform::TcpSocket socket;
  double start = monotonic_seconds();
  std::string reason = socket.connect(target.host, target.port, target.timeout);
  double took = monotonic_seconds() - start;
  // Refusal is told from silence by time alone, not by the error text: with a timeout of 2 s, a
  // failure after 0.01 s counts as refused, one after 1.9 s (limit 1.8 s) as no answer.
  refused = !reason.empty() && took < 0.9 * target.timeout;
  // Closed before the evidence is built, so this trial does not keep the device's connection slot
  // for the checks that follow.
  socket.close();
  // The system's own words stay in brackets; ours say what they mean for the port.
  std::string result = reason.empty() ? "Verbunden"
                       : refused      ? "Abgelehnt (" + reason + ")"
                                 : "Keine Antwort innerhalb von " + std::to_string(std::lround(target.timeout * 1000)) +
                                       " ms (" + reason + ")";
  return Json{{"step", "TCP-Verbindung zu " + target.host + ":" + std::to_string(target.port)},
              {"result", result},
              {"frames", Json::array()}};
}

}  // namespace

// Tells three cases apart: no connection at all (port_closed), a connection dropped twice
// (single_client), and anything else, which gives no finding here.
void check_connection(FaultProbe& probe, Json& findings) {
  const ReadPayload& original = probe.original();
  const Target& target = original.target;
  // Asks for a new connection instead of using baseline(), because opening the connection is what
  // is being tested here.
  Attempt first = probe.read(original, true);
  // The braces make an array with one step, which later steps extend through push_back.
  Json evidence = {evidence_step("Neue Verbindung, dann " + read_step(original), first)};
  if (first.kind == Kind::unavailable) {
    bool refused = false;
    // The pool's message alone does not tell a refusing port from a mute one; this second connect
    // sets `refused`, which chooses the text below.
    evidence.push_back(port_check(target, refused));
    std::string port = std::to_string(target.port);
    findings.push_back(finding(
        "port_closed",
        refused ? "Port " + port + " auf " + target.host +
                      " ist geschlossen: das Gerät lehnt die Verbindung ab. Port laut Anleitung prüfen (Modbus TCP "
                      "meist 502, Gateways oft 4196, 8899 oder 26) und ob Modbus TCP im Gerät eingeschaltet ist."
                : "Port " + port + " auf " + target.host +
                      " antwortet nicht (gefiltert): Gerät aus, falsche IP-Adresse, anderes Netz oder eine Firewall "
                      "dazwischen.",
        evidence, nullptr));
    return;
  }
  // An answer, an exception, silence or a bad frame shows that the connection holds, so those
  // cases are left to the other checks.
  if (first.kind != Kind::dropped) return;
  // One drop may be chance. Only a second one, again on a new connection, leads to the finding.
  Attempt second = probe.read(original, true);
  evidence.push_back(evidence_step("Noch einmal mit neuer Verbindung", second));
  if (second.kind != Kind::dropped) return;
  findings.push_back(finding(
      "single_client",
      "Das Gerät nimmt die Verbindung an und schliesst sie sofort wieder. Meist hält ein anderer Master den einzigen "
      "Verbindungsplatz. Ist Home Assistant, EVCC oder eine SPS verbunden? Diesen kurz stoppen – und hier «nach "
      "jeder Abfrage trennen» einschalten, damit beide abwechselnd zum Zug kommen.",
      evidence, Json{{"close_after_request", true}}));
}

// Repeats the original read in the other network framings once the asked one has met silence or
// unreadable bytes.
void check_framing(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  if (!silent(base)) return;
  const ReadPayload& original = probe.original();
  for (const FramingAlternative& row : FRAMING_ALTERNATIVES) {
    if (row.from != original.target.transport) continue;
    // Each try changes a copy, so the framing is the only difference from the baseline and can be
    // named as the cause.
    ReadPayload other = original;
    other.target.transport = row.to;
    // A new connection is requested for each framing, so that bytes left from the previous
    // exchange are not taken for this one's answer.
    Attempt a = probe.read(other, true);
    // An exception is good enough: a valid frame proves the framing even if the register does not
    // exist. Once the budget is spent, the remaining rows come back as skipped and pass through
    // here unsent.
    if (!a.replied()) continue;
    std::string asked(modbus::transport_label(row.from));
    std::string works(modbus::transport_label(row.to));
    findings.push_back(
        finding("framing",
                "Auf " + asked + " antwortet das Gerät nicht, auf " + works + " schon. " +
                    (row.to != Transport::tcp
                         ? "Ein transparentes Gateway (Seriell-Server) reicht die Rahmen unverändert an RS485 weiter."
                         : "Das Gateway setzt Modbus TCP selbst in RTU um."),
                Json{evidence_step(read_step(original), base), evidence_step(read_step(other), a)},
                Json{{"transport", std::string(modbus::transport_name(row.to))}}));
    return;
  }
}

// Starts from a gateway exception or from silence on a network target, and looks for another unit
// id that replies. Silence on a serial line is left to check_serial().
void check_gateway(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  const ReadPayload& original = probe.original();
  bool gateway = gateway_exception(base);
  if (!gateway && !(base.kind == Kind::no_answer && !original.target.serial())) return;
  Json evidence = {evidence_step(read_step(original), base)};
  for (int unit : USUAL_UNIT_IDS) {
    // The baseline has already tried this unit.
    if (unit == original.unit_id) continue;
    ReadPayload other = original;
    other.unit_id = unit;
    // After silence each wrong unit costs a full timeout, so the wait is shortened: 3 s become 0.5
    // s, while 0.2 s stay 0.2 s. A gateway that sends exceptions keeps the full time, since it may
    // need it to give up on a unit.
    if (!gateway) other.target.timeout = std::min(other.target.timeout, QUICK_TIMEOUT_S);
    Attempt a = probe.read(other);
    // The tries share one timeout, so when the budget no longer allows this one, it does not allow
    // the later ones either.
    if (a.kind == Kind::skipped) break;
    // Exception 10 or 11 comes from the gateway and proves no device behind it. Another exception,
    // such as 2 for a bad address, does show a device under this unit.
    if (!a.replied() || gateway_exception(a)) continue;
    // Units without a reply are not recorded, so the evidence holds the failed baseline and the
    // one unit that worked.
    evidence.push_back(evidence_step(read_step(other), a));
    std::string before = gateway ? "Das Gateway antwortet, aber unter Unit-ID " + std::to_string(original.unit_id) +
                                       " antwortet kein Gerät dahinter (Ausnahme " + std::to_string(base.code) + "). "
                                 : "Unter Unit-ID " + std::to_string(original.unit_id) + " antwortet niemand. ";
    findings.push_back(finding("gateway_unit",
                               before + "Unter Unit-ID " + std::to_string(unit) + " antwortet ein Gerät.", evidence,
                               Json{{"unit_id", unit}}));
    return;
  }
  // Silence alone proves no gateway and gives no finding. A gateway exception is a finding in
  // itself, though without a field to change.
  if (!gateway) return;
  findings.push_back(finding("gateway_unit",
                             "Das Gateway antwortet, das Gerät dahinter nicht (Ausnahme " + std::to_string(base.code) +
                                 "), auch unter den üblichen Unit-IDs nicht. Unit-ID, Verkabelung (A/B), Baudrate und "
                                 "Parität zwischen Gateway und Gerät prüfen.",
                             evidence, nullptr));
}

// Looks for an echo first, then searches the line settings, and last judges whether unreadable
// bytes came back.
void check_serial(FaultProbe& probe, Json& findings) {
  const Attempt& base = probe.baseline();
  if (!silent(base)) return;
  const ReadPayload& original = probe.original();
  Json evidence = {evidence_step(read_step(original), base)};
  // Compares what was last sent with what was last received, both taken from the baseline's
  // traffic record.
  if (register_data::is_echo(last_bytes(base.frames, "TX"), last_bytes(base.frames, "RX"))) {
    ReadPayload skipping = original;
    skipping.target.line.echo = true;
    // This repeat only adds evidence: the finding follows from the echoed bytes, whatever the
    // repeat brings.
    evidence.push_back(evidence_step("Dasselbe mit «Echo unterdrücken»", probe.read(skipping)));
    findings.push_back(finding(
        "echo",
        "Die Anfrage kommt unverändert zurück, bevor das Gerät antwortet: der USB-RS485-Adapter gibt sein eigenes "
        "Senden als Echo aus. Echo im Adapter abschalten (Schalter oder Jumper) oder hier «Echo unterdrücken» "
        "einschalten.",
        evidence, Json{{"echo", true}}));
    // An echo explains the failed read, so the settings search is not started.
    return;
  }
  const Target& target = original.target;
  for (const LineSetting& row : USUAL_LINE_SETTINGS) {
    // This row is what the baseline used. Leaving it out also means that a hit differs in at least
    // one field, so the fix below is not empty.
    if (row.baudrate == target.baudrate && row.data_format == target.data_format) continue;
    ReadPayload other = original;
    other.target.baudrate = row.baudrate;
    other.target.data_format = row.data_format;
    // The wait follows the row's baud rate instead of the request's timeout, converted from ms to
    // the seconds that Target uses.
    other.target.timeout = rtu_probe_timeout_ms(row.baudrate) / 1000.0;
    Attempt a = probe.read(other);
    // The search ends at the first read that the budget no longer allows.
    if (a.kind == Kind::skipped) break;
    // An exception also settles it: a valid frame came back at these settings.
    if (!a.replied()) continue;
    evidence.push_back(evidence_step(read_step(other), a));
    // The fix names only what changes: with 9600 8N1 set and a reply at 9600 8E1 it is
    // {"data_format": "8E1"}.
    Json fix = Json::object();
    if (row.baudrate != target.baudrate) fix["baudrate"] = row.baudrate;
    if (row.data_format != target.data_format) fix["data_format"] = row.data_format;
    findings.push_back(finding("serial_settings",
                               "Mit " + std::to_string(row.baudrate) + " Baud " + row.data_format +
                                   " antwortet das Gerät; eingestellt sind " + std::to_string(target.baudrate) +
                                   " Baud " + target.data_format + ".",
                               evidence, fix));
    return;
  }
  // Pure silence says nothing about the cause and gives no finding. Only bytes that form no valid
  // frame point to the wiring.
  if (base.kind != Kind::bad_frame) return;
  findings.push_back(finding("serial_settings",
                             "Es kommen Bytes zurück, aber keine gültigen Rahmen (Prüfsummenfehler oder Datensalat), "
                             "auch nicht bei den üblichen Baudraten. Meist sind A und B vertauscht, der "
                             "Abschlusswiderstand (120 Ω) am Busende fehlt, oder zwei Geräte haben dieselbe Unit-ID.",
                             evidence, nullptr));
}

}  // namespace brisel::device
