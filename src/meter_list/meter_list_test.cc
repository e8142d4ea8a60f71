/*
 * Feeds JSON requests to the meter list and compares rows, CSV text and error messages with
 * literal expectations. Most tests go through export_meter_list, which covers row building and CSV
 * output together; the others call build_rows or connection_text directly. Tests of single CSV
 * fields send one point, cut the title line off and split the rest with fields_of, so their
 * indexes count CSV columns from 0. The expected hints and DPT texts come from the register_data
 * code, so a change there can fail tests here too.
 */
#include "meter_list/meter_list.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/error_of.h"

namespace brisel::meter_list {
namespace {

std::string error_of(const Json& request) {
  return testing::message_of_400([&] { export_meter_list(request); }, "");
}

// The fields of one CSV line without its quotes (no field here holds ";" or a quote).
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  // Drops the first and last quote, so the line must arrive without its CR LF. Inner doubled
  // quotes are left as they are, and expectations have to contain them doubled.
  std::string inner = line.substr(1, line.size() - 2);
  for (std::size_t start = 0;;) {
    std::size_t end = inner.find("\";\"", start);
    // For the last field `end` is npos; the length is then larger than what is left, and substr
    // stops at the end of the text.
    fields.push_back(inner.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 3;
  }
}

TEST(MeterListTest, CsvIsByteExact) {
  // The three points differ on purpose in how they are sent: a text id, a numeric id and none, and
  // the last one gives function and scale as text. The value under "" therefore belongs to
  // "Zählerstand".
  Json request = Json::parse(R"({
    "points": [
      {"id": "p1", "name": "Spannung \"L1\"", "unit_id": 1, "function": 3, "address": 40001,
       "data_type": "float32", "order": "CDAB", "scale": 0.1, "offset": 0, "unit": "V"},
      {"id": 7, "function": 1, "address": 12, "scale": 1e-05, "offset": -2.5, "unit": "kWh"},
      {"name": "Zählerstand", "function": "4", "address": 3, "data_type": "uint32",
       "scale": "0.1", "offset": 230.0, "unit": "kWh"}],
    "connection": {"host": "192.168.1.50"},
    "values": {"p1": 400.0, "7": true, "": -1.5}})");
  Json answer = export_meter_list(request);
  const std::string expected =
      "\xEF\xBB\xBF"
      "\"Bezeichnung\";\"Verbindung\";\"Unit-ID\";\"Funktion\";\"Register\";\"Datentyp\";"
      "\"Reihenfolge\";\"Faktor\";\"Offset\";\"Einheit\";\"Letzter Wert\";\"Bedeutung\";"
      "\"KNX-DPT (Vorschlag)\";\"DPT-Beschreibung\";\"Hinweis DPT\";\"Plausibilität\";"
      "\"Gruppenadresse\";\"Raum / Verbraucher\"\r\n"
      "\"Spannung \"\"L1\"\"\";\"Modbus TCP 192.168.1.50:502\";\"1\";\"FC03\";\"40001\";"
      "\"FLOAT32\";\"CDAB\";\"0,1\";\"0\";\"V\";\"400,0\";\"\";\"14.027\";"
      "\"Elektrische Spannung (V), 4 Byte Gleitkomma\";\"\";"
      "\"Spannung ≈ 400 V: verkettete Spannung (L-L) statt L-N? Bezeichnung prüfen.\";\"\";\"\"\r\n"
      "\"Register 12\";\"Modbus TCP 192.168.1.50:502\";\"1\";\"FC01\";\"12\";\"\";\"BIT\";"
      "\"1e-05\";\"-2,5\";\"kWh\";\"True\";\"\";\"1.001\";\"Schalten (1 Bit)\";\"\";\"\";\"\";\"\"\r\n"
      "\"Zählerstand\";\"Modbus TCP 192.168.1.50:502\";\"1\";\"FC04\";\"3\";\"UINT32\";\"\";"
      "\"0,1\";\"230,0\";\"kWh\";\"-1,5\";\"\";\"13.013\";\"Wirkenergie (kWh), 4 Byte ganzzahlig\";"
      "\"Ganzzahlig – für Nachkommastellen 13.010 in Wh (Faktor × 1000)\";"
      "\"Negativer Zählerstand – Datentyp (signed/unsigned) oder Byte-Reihenfolge prüfen.\";"
      "\"\";\"\"\r\n";
  EXPECT_EQ(answer["csv"], expected);
  // The voltage of 400 and the negative meter reading each bring a hint; the coil row in between
  // has none.
  EXPECT_EQ(answer["warnings"], 2);
  EXPECT_EQ(answer["ok"], true);
  // Rows keep the values as sent.
  const Json& rows = answer["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0]["scale"].is_number_float());
  EXPECT_EQ(rows[0]["scale"], 0.1);
  // The offset was sent as 0 and must not turn into 0.0, since the CSV would then show "0,0".
  EXPECT_TRUE(rows[0]["offset"].is_number_integer());
  EXPECT_EQ(rows[2]["scale"], "0.1");
  EXPECT_EQ(rows[1]["value"], true);
  EXPECT_EQ(rows[1]["unit_id"], 1);
  EXPECT_EQ(rows[2]["order"], "");
  EXPECT_EQ(rows[2]["hints"].size(), 1u);
  EXPECT_EQ(rows[1]["hints"], Json::array());
  // Keys keep the order in which build_row lists them, so the text begins with the name. The 20
  // characters end right after the escaped quote.
  EXPECT_EQ(rows[0].dump().substr(0, 20), R"({"name":"Spannung \")");
}

// Value texts are looked up by the whole value, bit names by the bits that are set: 9 is binary
// 1001, so bits 0 and 3 give both names. The third point has neither table, so its 4 has no
// meaning text.
TEST(MeterListTest, ValueShowsWhatItMeans) {
  Json request = Json::parse(R"({
    "points": [
      {"id": "s", "name": "Zustand", "function": 3, "address": 40107, "data_type": "uint16",
       "value_texts": {"4": "Einspeisung", "7": "Fehler"}},
      {"id": "a", "name": "Alarme", "function": 3, "address": 40108, "data_type": "uint16",
       "bit_names": {"0": "Erdschluss", "3": "Übertemperatur"}},
      {"id": "w", "name": "Leistung", "function": 3, "address": 40083, "data_type": "int16"}],
    "values": {"s": 4, "a": 9, "w": 4}})");
  Json answer = export_meter_list(request);
  EXPECT_EQ(answer["rows"][0]["value_text"], "Einspeisung");
  EXPECT_EQ(answer["rows"][1]["value_text"], "Erdschluss · Übertemperatur");
  EXPECT_EQ(answer["rows"][2]["value_text"], "");
  EXPECT_NE(answer["csv"].get<std::string>().find("\"4\";\"Einspeisung\";"), std::string::npos);
}

TEST(MeterListTest, FieldFormsFollowTheSentNumberKind) {
  // scale column (8, decimal comma) and unit column (10, points kept).
  struct Case {
    const char* json;
    const char* scale;
    const char* unit;
  };
  // The JSON spelling decides the kind: 230 is an integer, while 230.0 and 1e2 are reals and keep
  // a decimal place. Reals change to the exponent form between 1e15 and 1e16, and between 0.0001
  // and 1e-05. The last case shows that the comma also replaces the point in plain text.
  for (Case c : {Case{"230", "230", "230"},
                 {"230.0", "230,0", "230.0"},
                 {"1e2", "100,0", "100.0"},
                 {"0.1", "0,1", "0.1"},
                 {"1e-05", "1e-05", "1e-05"},
                 {"0.0001", "0,0001", "0.0001"},
                 {"1e16", "1e+16", "1e+16"},
                 {"1e15", "1000000000000000,0", "1000000000000000.0"},
                 {"-0", "0", "0"},
                 {"true", "True", "True"},
                 {"false", "False", "False"},
                 {"null", "", ""},
                 {"\"1.5 kW\"", "1,5 kW", "1.5 kW"}}) {
    // The literal is pasted into the request unparsed, so the number kind reaches the code just as
    // the case spells it.
    Json request = Json::parse(std::string(R"({"points": [{"scale": )") + c.json + R"(, "unit": )" + c.json + "}]}");
    std::string csv = export_meter_list(request)["csv"];
    // Skips the title line with its CR LF; the next line drops the CR LF of the single row, as
    // fields_of needs it.
    std::string line = csv.substr(csv.find("\r\n") + 2);
    line.resize(line.size() - 2);
    auto fields = fields_of(line);
    ASSERT_EQ(fields.size(), 18u) << line;
    EXPECT_EQ(fields[7], c.scale) << c.json;
    EXPECT_EQ(fields[9], c.unit) << c.json;
  }
}

TEST(MeterListTest, FormulaTextGetsAnApostropheNumbersStay) {
  // name (column 1), scale (8, decimal comma), unit (10) and last value (11) of one point.
  struct Case {
    const char* json;
    const char* name;
    const char* scale;
    const char* unit;
  };
  // Cases up to "-e5" start with a risky character and are no numbers, so they get the apostrophe.
  // "1-2" and "k=1" contain such characters further in and stay. Raw strings whose text contains a
  // parenthesis followed by a quote need the delimiter j, or they would end too early.
  for (Case c : {Case{R"j("=HYPERLINK(\"http://x\")")j", "'=HYPERLINK(\"\"http://x\"\")",
                      "'=HYPERLINK(\"\"http://x\"\")", "'=HYPERLINK(\"\"http://x\"\")"},
                 {R"("+1+2")", "'+1+2", "'+1+2", "'+1+2"},
                 {R"("-2+3")", "'-2+3", "'-2+3", "'-2+3"},
                 {R"j("@SUM(A1)")j", "'@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
                 {R"("\tkWh")", "'\tkWh", "'\tkWh", "'\tkWh"},
                 {R"("\rV")", "'\rV", "'\rV", "'\rV"},
                 {R"("-")", "'-", "'-", "'-"},
                 {R"("-e5")", "'-e5", "'-e5", "'-e5"},
                 {R"("1-2")", "1-2", "1-2", "1-2"},
                 {R"("k=1")", "k=1", "k=1", "k=1"},
                 // numbers, as JSON numbers or as text, stay as they are
                 {"-3.5", "-3.5", "-3,5", "-3.5"},
                 {"-1e-05", "-1e-05", "-1e-05", "-1e-05"},
                 {R"("-3.5")", "-3.5", "-3,5", "-3.5"},
                 {R"("-3,5")", "-3,5", "-3,5", "-3,5"},
                 {R"("+12")", "+12", "+12", "+12"},
                 {R"("-1.5E+3")", "-1.5E+3", "-1,5E+3", "-1.5E+3"}}) {
    // The same literal is used as name, scale, unit and last value; the numeric id 1 finds the
    // value under the key "1".
    Json request = Json::parse(std::string(R"({"points": [{"id": 1, "name": )") + c.json + R"(, "scale": )" + c.json +
                               R"(, "unit": )" + c.json + R"(}], "values": {"1": )" + c.json + "}}");
    std::string csv = export_meter_list(request)["csv"];
    std::string line = csv.substr(csv.find("\r\n") + 2);
    line.resize(line.size() - 2);
    auto fields = fields_of(line);
    ASSERT_EQ(fields.size(), 18u) << line;
    EXPECT_EQ(fields[0], c.name) << c.json;
    EXPECT_EQ(fields[7], c.scale) << c.json;
    EXPECT_EQ(fields[9], c.unit) << c.json;
    // The last value is a decimal comma column like the scale, so both share one expectation.
    EXPECT_EQ(fields[10], c.scale) << c.json;
  }
}

TEST(MeterListTest, RowsFillDefaultsAndOrders) {
  Json rows = build_rows(Json::parse(R"([
      {"function": 1, "unit": "W"},
      {"function": 3, "data_type": "bool", "name": ""},
      {"function": 2, "order": "AB", "name": null, "address": 7.0},
      {"data_type": "int16", "unit_id": "5", "scale": 0.5, "offset": null, "unit": null}])"),
                         Json::object(), Json::object());
  struct Case {
    const char* name;
    const char* function;
    const char* order;
    const char* dpt;
  };
  // Row by row: a coil without order shows "BIT"; function 3 with type bool does not, although its
  // DPT is a switch; a sent "AB" wins over "BIT"; a missing function counts as 3. Empty, null and
  // missing names all fall back to the register.
  const Case cases[] = {{"Register 0", "FC01", "BIT", "1.001"},
                        {"Register 0", "FC03", "", "1.001"},
                        {"Register 7.0", "FC02", "AB", "1.001"},
                        {"Register 0", "FC03", "", "14.xxx"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i]["name"], cases[i].name) << i;
    EXPECT_EQ(rows[i]["function"], cases[i].function) << i;
    EXPECT_EQ(rows[i]["order"], cases[i].order) << i;
    EXPECT_EQ(rows[i]["dpt"], cases[i].dpt) << i;
    EXPECT_TRUE(rows[i]["value"].is_null()) << i;
  }
  EXPECT_EQ(rows[0]["unit_id"], 1);
  EXPECT_EQ(rows[3]["unit_id"], "5");
  EXPECT_EQ(rows[3]["data_type"], "INT16");
  // Null was sent here and is kept, in contrast to the first row, where the missing offset becomes
  // 0.
  EXPECT_TRUE(rows[3]["offset"].is_null());
  EXPECT_TRUE(rows[3]["unit"].is_null());
  EXPECT_EQ(rows[0]["scale"], 1);
  EXPECT_EQ(rows[0]["offset"], 0);
  EXPECT_EQ(rows[0]["unit"], "W");
}

TEST(MeterListTest, ValuesAreFoundByIdAsText) {
  // The third point has no id and the last one has null, so both read the value 400 under "". The
  // real 1.0 needs the key "1.0"; a key "1" would not match.
  Json points = Json::parse(R"([{"id": 7, "unit": "V"}, {"id": "a", "unit": "V"},
                                {"unit": "V"}, {"id": 1.0, "unit": "V"}, {"id": null}])");
  Json values = Json::parse(R"({"7": 230, "a": "nan", "": 400, "1.0": 12})");
  Json rows = build_rows(points, Json::object(), values);
  EXPECT_EQ(rows[0]["value"], 230);
  EXPECT_EQ(rows[1]["value"], "nan");
  // A value that is text and no usable number produces no hints instead of an error.
  EXPECT_EQ(rows[1]["hints"], Json::array());
  EXPECT_EQ(rows[2]["value"], 400);
  EXPECT_EQ(rows[2]["hints"].size(), 1u);
  EXPECT_EQ(rows[3]["value"], 12);
  EXPECT_EQ(rows[4]["value"], 400);
}

TEST(MeterListTest, WarningsCountRowsNotHints) {
  Json request = Json::parse(R"({"points": [{"id": 1, "unit": "kW", "name": "Bezug"},
                                            {"id": 2, "unit": "V"}, {"id": 3, "unit": "V"}],
                                 "values": {"1": -7000, "2": 230, "3": 1200}})");
  Json answer = export_meter_list(request);
  // Row one has two hints, row two none and row three at least one. Two warnings therefore show
  // that rows are counted, since counting hints would give three or more.
  EXPECT_EQ(answer["rows"][0]["hints"].size(), 2u);
  EXPECT_EQ(answer["warnings"], 2);
}

TEST(MeterListTest, ConnectionText) {
  struct Case {
    const char* connection;
    const char* text;
  };
  // Missing parts print as nothing but their separators stay, as in "RTU  ·  Baud ". A null port
  // counts as absent and gives 502. The serial case ignores the host, and a connection that is no
  // object behaves like an empty one.
  for (Case c : {Case{"{}", "Modbus TCP :502"},
                 {R"({"host": "10.0.0.5", "port": 1502})", "Modbus TCP 10.0.0.5:1502"},
                 {R"({"host": "10.0.0.5", "port": null})", "Modbus TCP 10.0.0.5:502"},
                 {R"({"transport": "rtu_tcp", "host": "gw"})", "RTU über TCP gw:502"},
                 {R"({"transport": "RTU_TCP", "host": "gw"})", "Modbus TCP gw:502"},
                 {R"({"transport": "rtu_serial", "serial_port": "COM3", "baudrate": 9600,
                      "data_format": "8N1", "host": "x"})",
                  "RTU COM3 · 9600 Baud 8N1"},
                 {R"({"transport": "rtu_serial"})", "RTU  ·  Baud "},
                 {R"({"transport": "ascii_serial", "serial_port": "COM4", "baudrate": 9600, "data_format": "7E1"})",
                  "ASCII COM4 · 9600 Baud 7E1"},
                 {R"({"transport": "ascii_tcp", "host": "gw", "port": 4001})", "ASCII über TCP gw:4001"},
                 {R"({"transport": "udp", "host": "10.0.0.7"})", "Modbus UDP 10.0.0.7:502"},
                 {"[1]", "Modbus TCP :502"}}) {
    EXPECT_EQ(connection_text(Json::parse(c.connection)), c.text) << c.connection;
  }
}

TEST(MeterListTest, APointWithItsOwnDeviceNamesThatConnection) {
  // The first point uses the shared connection and the second its own device, which replaces the
  // shared one completely and is not merged with it.
  Json rows = build_rows(Json::parse(R"([{"name": "a"}, {"name": "b", "device": {"host": "10.0.0.6", "port": 503}}])"),
                         Json{{"host", "10.0.0.5"}}, Json::object());
  EXPECT_EQ(rows[0]["connection"], "Modbus TCP 10.0.0.5:502");
  EXPECT_EQ(rows[1]["connection"], "Modbus TCP 10.0.0.6:503");
}

TEST(MeterListTest, OneRowGivesTwoLines) {
  // An empty object is enough for a row, since the missing fields have defaults.
  std::string csv = export_meter_list(Json::parse(R"({"points": [{}]})"))["csv"];
  // With start position 0, rfind tests just the beginning of the text.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  std::size_t lines = 0;
  // Title and row both end with CR LF, so the number of line ends equals the number of lines. The
  // search goes on 2 characters further to get past the one just found.
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_TRUE(csv.ends_with(";\"\";\"\"\r\n"));
}

TEST(MeterListTest, Failures) {
  const std::string none = "Noch keine Datenpunkte für die Zählerliste vorhanden.";
  struct Case {
    const char* request;
    std::string message;
  };
  // A request that is no object, such as [1, 2], is treated like one without points. The bad
  // second point in [{}, 5] fails the export although the first is usable. The text "FC03" is
  // refused as a function, whereas the text "4" is accepted in the CSV test above.
  for (const Case& c : {Case{"{}", none},
                        {R"({"points": null})", none},
                        {R"({"points": []})", none},
                        {"[1, 2]", none},
                        {R"({"points": {"a": 1}})", "Die Datenpunkte müssen als Liste gesendet werden."},
                        {R"({"points": [{}, 5]})", "Jeder Datenpunkt muss ein Objekt sein."},
                        {R"({"points": [{"function": "FC03"}]})", "Feld «function»: «FC03» ist keine ganze Zahl."}}) {
    EXPECT_EQ(error_of(Json::parse(c.request)), c.message) << c.request;
  }
}

}  // namespace
}  // namespace brisel::meter_list
