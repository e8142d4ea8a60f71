/*
 * Drives the export through its request handler with JSON literals and checks the YAML it returns,
 * line by line or by picking out single lines. Successful requests pass through yaml_lines, which
 * cuts the text into lines; body_lines additionally checks the fixed header and strips it, so that
 * index 0 is the name of the first hub. Indentation is part of the expected strings, since YAML
 * takes its structure from it. The failure cases call the handler directly and compare message and
 * status code. The tests share only the constant header, so they can run in any order.
 */
#include "ha_export/ha_export.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"

namespace brisel::ha_export {
namespace {

// Three elements, not five: adjacent literals without a comma between them join into one line.
// body_lines relies on that count when it cuts the header off.
const std::vector<std::string> HEADER = {
    "# Erzeugt mit dem Zelta Modbus Brisel – geprüfte Datenpunkte für die "
    "Home-Assistant-Integration «Modbus».",
    "# In configuration.yaml einfügen (oder per !include). device_address = Unit-ID (ältere "
    "Versionen: slave).",
    "modbus:"};

// Cuts at each LF and drops it. The final LF closes the last line instead of opening an empty one,
// so "a\nb\n" gives {"a", "b"} and lines.back() is real text.
std::vector<std::string> lines_of(const std::string& text) {
  EXPECT_TRUE(text.ends_with("\n"));
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Takes only the "yaml" member of the reply. A BriselError from the handler passes through, so a
// request meant to succeed fails its test when it is refused.
std::vector<std::string> yaml_lines(const char* request) {
  return lines_of(export_home_assistant(Json::parse(request))["yaml"]);
}

// The lines after the header.
std::vector<std::string> body_lines(const char* request) {
  // Needs at least the three header lines, because the iterators are moved by 3 without asking for
  // the size. A differing header is reported, but the body is still returned, so the caller's own
  // comparison runs too.
  auto lines = yaml_lines(request);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), HEADER);
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// Compares whole lines including indentation. Looking for "        scale: 0" therefore does not
// hit "        scale: 0.1", which the checks for absent lines depend on.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HaExportTest, TcpSensorLineByLine) {
  // Port, unit id and scan interval are not sent, so 502, 1 and 15 in the expected lines are the
  // defaults. The 800 ms become 0.8 s and round to 1; CDAB gives "swap: word"; scale 0.1 has one
  // decimal and so gives "precision: 1".
  auto lines = body_lines(R"({"connection": {"host": "192.168.1.50", "timeout_ms": 800},
      "points": [{"name": "Wirkleistung Total", "function": 3, "address": 40087,
                  "data_type": "int32", "order": "CDAB", "scale": 0.1, "unit": "W"}]})");
  // The full list also fixes the order of the keys and proves that nothing else is written, such
  // as an offset line for a point that has no offset.
  const std::vector<std::string> expected = {"  - name: \"Modbus 192.168.1.50\"",
                                             "    type: tcp",
                                             "    host: \"192.168.1.50\"",
                                             "    port: 502",
                                             "    timeout: 1",
                                             "    sensors:",
                                             "      - name: \"Wirkleistung Total\"",
                                             "        unique_id: \"modbus_192_168_1_50_wirkleistung_total\"",
                                             "        device_address: 1",
                                             "        address: 40087",
                                             "        input_type: holding",
                                             "        data_type: int32",
                                             "        swap: word",
                                             "        scale: 0.1",
                                             "        precision: 1",
                                             "        unit_of_measurement: \"W\"",
                                             "        scan_interval: 15"};
  EXPECT_EQ(lines, expected);
}

TEST(HaExportTest, TextsGoAlongAsCommentsAboveTheSensor) {
  // The texts are sent as 7 before 4 and expected as 4 before 7. The line feed inside one of them
  // has to turn into a space: otherwise "zweite Zeile" would start a line of its own outside the
  // comment and damage the YAML.
  auto lines = body_lines(R"({"connection": {"host": "192.168.1.50"},
      "points": [{"name": "Zustand", "function": 3, "address": 40107, "data_type": "uint16",
                  "value_texts": {"7": "Fehler", "4": "Einspeisung\nzweite Zeile"}, "bit_names": {"0": "Erdschluss"}}]})");
  // The fatal form ends the test here when there are too few lines, before index 8 is read.
  // Indexes 0 to 5 are the hub's own lines up to "sensors:", so the first point begins at 6 with
  // its comments.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[6], "      # Werte: 4 = Einspeisung zweite Zeile · 7 = Fehler");
  EXPECT_EQ(lines[7], "      # Bits: 0 = Erdschluss");
  EXPECT_EQ(lines[8], "      - name: \"Zustand\"");
}

TEST(HaExportTest, PointsWithTheirOwnDeviceGetTheirOwnHub) {
  // Four points end up in two hubs. "Zähler 2" names the host of the main connection and joins
  // that hub even though another point stands between them. The two "WR" points differ in the
  // unit_id of their device, yet share a hub, since only the connection separates hubs; the unit
  // id appears as device_address on the sensor.
  auto lines = body_lines(R"({"connection": {"host": "192.168.1.50"}, "name": "Anlage",
      "points": [{"name": "Zähler", "address": 1},
                 {"name": "WR", "address": 2, "unit_id": 2, "device": {"host": "192.168.1.60", "port": 1502, "unit_id": 2}},
                 {"name": "Zähler 2", "address": 3, "device": {"host": "192.168.1.50"}},
                 {"name": "WR", "address": 4, "unit_id": 3, "device": {"host": "192.168.1.60", "port": 1502, "unit_id": 3}}]})");
  std::vector<std::string> hubs;
  // Hub names are indented by two spaces and sensor names by six, so the first prefix picks up
  // hubs only. The remaining lines show in document order which sensor went to which hub.
  for (const std::string& line : lines)
    if (line.starts_with("  - name: ") || line.starts_with("    host: ") || line.starts_with("        unique_id: ") ||
        line.starts_with("        device_address: "))
      hubs.push_back(line);
  // The second hub finds "Anlage" taken and becomes "Anlage 2", which also goes into its ids. The
  // second "WR" in it gets "_2" as its own suffix, giving "anlage_2_wr_2".
  EXPECT_EQ(hubs,
            (std::vector<std::string>{
                "  - name: \"Anlage\"", "    host: \"192.168.1.50\"", "        unique_id: \"anlage_zahler\"",
                "        device_address: 1", "        unique_id: \"anlage_zahler_2\"", "        device_address: 1",
                "  - name: \"Anlage 2\"", "    host: \"192.168.1.60\"", "        unique_id: \"anlage_2_wr\"",
                "        device_address: 2", "        unique_id: \"anlage_2_wr_2\"", "        device_address: 3"}));
}

TEST(HaExportTest, SerialHubLineByLine) {
  // Name and port are sent with blanks around them and come out trimmed, "8e1" is accepted in
  // lower case, and the host is ignored on a serial transport. 2500 ms are 2.5 s, which rounds
  // half to even and gives 2. Scale 1 changes nothing, so neither a scale nor a precision line is
  // expected.
  auto lines = body_lines(R"({"name": " Zähler Keller ", "scan_interval": 30,
      "connection": {"transport": "rtu_serial", "serial_port": " COM3 ", "baudrate": 19200,
                     "data_format": "8e1", "timeout_ms": 2500, "wait_ms": 50, "host": "x"},
      "points": [{"name": "Bezug", "function": 4, "address": 0, "unit_id": 3,
                  "data_type": "uint32", "scale": 1, "unit": "kWh"}]})");
  const std::vector<std::string> expected = {
      "  - name: \"Zähler Keller\"",
      "    type: serial",
      "    method: rtu",
      "    # Am Home-Assistant-Rechner heisst die Schnittstelle meist /dev/ttyUSB0 oder "
      "/dev/serial/by-id/…",
      "    port: \"COM3\"",
      "    baudrate: 19200",
      "    bytesize: 8",
      "    parity: E",
      "    stopbits: 1",
      "    timeout: 2",
      "    message_wait_milliseconds: 50",
      "    sensors:",
      "      - name: \"Bezug\"",
      "        unique_id: \"zahler_keller_bezug\"",
      "        device_address: 3",
      "        address: 0",
      "        input_type: input",
      "        data_type: uint32",
      "        unit_of_measurement: \"kWh\"",
      "        scan_interval: 30"};
  EXPECT_EQ(lines, expected);
}

// Modbus ASCII on a serial port and Modbus UDP have hub types of their own.
TEST(HaExportTest, AsciiAndUdpHubs) {
  // 7E1 is accepted here because the method is ASCII; the failure cases expect the same format to
  // be refused for RTU.
  auto ascii = body_lines(R"({"connection": {"transport": "ascii_serial", "serial_port": "/dev/ttyUSB1",
                                             "baudrate": 9600, "data_format": "7e1"},
      "points": [{"name": "T", "function": 3, "address": 1}]})");
  const std::vector<std::string> hub = {"  - name: \"Modbus ASCII /dev/ttyUSB1\"", "    type: serial",
                                        "    method: ascii"};
  // After these three lines come the hint comment, the port and the baud rate at 3 to 5, which
  // puts bytesize at 6 and parity at 7.
  EXPECT_EQ(std::vector<std::string>(ascii.begin(), ascii.begin() + 3), hub);
  EXPECT_EQ(ascii[6], "    bytesize: 7");
  EXPECT_EQ(ascii[7], "    parity: E");
  auto udp = body_lines(R"({"connection": {"transport": "udp", "host": "10.0.0.7"},
      "points": [{"name": "T", "function": 3, "address": 1}]})");
  EXPECT_EQ(udp[1], "    type: udp");
  EXPECT_EQ(udp[3], "    port: 502");
}

TEST(HaExportTest, SensorsBeforeBinarySensorsAndSkippedLast) {
  // "Relais" is sent first but is a bit point, so it follows the sensors, and its float32 is
  // ignored. "Flag" is a bool read from registers and is only named at the end. "Text" drops
  // order, scale, offset and unit but gets a count. "Temp" has no decimals in its scale, yet gets
  // precision 2 as the minimum for float types. The unknown order XYZ gives no swap line, and
  // function 0 or none reads as holding.
  auto lines = body_lines(R"({"connection": {"transport": "rtu_tcp", "host": "gw", "port": "5020",
                                             "timeout_ms": 3500},
      "points": [{"name": "Relais", "function": 1, "address": 4, "data_type": "float32"},
                 {"name": "Flag", "function": 3, "data_type": "bool"},
                 {"name": "Text", "function": 3, "data_type": "STRING", "length": 8,
                  "order": "BA", "scale": 0.1, "offset": 5, "unit": "V"},
                 {"name": "Temp", "function": 0, "data_type": "float32", "offset": -40.0,
                  "scale": 1.0, "order": "cdab"},
                 {"name": "Alarm", "function": 2, "address": 9, "unit_id": 2},
                 {"name": "X", "data_type": "int16", "order": "XYZ", "scale": 10}]})");
  // The timeout of 3500 ms is 3.5 s and gives 4. Together with 2500 ms giving 2 in the serial
  // test, this pins rounding half to even: rounding halves up would give 3 there, cutting off
  // would give 3 here.
  const std::vector<std::string> expected = {"  - name: \"Modbus gw\"",
                                             "    type: rtuovertcp",
                                             "    host: \"gw\"",
                                             "    port: 5020",
                                             "    timeout: 4",
                                             "    sensors:",
                                             "      - name: \"Text\"",
                                             "        unique_id: \"modbus_gw_text\"",
                                             "        device_address: 1",
                                             "        address: 0",
                                             "        input_type: holding",
                                             "        data_type: string",
                                             "        count: 8",
                                             "        scan_interval: 15",
                                             "      - name: \"Temp\"",
                                             "        unique_id: \"modbus_gw_temp\"",
                                             "        device_address: 1",
                                             "        address: 0",
                                             "        input_type: holding",
                                             "        data_type: float32",
                                             "        swap: word",
                                             "        offset: -40",
                                             "        precision: 2",
                                             "        scan_interval: 15",
                                             "      - name: \"X\"",
                                             "        unique_id: \"modbus_gw_x\"",
                                             "        device_address: 1",
                                             "        address: 0",
                                             "        input_type: holding",
                                             "        data_type: int16",
                                             "        scale: 10",
                                             "        scan_interval: 15",
                                             "    binary_sensors:",
                                             "      - name: \"Relais\"",
                                             "        unique_id: \"modbus_gw_relais\"",
                                             "        device_address: 1",
                                             "        address: 4",
                                             "        input_type: coil",
                                             "        scan_interval: 15",
                                             "      - name: \"Alarm\"",
                                             "        unique_id: \"modbus_gw_alarm\"",
                                             "        device_address: 2",
                                             "        address: 9",
                                             "        input_type: discrete_input",
                                             "        scan_interval: 15",
                                             "# Nicht exportiert (Datentyp ohne Entsprechung in Home Assistant): Flag"};
  EXPECT_EQ(lines, expected);
}

TEST(HaExportTest, EqualNamesGetSuffixedUniqueIds) {
  // The ids differ only after slugging, where case and outer blanks no longer count. The expected
  // values result when "_2" is appended until an id is free and a skipped point uses up its id as
  // well: the bool point takes hub_leistung_2, "LEISTUNG" moves on to hub_leistung_2_2, and
  // "Leistung_2" finds both taken and ends at hub_leistung_2_2_2. A point with no name or an empty
  // one is called "Register" plus its address.
  auto lines = body_lines(R"({"name": "Hub", "connection": {"host": "h"}, "points": [
      {"name": "Leistung"}, {"name": " Leistung ", "data_type": "bool"}, {"name": "LEISTUNG"},
      {"name": "Leistung_2"}, {"address": 5}, {"name": "", "address": 5}]})");
  std::vector<std::string> ids;
  // The prefix is 19 characters long, eight blanks and "unique_id: ", so the value is left with
  // its quotes.
  for (const std::string& line : lines)
    if (line.starts_with("        unique_id: ")) ids.push_back(line.substr(19));
  EXPECT_EQ(ids, (std::vector<std::string>{"\"hub_leistung\"", "\"hub_leistung_2_2\"", "\"hub_leistung_2_2_2\"",
                                           "\"hub_register_5\"", "\"hub_register_5_2\""}));
  EXPECT_TRUE(has_line(lines, "      - name: \"Register 5\""));
  EXPECT_EQ(lines.back(), "# Nicht exportiert (Datentyp ohne Entsprechung in Home Assistant): Leistung");
}

TEST(HaExportTest, ScaleOffsetAndUnitLines) {
  // One point per case, with the lines that must and must not appear anywhere in the output. The
  // order of keys is left to the tests that compare complete lists.
  struct Case {
    const char* point;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Precision counts the decimals of the scale: 10 has none and gives no line, 0.001 gives 3, and
  // 1e-05 gives 5, above the float minimum of 2. A scale sent as text stays a quoted string but is
  // still read as a number for the precision. Scale 0 or 1, offset 0 and an empty unit leave their
  // lines out, also when sent as text like "1.0".
  const Case cases[] = {
      {R"({"scale": 10})", {"        scale: 10"}, {"        precision: 0"}},
      {R"({"scale": 0.001})", {"        scale: 0.001", "        precision: 3"}, {}},
      {R"({"scale": "0.1"})", {"        scale: \"0.1\"", "        precision: 1"}, {}},
      {R"({"scale": 0, "offset": 0.0, "unit": ""})",
       {},
       {"        scale: 0", "        offset: 0", "        unit_of_measurement: \"\""}},
      {R"({"scale": "1.0", "offset": "0"})", {}, {"        scale: \"1.0\"", "        offset: \"0\""}},
      {R"({"unit": "m³/h \"x\""})", {"        unit_of_measurement: \"m³/h \\\"x\\\"\""}, {}},
      {R"({"data_type": "float64", "scale": 1e-05})", {"        scale: 1e-05", "        precision: 5"}, {}},
  };
  for (const Case& c : cases) {
    // The string keeps the assembled request alive while yaml_lines reads it through c_str().
    std::string request = std::string(R"({"connection": {"host": "h"}, "points": [)") + c.point + "]}";
    auto lines = yaml_lines(request.c_str());
    for (const std::string& line : c.present) EXPECT_TRUE(has_line(lines, line)) << c.point << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(has_line(lines, line)) << c.point << line;
  }
}

TEST(HaExportTest, SkippedNamesCannotBreakTheComment) {
  // With its line feed kept, the first name would end the comment and leave "sensors: []" as live
  // YAML. It becomes a space, and both skipped names stay on the one closing line, separated by a
  // comma.
  auto lines = yaml_lines(R"({"connection": {"host": "h"}, "points": [
      {"name": "A\nsensors: []", "data_type": "bool"}, {"name": "B", "data_type": "bits"}]})");
  EXPECT_EQ(lines.back(), "# Nicht exportiert (Datentyp ohne Entsprechung in Home Assistant): A sensors: [], B");
}

TEST(HaExportTest, Failures) {
  struct Case {
    const char* request;
    const char* message;
  };
  // The messages are compared in full, including the offending value between « and ». The first
  // group fixes the order of checks: without points, an unreadable scan_interval, name or port is
  // never reported. Further down, " 8N1" shows that the data format is not trimmed, unlike the
  // serial port, and a decimal comma as in "0,1" is not a number.
  const Case cases[] = {
      {R"({"connection": {"host": "h"}})", "Keine Datenpunkte für den Export vorhanden."},
      {R"({"points": []})", "Keine Datenpunkte für den Export vorhanden."},
      // No points decides before the fields that cannot be read.
      {R"({"points": null, "scan_interval": "1.5", "name": [1]})", "Keine Datenpunkte für den Export vorhanden."},
      {R"({"scan_interval": "1.5", "connection": {"port": "x"}})", "Keine Datenpunkte für den Export vorhanden."},
      {R"({"points": [{}]})", "Für den Export fehlt die IP-Adresse des Geräts."},
      {R"({"points": [{}], "connection": {"host": "  "}})", "Für den Export fehlt die IP-Adresse des Geräts."},
      {R"({"points": [{}], "connection": {"transport": "rtu_serial", "host": "h"}})",
       "Für den Export fehlt die serielle Schnittstelle."},
      {R"({"points": [{}], "connection": {"transport": "rtu_serial", "serial_port": "COM1",
                                          "data_format": " 8N1"}})",
       "Unbekanntes Datenformat der seriellen Verbindung."},
      {R"({"points": [{}], "connection": {"transport": "rtu_serial", "serial_port": "COM1",
                                          "data_format": "7E1"}})",
       "Unbekanntes Datenformat der seriellen Verbindung."},
      {R"({"points": [{}], "connection": {"transport": "ascii_serial", "serial_port": "COM1",
                                          "data_format": "7E2"}})",
       "Unbekanntes Datenformat der seriellen Verbindung."},
      {R"({"points": [{}], "connection": {"transport": "ascii_tcp", "host": "gw"}})",
       "Home Assistant kennt kein Modbus ASCII über TCP. Das Gateway auf Modbus TCP oder RTU über TCP umstellen."},
      {R"({"points": {"a": 1}, "connection": {"host": "h"}})", "Die Datenpunkte müssen als Liste gesendet werden."},
      {R"({"points": [3], "connection": {"host": "h"}})", "Jeder Datenpunkt muss ein Objekt sein."},
      {R"({"points": [{}], "connection": {"host": "h", "port": null}})", "Feld «port»: «null» ist keine ganze Zahl."},
      {R"({"points": [{}], "connection": {"host": "h", "timeout_ms": null}})",
       "Feld «timeout_ms»: «null» ist keine ganze Zahl."},
      {R"({"points": [{}], "connection": {"transport": "rtu_serial", "serial_port": "COM1",
                                          "baudrate": "9600 Baud"}})",
       "Feld «baudrate»: «9600 Baud» ist keine ganze Zahl."},
      {R"({"points": [{}], "connection": {"host": "h", "wait_ms": "x"}})", "Feld «wait_ms»: «x» ist keine ganze Zahl."},
      {R"({"points": [{}], "connection": {"host": "h"}, "scan_interval": "15s"})",
       "Feld «scan_interval»: «15s» ist keine ganze Zahl."},
      {R"({"points": [{"function": null}], "connection": {"host": "h"}})",
       "Feld «function»: «null» ist keine ganze Zahl."},
      {R"({"points": [{"unit_id": null}], "connection": {"host": "h"}})",
       "Feld «unit_id»: «null» ist keine ganze Zahl."},
      {R"({"points": [{"address": "1.5"}], "connection": {"host": "h"}})",
       "Feld «address»: «1.5» ist keine ganze Zahl."},
      {R"({"points": [{"data_type": "string", "length": null}], "connection": {"host": "h"}})",
       "Feld «length»: «null» ist keine ganze Zahl."},
      {R"({"points": [{"scale": "0,1"}], "connection": {"host": "h"}})", "Feld «scale»: «0,1» ist keine Zahl."},
      {R"({"points": [{"offset": [1]}], "connection": {"host": "h"}})", "Feld «offset»: «[1]» ist keine Zahl."},
  };
  for (const Case& c : cases) {
    // A request that is accepted must be reported explicitly, since no exception means no
    // comparison is reached. The loop then carries on with the next case. Only BriselError is
    // caught, so an exception of another type leaves the loop and fails the whole test.
    try {
      export_home_assistant(Json::parse(c.request));
      ADD_FAILURE() << "no failure: " << c.request;
    } catch (const BriselError& e) {
      // The conversion to std::string makes this a comparison of text; two char pointers would be
      // compared by address.
      EXPECT_EQ(std::string(e.what()), c.message) << c.request;
      EXPECT_EQ(e.status_code(), 400);
    }
  }
}

TEST(HaExportTest, LenientFieldsTakeTheirFallbacks) {
  // Counterpart to the failures: values that are odd but accepted. A null name and an empty
  // scan_interval fall back to their defaults, and numbers with a fraction are cut, 502.9 to 502
  // and 1.9 to 1, while the text "1.5" is refused as an address. The scale "abc" does no harm
  // because a string point has no scale line, and its length defaults to 1.
  auto lines = body_lines(R"({"name": null, "scan_interval": "", "connection": {"host": " h ",
      "port": 502.9, "timeout_ms": "800", "wait_ms": null},
      "points": [{"name": "S", "data_type": "string", "scale": "abc", "function": 3.7,
                  "unit_id": "4", "address": 1.9}]})");
  EXPECT_EQ(lines[0], "  - name: \"Modbus h\"");
  EXPECT_EQ(lines[3], "    port: 502");
  EXPECT_EQ(lines[4], "    timeout: 1");
  // "sensors:" directly after the timeout shows that a null wait_ms is accepted and adds no line
  // to the hub.
  EXPECT_EQ(lines[5], "    sensors:");
  EXPECT_TRUE(has_line(lines, "        device_address: 4"));
  EXPECT_TRUE(has_line(lines, "        address: 1"));
  EXPECT_TRUE(has_line(lines, "        count: 1"));
  EXPECT_TRUE(has_line(lines, "        scan_interval: 15"));
}

}  // namespace
}  // namespace brisel::ha_export
