/*
 * Drives read_sheet, export_sheet and sheet_csv from end to end, then the cell parsers underneath
 * them. Sheets go in as pasted text or as base64 file bytes, and the JSON answer is compared with
 * expected points, rejected rows or a refusal message. A round trip joins both directions: points
 * are exported, read back and exported again, and neither the points nor the CSV text may change.
 * The tests share no state. The cell tests at the end are the place to look first when a sheet
 * test fails on a single value.
 */
#include "point_sheet/point_sheet.h"

#include <gtest/gtest.h>

#include "point_sheet/cell_values.h"
#include "testing/error_of.h"
#include "util/base64.h"

namespace brisel::point_sheet {
namespace {

// name, function, address, data type, order ("" for none), scale, unit.
struct Expected {
  std::string name;
  int function;
  // 0-based protocol address after the notation is resolved, so sheet register 53 of a 1-based
  // list is expected here as 52.
  long long address;
  // A 16-bit type still has an order, "AB"; 32-bit types have four letters and 64-bit types eight.
  std::string data_type, order;
  double scale;
  std::string unit;
};
struct Rejected {
  // Blank records count too: in the English sheet below the empty fourth line makes "Reserved" row
  // 5, not row 4.
  std::size_t row;
  std::string reason;
};

struct Layout {
  const char* what;
  std::string text;
  std::vector<Expected> points;
  std::vector<Rejected> rejected;
};

TEST(PointSheetTest, ReadsRealWorldLayouts) {
  // The sheets differ in where the function comes from. Without a function column it falls back to
  // 3, as in the maker CSV; a Modicon number carries it, so 30013 becomes function 4, address 12,
  // and 40101 becomes function 3, address 100. Data types are adapted as well: "Relay" is declared
  // uint16 but sits on a coil, so bool is expected, and enum16 becomes uint16. "Reserved" is
  // rejected although its address is valid.
  const Layout LAYOUTS[] = {
      {"maker CSV: title lines, 1-based registers, decimal commas, units in brackets",
       "Modbus-Registerliste EM340;;;;\r\nStand 03/2024;;;;\r\n"
       "Register (1-basiert);Beschreibung;Datentyp;Faktor;Einheit\r\n"
       "1;Spannung L1-N;INT32;0,1;[V]\r\n3;Strom L1;INT32;0,001;[A]\r\n53;Energie Bezug;UINT32;0,1;[kWh]\r\n",
       {{"Spannung L1-N", 3, 0, "int32", "ABCD", 0.1, "V"},
        {"Strom L1", 3, 2, "int32", "ABCD", 0.001, "A"},
        {"Energie Bezug", 3, 52, "uint32", "ABCD", 0.1, "kWh"}},
       {{1, "Vor der Kopfzeile."}, {2, "Vor der Kopfzeile."}}},
      {"pasted Excel block: Modicon numbers of two tables, word order named in words",
       "Bezeichnung\tAdresse\tTyp\tWortfolge\tEinheit\n"
       "Wirkleistung\t30013\tFLOAT\tWord Swap\tW\nSollwert\t40101\tUINT16\t\t%\n"
       "Zähler\t300001\tU64\tBig Endian\tWh\n",
       {{"Wirkleistung", 4, 12, "float32", "CDAB", 1, "W"},
        {"Sollwert", 3, 100, "uint16", "AB", 1, "%"},
        {"Zähler", 4, 0, "uint64", "ABCDEFGH", 1, "Wh"}},
       {}},
      {"English file with junk rows, hexadecimal addresses and function names",
       "Name,Register Type,Address,Data Type,Scale,Unit\n"
       "Phase L1,,,,,\n"
       "Voltage L1,Input Register,0x0000,float32,1,V\n"
       "\n"
       "Reserved,Input Register,0x0002,uint16,,\n"
       "Status,Holding,0x10,uint16,,\n"
       "Mode,Holding,16h,enum16,1/10,\n"
       "Relay,Coil,5,uint16,,\n"
       "Broken,Holding,abc,uint16,,\n"
       "Odd,Holding,7,decimal,,\n"
       "Far,Holding,70000,uint16,,\n"
       "Bad function,Mailbox,7,uint16,,\n",
       {{"Voltage L1", 4, 0, "float32", "ABCD", 1, "V"},
        {"Status", 3, 16, "uint16", "AB", 1, ""},
        {"Mode", 3, 22, "uint16", "AB", 0.1, ""},
        {"Relay", 1, 5, "bool", "AB", 1, ""}},
       {{2, "Keine Adresse."},
        {5, "Reserviert – kein Datenpunkt."},
        {9, "Adresse «abc» ist keine gültige Adresse (0-basiert)."},
        {10, "Datentyp «decimal» ist unbekannt."},
        {11, "Adresse «70000» ist keine gültige Adresse (0-basiert)."},
        {12, "Funktion «Mailbox» ist unbekannt."}}},
      {"no header: columns told by their values",
       "Spannung L1;FC04;100;float32;V\nFrequenz;FC04;140;float32;Hz\n",
       {{"Spannung L1", 4, 100, "float32", "ABCD", 1, "V"}, {"Frequenz", 4, 140, "float32", "ABCD", 1, "Hz"}},
       {}},
  };
  for (const Layout& layout : LAYOUTS) {
    SCOPED_TRACE(layout.what);
    Json answer = read_sheet({{"text", layout.text}});
    // Stops the test on a wrong count, because the loop below indexes the answer by the expected
    // position. The dumped answer then shows what was read instead.
    ASSERT_EQ(answer["points"].size(), layout.points.size()) << answer.dump(1);
    for (std::size_t i = 0; i < layout.points.size(); ++i) {
      const Json& p = answer["points"][i];
      const Expected& e = layout.points[i];
      EXPECT_EQ(p["name"], e.name);
      EXPECT_EQ(p["function"], e.function) << e.name;
      EXPECT_EQ(p["address"], e.address) << e.name;
      EXPECT_EQ(p["data_type"], e.data_type) << e.name;
      // A point may have no order key at all, as string points do, so a missing key is read as "".
      EXPECT_EQ(p.value("order", ""), e.order) << e.name;
      EXPECT_DOUBLE_EQ(p["scale"].get<double>(), e.scale) << e.name;
      EXPECT_EQ(p["unit"], e.unit) << e.name;
    }
    // Comparing the counts first also catches a row that was rejected unexpectedly, not just a
    // missing rejection.
    ASSERT_EQ(answer["rejected"].size(), layout.rejected.size()) << answer["rejected"].dump(1);
    for (std::size_t i = 0; i < layout.rejected.size(); ++i) {
      EXPECT_EQ(answer["rejected"][i]["row"], layout.rejected[i].row);
      EXPECT_EQ(answer["rejected"][i]["reason"], layout.rejected[i].reason);
    }
  }
}

TEST(PointSheetTest, GuessesAreReportedAndTheTechnicianOverridesThem) {
  // "Nr" is a decoy: it holds plausible small numbers, yet the address must come from "Register".
  // The values 40001 and 40002 are what suggests Modicon numbering.
  std::string text = "Nr;Bezeichnung;Register;Typ\n1;Leistung;40001;int16\n2;Strom;40002;int16\n";
  Json guessed = read_sheet({{"text", text}});
  EXPECT_EQ(guessed["separator"], ";");
  EXPECT_EQ(guessed["header_row"], 1);
  EXPECT_EQ(guessed["notation"], "modicon");
  EXPECT_EQ(guessed["mapping"]["name"], 1);
  EXPECT_EQ(guessed["mapping"]["address"], 2);
  EXPECT_EQ(guessed["mapping"]["data_type"], 3);
  EXPECT_EQ(guessed["columns"][2], (Json{{"index", 2}, {"title", "Register"}, {"key", "address"}}));
  // Under the guessed Modicon notation 40002 is the second holding register, hence address 1.
  EXPECT_EQ(guessed["points"][1]["address"], 1);

  // Overrides replace the guesses one by one. The function and unit id given here fill rows that
  // have no such column, and a null in the mapping detaches a column that was recognised by its
  // title.
  Json corrected = read_sheet({{"text", text},
                               {"notation", "protocol"},
                               {"function", 4},
                               {"unit_id", 7},
                               {"mapping", {{"name", 1}, {"address", 2}, {"data_type", nullptr}}}});
  // The same cell that gave address 0 as a Modicon number is now taken literally, which still fits
  // below 65536.
  EXPECT_EQ(corrected["points"][0]["address"], 40001);
  EXPECT_EQ(corrected["points"][0]["function"], 4);
  // With the type column detached, its int16 cells are ignored and the default uint16 applies.
  EXPECT_EQ(corrected["points"][0]["data_type"], "uint16");
  EXPECT_EQ(corrected["points"][0]["unit_id"], 7);

  // "Quantity" holds quantity names here, not register counts.
  Json kinds = read_sheet({{"text", "Name,Address,Quantity\nU1,4,Voltage\nP,6,Energie\n"}});
  // "quantity" is listed among the header words of the length column, so the title alone would
  // lead there; the cell values have to tip the choice.
  EXPECT_EQ(kinds["mapping"]["quantity_kind"], 2);
  EXPECT_EQ(kinds["points"][1]["quantity_kind"], "energy");

  Json no_header = read_sheet({{"text", text}, {"header_row", 0}});
  EXPECT_EQ(no_header["rejected"][0]["row"], 1);  // the titles are now a row like the others
}

TEST(PointSheetTest, PointListReadsBackUnchanged) {
  // Each point carries something that is easily lost in CSV: a quote in a name, a semicolon inside
  // a value text, a leading "-" or "=" that needs the apostrophe, a missing order, bit 31, the
  // address limit 65535, and a scale of 1e-05.
  Json points = Json::parse(R"([
    {"name": "Betriebszustand", "function": 3, "address": 40107, "unit_id": 2, "data_type": "uint16",
     "order": "AB", "scale": 1, "offset": 0, "unit": "", "quantity_kind": "free",
     "value_texts": {"1": "Aus", "4": "Einspeisung", "7": "Fehler; Netz"}},
    {"name": "Alarme \"Netz\"", "function": 4, "address": 12, "unit_id": 1, "data_type": "uint32", "order": "CDAB",
     "scale": 1, "offset": 0, "unit": "", "quantity_kind": "free", "bit_names": {"0": "Überspannung", "31": "Erdschluss"}},
    {"name": "-L1 Leistung", "function": 4, "address": 0, "unit_id": 1, "data_type": "float32", "order": "DCBA",
     "scale": 0.001, "offset": -273.15, "unit": "kW", "quantity_kind": "power"},
    {"name": "=Seriennummer", "function": 3, "address": 5, "unit_id": 1, "data_type": "string",
     "scale": 1, "offset": 0, "unit": "", "quantity_kind": "other", "length": 8},
    {"name": "Relais", "function": 1, "address": 65535, "unit_id": 247, "data_type": "bool", "order": "AB",
     "scale": 1, "offset": 0, "unit": "", "quantity_kind": "free"},
    {"name": "Gross", "function": 3, "address": 9, "unit_id": 0, "data_type": "int64", "order": "GHEFCDAB",
     "scale": 1e-05, "offset": 12.5, "unit": "°C", "quantity_kind": "temperature"}
  ])");
  // No layout is passed, and the titles checked below show that the point list layout is the
  // default.
  Json exported = export_sheet({{"points", points}});
  EXPECT_EQ(exported["rows"], points.size());
  std::string csv = exported["csv"];
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "\xEF\xBB\xBF\"Name\";\"Funktion\";\"Adresse (0-basiert)\";\"Datentyp\";\"Reihenfolge\";\"Faktor\";"
            "\"Offset\";\"Einheit\";\"Messgrösse\";\"Länge (Register)\";\"Unit-ID\";\"Bitnamen\";\"Werttexte\"");
  // The apostrophe stands inside the quotes, and 0.001 and -273.15 are written with decimal
  // commas.
  EXPECT_NE(csv.find("\"'-L1 Leistung\";\"FC04\";\"0\";\"float32\";\"DCBA\";\"0,001\";\"-273,15\""), std::string::npos);
  // Goes in as file bytes, so the byte order mark and the decoding are part of the round trip.
  Json read = read_sheet({{"data_base64", base64_encode(csv)}});
  EXPECT_EQ(read["rejected_count"], 0) << read["rejected"].dump();
  EXPECT_EQ(read["notes_count"], 0) << read["notes"].dump();
  // Compares whole objects: a key added on reading, such as an order for the string point, would
  // fail here as much as a changed value.
  EXPECT_EQ(read["points"], points);
  EXPECT_EQ(sheet_csv(read["points"], "points"), csv);
}

TEST(PointSheetTest, BadInputGetsAClearMessage) {
  std::string rows;
  // One row above the limit of 99'999, at four bytes each. The text is about 400 KB, so the row
  // limit is met long before the size limit.
  for (int i = 0; i < 100000; ++i) rows += "P;1\n";
  // The limits are tested at their edge: 10,000,000 bytes is already too much, and 500 semicolons
  // make 501 columns. The binary sample passes its length explicitly, since a plain C string would
  // end at the first zero byte, and its literal is split so that "\x7F" does not absorb the "E" as
  // a hex digit.
  const std::pair<Json, std::string> CASES[] = {
      {Json::object(), "Keine Tabelle: bitte eine CSV-Datei wählen oder Zeilen einfügen."},
      {{{"text", "  \n "}}, "Keine Tabelle: bitte eine CSV-Datei wählen oder Zeilen einfügen."},
      {{{"data_base64", "###"}}, "Die Datei konnte nicht gelesen werden (ungültige Übertragung)."},
      {{{"data_base64", base64_encode(std::string("\x7F"
                                                  "ELF\x02\x01\x01\0\0\0\0",
                                                  12))}},
       "Die Datei ist keine Textdatei – erwartet wird CSV oder Text aus einer Tabelle."},
      {{{"data_base64", base64_encode("PK\x03\x04xl/workbook.xml")}},
       "Das ist eine Excel- oder ZIP-Datei – bitte die Tabelle als CSV speichern oder die Zeilen kopieren und "
       "einfügen."},
      {{{"text", std::string(10000000, 'a')}}, "Die Datei ist zu gross: Punktelisten unter 10 MB werden eingelesen."},
      {{{"text", rows}}, "Die Tabelle ist zu lang: höchstens 99'999 Zeilen – bitte in kleinere Dateien aufteilen."},
      {{{"text", "Name" + std::string(500, ';') + "x\n"}},
       "Die Tabelle ist zu gross: höchstens 500 Spalten und 3'000'000 Zellen."},
  };
  // The request is cut to 60 characters in the failure text because one of them is 10 MB long.
  for (const auto& [request, message] : CASES)
    EXPECT_EQ(testing::message_of_400([&] { read_sheet(request); }), message) << request.dump().substr(0, 60);
  EXPECT_EQ(testing::message_of_400([&] {
              export_sheet({{"points", Json::array()}});
            }),
            "Keine Datenpunkte zum Exportieren.");
}

TEST(PointSheetTest, FileEncodingsOfSpreadsheets) {
  // Windows-1252 as a spreadsheet saves CSV on Windows, and UTF-16 with byte order mark.
  std::string cp1252 = "Name;Adresse\r\nLeistung gr\xF6sser \x80;4\r\n";
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this tells
  // the two apart.
  EXPECT_EQ(read_sheet({{"data_base64", base64_encode(cp1252)}})["points"][0]["name"], "Leistung grösser €");
  std::string utf16 = "\xFF\xFE";
  // Little-endian UTF-16 puts the low byte first, so an ASCII character is followed by a zero
  // byte. This shortcut holds for ASCII text only.
  for (char c : std::string("Name\tAdresse\nStrom\t7\n")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(read_sheet({{"data_base64", base64_encode(utf16)}})["points"][0]["address"], 7);
}

TEST(CellValuesTest, NumbersAddressesFunctionsAndTypes) {
  // When both separators occur, the last one is the decimal mark: "1.000,5" and "1,000.5" both
  // give 1000.5. A fraction is divided out, and a zero denominator counts as no number.
  const std::pair<const char*, Json> NUMBERS[] = {
      {"0,1", 0.1},    {"0.1", 0.1},  {"-5", -5}, {"1'000", 1000},  {"1.000,5", 1000.5}, {"1,000.5", 1000.5},
      {"1e-3", 0.001}, {"1/10", 0.1}, {"+2", 2},  {"abc", nullptr}, {"", nullptr},       {"1/0", nullptr},
  };
  for (const auto& [cell, value] : NUMBERS) {
    auto n = number_cell(cell);
    EXPECT_EQ(n ? *n : Json(nullptr), value) << cell;
  }
  struct AddressCase {
    const char* cell;
    Notation notation;
    long long address;  // -1: none
    int function;
  };
  // In Modicon numbers the leading digit selects the table (0, 1, 3, 4 give functions 1, 2, 4, 3)
  // and the rest counts from 1. So 465536 gives 65535, while 40000 has no register and 20001 no
  // table. The other notations leave the function at 0.
  for (auto c : {AddressCase{"40001", Notation::modicon, 0, 3},
                 {"30013", Notation::modicon, 12, 4},
                 {"00017", Notation::modicon, 16, 1},
                 {"10002", Notation::modicon, 1, 2},
                 {"465536", Notation::modicon, 65535, 3},
                 {"40000", Notation::modicon, -1, 0},
                 {"20001", Notation::modicon, -1, 0},
                 {"1", Notation::one_based, 0, 0},
                 {"0", Notation::one_based, -1, 0},
                 {"0x1A", Notation::protocol, 26, 0},
                 {"65536", Notation::protocol, -1, 0}}) {
    auto a = address_cell(c.cell, c.notation);
    EXPECT_EQ(a ? a->address : -1, c.address) << c.cell;
    EXPECT_EQ(a ? a->function : 0, c.function) << c.cell;
  }
  // 0 means not recognised, which includes "5". A bare "4" is function code 4, whereas "4x" names
  // the holding register table and gives 3.
  for (auto [cell, fn] : {std::pair{"FC03", 3},
                          {"4", 4},
                          {"0x02", 2},
                          {"Input Register", 4},
                          {"HR", 3},
                          {"4x", 3},
                          {"Coils", 1},
                          {"03 Read Holding Registers", 3},
                          {"Mailbox", 0},
                          {"5", 0}})
    EXPECT_EQ(function_cell(cell), fn) << cell;
  // An empty order means that the cell names none; an unknown type leaves the type empty too.
  for (auto [cell, type, order] : {std::tuple{"UINT16", "uint16", ""},
                                   {"S32", "int32", ""},
                                   {"REAL", "float32", ""},
                                   {"acc32", "uint32", ""},
                                   {"STRING[8]", "string", ""},
                                   {"int32 (CDAB)", "int32", "CDAB"},
                                   {"Float32 Word Swap", "float32", "CDAB"},
                                   {"decimal", "", ""}}) {
    TypeCell t = type_cell(cell);
    EXPECT_EQ(t.data_type, type) << cell;
    EXPECT_EQ(t.order, order) << cell;
  }
}

}  // namespace
}  // namespace brisel::point_sheet
