/*
 * Feeds XML text through convert and compares the resulting entry, or the error text, with exact
 * expectations. One long template mixes commands that become points with commands that are
 * dropped, and the tables after it vary attributes inside a small fixed skeleton. A dropped
 * command shows up as a missing point, while a document that yields no point at all ends in a
 * LoxoneImportError, whose text message_of hands back. No test changes shared data, so they can
 * run in any order.
 */
#include "loxone_import/loxone_import.h"

#include <cmath>

#include <gtest/gtest.h>

namespace brisel::loxone_import {
namespace {

// A template in the form Loxone writes, with the cases the conversion must handle.
const char* TEMPLATE = R"(<?xml version="1.0" encoding="utf-8"?>
<ModbusServer Title="Acme EM 340 DIN" Comment="" Address="" Port="502" Baudrate="9600" Stopbits="1" Parity="">
  <!-- measured values -->
  <ModbusCmd Title="Energie Bezug" Comment="" ModbusCmd="3" ModbusAddress="40001" ModbusDataType="162"
     SourceValLow="0" SourceValHigh="1000" DestValLow="0" DestValHigh="100" Unit="&lt;v.1&gt; kWh"/>
  <ModbusCmd Title="Leistung" ModbusCmd="4" ModbusAddress="12" ModbusDataType="36" Unit="&lt;v&gt; W"
     SourceValLow="0" SourceValHigh="1,5" DestValLow="0" DestValHigh="1,5" HintText="  nur positiv  "/>
  <Group><ModbusCmd Title="Vorlauf" ModbusCmd="16" ModbusAddress="7" ModbusDataType="1"
     SourceValLow="0" SourceValHigh="100" DestValLow="-40" DestValHigh="60" Unit="&lt;v.1&gt;°C"/></Group>
  <ModbusCmd Title="Relais" ModbusCmd="5" ModbusAddress="3" ModbusDataType="4"/>
  <ModbusCmd Title="Typ fünf" ModbusCmd="3" ModbusAddress="1" ModbusDataType="5"/>
  <ModbusCmd Title="Vorzeichen" ModbusCmd="3" ModbusAddress="-1"/>
  <ModbusCmd Title="" ModbusCmd="3" ModbusAddress="2"/>
  <ModbusCmd Title="Unendlich" ModbusCmd="3" ModbusAddress="9" SourceValHigh="1e-320" DestValHigh="1e308"/>
</ModbusServer>
)";

// Returns "" when the conversion succeeds, so a match with an expected message also proves that
// convert threw. An exception of another type is not caught here and fails the calling test.
std::string message_of(const std::string& xml, const std::string& filename = "") {
  try {
    convert(xml, filename);
  } catch (const LoxoneImportError& e) {
    return e.what();
  }
  return "";
}

// Eight commands go in and four come out. Data type 5, the address -1 and the empty title are
// refused, and "Unendlich" is dropped because 1e308 / 1e-320 exceeds the range of a double. The
// command inside Group still counts, since commands are collected at any depth below the root.
TEST(LoxoneImportTest, ConvertsRealisticTemplate) {
  Json entry = convert(TEMPLATE, "acme_em340.xml");
  EXPECT_EQ(entry["manufacturer"], "Acme");
  EXPECT_EQ(entry["model"], "EM 340 DIN");
  EXPECT_EQ(entry["device_type"], "sonstiges");
  EXPECT_EQ(entry["verified"], false);
  EXPECT_EQ(entry["source_note"], "Loxone-Vorlage (lokal importiert, nicht weitergeben ohne Erlaubnis des Erstellers)");
  EXPECT_EQ(entry["notes"],
            "Aus Loxone-Vorlage «acme_em340.xml» importiert (4 Datenpunkte, 4 ausgelassen). Adressen "
            "wie in der Vorlage (Loxone zählt ab 0). Verbindung laut Vorlage: Baudrate 9600, "
            "Stoppbits 1, Port 502.");
  const Json& p = entry["points"];
  ASSERT_EQ(p.size(), 4u);
  // The whole object is compared, so an extra or missing key fails as well. The scale is (100 - 0)
  // / (1000 - 0) = 0.1, and the placeholder "<v.1>" is cut from the unit together with the blank
  // after it.
  EXPECT_EQ(p[0], (Json{{"name", "Energie Bezug"},
                        {"quantity_kind", "energy"},
                        {"function", 3},
                        {"address", 40001},
                        {"data_type", "uint32"},
                        {"order", "DCBA"},
                        {"scale", 0.1},
                        {"unit", "kWh"},
                        {"confidence", "mittel"},
                        {"caveats", ""}}));
  // Both high values are written with a decimal comma, and 1.5 / 1.5 gives the scale 1.0. The
  // blanks around the hint text are trimmed before it becomes the caveat.
  EXPECT_EQ(p[1]["data_type"], "float32");
  EXPECT_EQ(p[1]["order"], "CDAB");
  EXPECT_EQ(p[1]["scale"], 1.0);
  EXPECT_EQ(p[1]["quantity_kind"], "power");
  EXPECT_EQ(p[1]["caveats"], "nur positiv");
  // Command 16 writes registers, so the point is listed under function 3, which reads them, and
  // the caveat asks the user to check that this works.
  EXPECT_EQ(p[2]["function"], 3);
  EXPECT_EQ(p[2]["data_type"], "int16");
  EXPECT_EQ(p[2]["quantity_kind"], "temperature");
  // The scale is (60 - -40) / 100 = 1, which leaves an offset of -40 - 0 * 1 = -40. A point has no
  // key for an offset, so the value is reported in the caveats, ahead of the note on the write
  // command.
  EXPECT_EQ(p[2]["caveats"],
            "Loxone-Korrektur mit Offset -40; in der Vorlage als Schreibbefehl hinterlegt – "
            "Lesbarkeit prüfen");
  // Command 5 writes a single coil and is mapped to function 1, which reads coils. A one-bit value
  // has no byte order, hence the empty text.
  EXPECT_EQ(p[3]["function"], 1);
  EXPECT_EQ(p[3]["data_type"], "bool");
  EXPECT_EQ(p[3]["order"], "");
  // JSON has no notation for infinity or NaN, so a scale that is not finite must not reach the
  // entry.
  for (const Json& point : p) EXPECT_TRUE(std::isfinite(point["scale"].get<double>()));
}

// A title is split at its first space into manufacturer and model; a single word becomes the model
// alone. Without a title the filename minus its last extension takes its place, so "meter.v2.xml"
// gives "meter.v2". If that is empty too, both fields get the fixed text.
TEST(LoxoneImportTest, TitleFallbacks) {
  struct Case {
    const char* root;
    const char* filename;
    const char* manufacturer;
    const char* model;
  };
  const Case cases[] = {
      {R"(<Modbus Title="Einwort">)", "x.xml", "Loxone-Vorlage", "Einwort"},
      {"<Modbus>", "meter.v2.xml", "Loxone-Vorlage", "meter.v2"},
      {"<Modbus>", "Acme Zähler.xml", "Acme", "Zähler"},
      {"<Modbus>", "", "Loxone-Vorlage", "Loxone-Vorlage"},
      {R"(<Modbus Title="">)", ".xml", "Loxone-Vorlage", "Loxone-Vorlage"},
  };
  for (const Case& c : cases) {
    // The skeleton carries one valid command because convert throws when no point is left.
    std::string xml = std::string(c.root) + R"(<ModbusCmd Title="A" ModbusAddress="1"/></Modbus>)";
    Json entry = convert(xml, c.filename);
    EXPECT_EQ(entry["manufacturer"], c.manufacturer) << c.root << c.filename;
    EXPECT_EQ(entry["model"], c.model) << c.root << c.filename;
  }
}

// A declaration near the start is caught by a check on the raw text that ignores letter case and
// also looks inside comments, which is why the second document is refused although it declares
// nothing.
TEST(LoxoneImportTest, RefusesDeclarationsAndInvalidXml) {
  const std::string cmd = R"(<ModbusCmd Title="A" ModbusAddress="1"/>)";
  const std::string doctype_message = "XML mit DOCTYPE/ENTITY wird aus Sicherheitsgründen nicht gelesen.";
  EXPECT_EQ(message_of("<!doctype m [<!entity x 'y'>]><m>" + cmd + "</m>"), doctype_message);
  EXPECT_EQ(message_of("<m><!-- <!EnTiTy --></m>"), doctype_message);
  std::string padding = "<!--" + std::string(4100, '-') + "->";
  padding = "<!--" + std::string(4100, 'x') + "-->\n";
  std::string late = padding + "<!DOCTYPE m [<!ENTITY lol 'lol'>]><m>" + cmd + "</m>";
  EXPECT_EQ(message_of(late).rfind("Keine gültige XML-Datei: ", 0), 0u) << message_of(late);
  EXPECT_NE(message_of(late).find("line 2"), std::string::npos) << message_of(late);
  // Lines count from 1 and columns from 0: on the second line the name b, after "</", stands at
  // column 7.
  EXPECT_EQ(message_of("<m>\n  <a></b></m>"), "Keine gültige XML-Datei: mismatched tag: line 2, column 7");
  EXPECT_EQ(message_of(""), "Keine gültige XML-Datei: no element found: line 1, column 0");
  // A document without any ModbusCmd and one whose commands are all dropped give different
  // messages, so the user can tell a wrong file from an unusable template.
  EXPECT_EQ(message_of("<Modbus/>"), "Keine Loxone-Modbus-Vorlage: es fehlen <ModbusCmd>-Einträge.");
  EXPECT_EQ(message_of(R"(<Modbus><ModbusCmd Title="A" ModbusAddress="x1"/></Modbus>)"),
            "Die Vorlage enthält keine übernehmbaren Lese-Datenpunkte.");
}

// An address must consist of ASCII digits alone: a sign, a blank or a letter drops the command,
// while "00012" is read as decimal 12. A command number with a fraction is cut, so "3,9" counts as
// 3. Unit placeholders are removed in one pass without looking at the result again, so "<<v>> °C"
// becomes "<> °C"; "<v.>" stays because digits must follow the point.
TEST(LoxoneImportTest, CommandFieldRules) {
  struct Case {
    const char* attributes;
    const char* key;
    Json expected;  // null key: the command is skipped
  };
  // Low values default to 0 and high values to 100, also when the text is no finite number. So "
  // 1,5e1 " with "1,5" gives 1.5 / 15 = 0.1, and a 2 between a tab and a line feed gives 100 / 2 =
  // 50. Equal source bounds give 1.0 instead of a division by zero. The span from -1e308 to 1e308
  // overflows a double, so that command is dropped.
  const Case cases[] = {
      {R"(ModbusAddress="40001")", "address", 40001},
      {R"(ModbusAddress="00012")", "address", 12},
      {R"(ModbusAddress="+5")", nullptr, nullptr},
      {R"(ModbusAddress=" 5")", nullptr, nullptr},
      {R"(ModbusAddress="5a")", nullptr, nullptr},
      {R"(ModbusAddress="٣")", nullptr, nullptr},
      {R"(ModbusAddress="1" ModbusCmd="1" ModbusDataType="4")", "data_type", "bool"},
      {R"(ModbusAddress="1" ModbusCmd="2")", "function", 2},
      {R"(ModbusAddress="1" ModbusCmd="15")", "function", 1},
      {R"(ModbusAddress="1" ModbusCmd="6")", "function", 3},
      {R"(ModbusAddress="1" ModbusCmd="7")", nullptr, nullptr},
      {R"(ModbusAddress="1" ModbusCmd="3,9")", "function", 3},
      {R"(ModbusAddress="1" ModbusCmd="nan")", "function", 3},
      {R"(ModbusAddress="1" ModbusDataType="128")", "order", "BA"},
      {R"(ModbusAddress="1" ModbusDataType="38")", "order", "GHEFCDAB"},
      {R"(ModbusAddress="1" ModbusDataType="232")", "order", "HGFEDCBA"},
      {R"(ModbusAddress="1" ModbusDataType="9")", nullptr, nullptr},
      {R"(ModbusAddress="1" SourceValLow="5" SourceValHigh="5")", "scale", 1.0},
      {R"(ModbusAddress="1" SourceValHigh=" 1,5e1 " DestValHigh="1,5")", "scale", 0.1},
      {R"(ModbusAddress="1" SourceValHigh="3" DestValHigh="1")", "scale", 0.3333333333},
      {R"(ModbusAddress="1" SourceValHigh="inf")", "scale", 1.0},
      {R"(ModbusAddress="1" DestValHigh="1e400")", "scale", 1.0},
      {R"(ModbusAddress="1" DestValLow="-1e308" DestValHigh="1e308")", nullptr, nullptr},
      {R"(ModbusAddress="1" DestValLow="0.5" DestValHigh="100.5")", "caveats", "Loxone-Korrektur mit Offset 0.5"},
      {R"(ModbusAddress="1" DestValLow="1234567" DestValHigh="1234667")", "caveats",
       "Loxone-Korrektur mit Offset 1.23457e+06"},
      {R"(ModbusAddress="1" Unit="&lt;v.12&gt; %")", "quantity_kind", "percent"},
      {R"(ModbusAddress="1" Unit="KW")", "quantity_kind", "power"},
      {R"(ModbusAddress="1" Unit="bar")", "quantity_kind", "other"},
      {R"(ModbusAddress="1" Unit="&lt;v&gt;&lt;v.1&gt;kWh&lt;v.2&gt;")", "unit", "kWh"},
      {R"(ModbusAddress="1" Unit="&lt;v.&gt;W")", "unit", "<v.>W"},
      {R"(ModbusAddress="1" Unit="&lt;V&gt;W &lt;v.1x&gt;")", "unit", "<V>W <v.1x>"},
      {R"(ModbusAddress="1" Unit="&lt;&lt;v&gt;&gt; °C")", "unit", "<> °C"},
      {R"(ModbusAddress="1" SourceValHigh="&#9;2&#10;")", "scale", 50.0},
  };
  for (const Case& c : cases) {
    // Q is valid in each case. It keeps convert from throwing when P is dropped, so a skipped
    // command can be seen as a count of one point.
    std::string xml = std::string(R"(<Modbus Title="A B"><ModbusCmd Title="P" )") + c.attributes +
                      R"(/><ModbusCmd Title="Q" ModbusAddress="0"/></Modbus>)";
    Json points = convert(xml, "")["points"];
    if (!c.key) {
      EXPECT_EQ(points.size(), 1u) << c.attributes;
      continue;
    }
    ASSERT_EQ(points.size(), 2u) << c.attributes;
    // Points keep the document order, so index 0 is P.
    EXPECT_EQ(points[0][c.key], c.expected) << c.attributes;
  }
  // The offset notes in the table show the same form, with six significant digits: 1234567 prints
  // as 1.23457e+06.
  EXPECT_EQ(general_number(1e-7), "1e-07");
  EXPECT_EQ(general_number(-2.5), "-2.5");
}

// Attributes of a template near the 2 MB limit are read by scanning: digit strings of a
// million characters take the attribute's default instead of overflowing the stack.
TEST(LoxoneImportTest, VeryLongAttributes) {
  const std::string digits(1'000'000, '9');
  std::string lt;
  // A raw "<" is not allowed in an XML attribute value, so it is written as an entity; ">" may
  // stand as it is.
  for (int i = 0; i < 200'000; ++i) lt += "&lt;";
  std::string xml = R"(<Modbus Title="A B"><ModbusCmd Title="P" ModbusAddress="1" SourceValHigh=")" + digits +
                    R"(" DestValHigh="10" Unit=")" + lt + "v" + std::string(200'000, '>') + R"("/></Modbus>)";
  Json point = convert(xml, "")["points"][0];
  EXPECT_EQ(point["scale"], 0.1);  // SourceValHigh beyond any double: its default 100
  // Of the 200,000 nested pairs just the innermost forms "<v>". Removing it takes one bracket from
  // each side, and the "<>" left in the middle is no placeholder.
  EXPECT_EQ(point["unit"], std::string(199'999, '<') + std::string(199'999, '>'));
  // Three unusable values in one command fall back together: function 3, type uint16 and a low
  // source value of 0, which gives the scale 100 / 100 = 1.
  xml = R"(<Modbus Title="A B"><ModbusCmd Title="P" ModbusAddress="1" ModbusCmd=")" + digits + R"(" ModbusDataType=")" +
        digits + "x" + R"(" SourceValLow="-)" + digits + R"("/></Modbus>)";
  point = convert(xml, "")["points"][0];
  EXPECT_EQ(point["function"], 3);
  EXPECT_EQ(point["data_type"], "uint16");
  EXPECT_EQ(point["scale"], 1.0);
}

}  // namespace
}  // namespace brisel::loxone_import
