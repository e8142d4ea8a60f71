// The column table of point lists.
#include "point_sheet/sheet_layout.h"

namespace brisel::point_sheet {

namespace {

// A longer matching phrase wins over a shorter one, so "register name" names the name column
// and "register count" the length, though both hold "register".
constexpr Column COLUMNS[] = {
    {"name", "Name", BOTH,
     "name|bezeichnung|beschreibung|description|parameter|signal|messwert|datenpunkt|variable|titel|title|label|"
     "register name|registername|bedeutung|inhalt|content|object name|point"},
    {"function", "Funktion", BOTH,
     "funktion|function|fc|funktionscode|function code|register type|registertyp|registerart|object type|"
     "objekttyp|tabelle|table|bereich|area|modbus function|funktionscode modbus"},
    {"address", "Adresse (0-basiert)", BOTH,
     "adresse|address|addr|adr|register|reg|start|startadresse|start address|registeradresse|register address|"
     "modbus address|modbus adresse|register offset|offset address|register nr|register no|register number|"
     "registernummer|modbus register"},
    {"data_type", "Datentyp", BOTH,
     "datentyp|data type|datatype|type|typ|format|datenformat|data format|value type|wertetyp|variablentyp"},
    {"order", "Reihenfolge", BOTH,
     "reihenfolge|word order|byte order|order|endian|endianness|wortfolge|byte reihenfolge|swap|byte swap|"
     "word swap"},
    {"scale", "Faktor", BOTH,
     "faktor|factor|scale|scaling|skalierung|multiplier|multiplikator|gain|resolution|aufloesung|scale factor|"
     "skalierungsfaktor|scaling factor"},
    {"offset", "Offset", POINT_LIST, "offset|value offset|wert offset|nullpunkt"},
    {"unit", "Einheit", BOTH, "einheit|unit|units|einh|masseinheit|uom|unit of measure"},
    {"quantity_kind", "Messgrösse", BOTH, "messgroesse|quantity kind|groesse|kind|messart|art der messung"},
    {"length", "Länge (Register)", POINT_LIST,
     "laenge|length|anzahl|count|size|words|register count|anzahl register|number of registers|regs|quantity|"
     "laenge register|no of registers|registeranzahl|anzahl worte"},
    {"unit_id", "Unit-ID", POINT_LIST,
     "unit id|unitid|slave|slave id|slave address|geraeteadresse|station|modbus id|device id|slave adresse"},
    {"bit_names", "Bitnamen", BOTH, "bitnamen|bit names|bits|bitfeld|bitfield|bit bedeutung|bit meaning"},
    {"value_texts", "Werttexte", BOTH,
     "werttexte|value texts|wertetexte|values|enum|enumeration|zustaende|states|werte bedeutung|value meaning"},
    {"address_notes", "Adresshinweis", CATALOG, "adresshinweis|address note|address notes"},
    {"scale_factor_address", "Skalierungsregister", CATALOG, "skalierungsregister|scale factor register"},
    {"scale_factor_type", "Skalierungstyp", CATALOG, "skalierungstyp|scale factor type"},
    {"confidence", "Konfidenz", CATALOG, "konfidenz|confidence"},
    {"caveats", "Bemerkungen", CATALOG,
     "bemerkungen|bemerkung|remarks|remark|notes|note|hinweis|hinweise|kommentar|comment|comments"},
};

}  // namespace

// The span views a table with static storage, so it and pointers into it stay valid for the whole
// run. The order of the entries is the order of the columns in exported sheets, so moving an entry
// changes the file layout. The layouts bits pick the entries: of the 18 columns, 13 carry
// POINT_LIST and 15 carry CATALOG.
std::span<const Column> columns() { return COLUMNS; }

// Finds a column by its exact point key; titles and header words are not considered. "address"
// gives the third entry, while "Adresse" gives null.
const Column* column_of(std::string_view key) {
  // The loop variable has to stay a reference, since its address is returned; with a copy the
  // pointer would dangle. The comparison is by characters, not by pointer, because key is a
  // string_view.
  for (const Column& c : COLUMNS)
    if (key == c.key) return &c;
  // Reached for an unknown key and also for an empty one, as no entry has an empty key. Callers
  // with keys from outside must check for null before using the result.
  return nullptr;
}

}  // namespace brisel::point_sheet
