// Reading point lists into points, and writing them in the program's own layout.
#include "point_sheet/point_sheet.h"

#include <algorithm>
#include <optional>

#include "point_sheet/cell_values.h"
#include "point_sheet/column_guess.h"
#include "point_sheet/sheet_layout.h"
#include "point_sheet/sheet_text.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/base64.h"
#include "util/text.h"

namespace brisel::point_sheet {

using request::member_or_null;

namespace {

// Turns an uploaded or pasted table into JSON points and writes points back as CSV. For reading,
// read_sheet splits the text, lets options_of lay the request's choices over the guessed layout,
// and runs each data row through a Reader, which reads cells by key through Row. A row's outcome
// is a point with optional notes, or an Unusable caught per row; a BriselError instead ends the
// whole request. For writing, export_sheet checks the request and sheet_csv formats each column of
// the chosen layout so that the reading side understands it again.
constexpr long long MAX_SAFE = 9007199254740991LL;
constexpr const char* CONFIDENCE_LEVELS[] = {"hoch", "mittel", "niedrig"};
// Names of rows that hold no data point.
constexpr const char* RESERVED_NAMES[] = {"reserved", "reserviert",      "not used", "unused", "nicht belegt",
                                          "spare",    "frei reserviert", "n a",      "na"};

// One instance serves the whole sheet. `function`, `data_type` and `unit_id` are the defaults for
// rows that don't state their own; `catalog` relaxes the rules, so that a missing address or
// factor can become null.
struct Options {
  Mapping mapping;
  Notation notation = Notation::protocol;
  int header_row = -1;
  int function = 3;
  std::string data_type = "uint16";
  long long unit_id = 1;
  bool catalog = false;
};

// Why a row gives no point; its text is the reason shown.
struct Unusable {
  // Shown to the user as it is, in the `rejected` list of read_sheet.
  std::string reason;
};

const char* notation_label(Notation n) {
  switch (n) {
    case Notation::one_based: return "1-basiert";
    case Notation::modicon: return "Modicon";
    default: return "0-basiert";
  }
}

// Fits one-digit codes only, which holds for the functions 1 to 4 used here.
std::string function_text(int fn) { return "FC0" + std::to_string(fn); }

// Keeps references to the record and the options, so both must outlive it; read_sheet builds it
// just for one call of Reader::point.
class Row {
 public:
  Row(const std::vector<std::string>& cells, const Options& options) : cells_(cells), options_(options) {}

  bool has(const char* key) const { return options_.mapping.contains(key); }

  // The cell of `key`, without the apostrophe that keeps a spreadsheet from running a formula.
  std::string cell(const char* key) const {
    auto it = options_.mapping.find(key);
    // Covers short records and also a mapping from the request, whose indexes have no upper check.
    // An unmapped key and an empty cell both give "", so callers that must tell them apart ask
    // has().
    if (it == options_.mapping.end() || it->second >= cells_.size()) return "";
    const std::string& c = cells_[it->second];
    // Undoes what quoted() adds: "'=A1" becomes "=A1", while "'abc" keeps its apostrophe because
    // no formula character follows.
    if (c.size() > 1 && c[0] == '\'' && std::string_view("=+-@\t\r").find(c[1]) != std::string_view::npos)
      return c.substr(1);
    return c;
  }

 private:
  const std::vector<std::string>& cells_;
  const Options& options_;
};

// Made anew for each row, so `notes` belongs to that row alone. When point() throws, the notes
// gathered so far are dropped with it.
struct Reader {
  const Options& options;
  std::vector<std::string> notes;

  void note(std::string text) { notes.push_back(std::move(text)); }

  Json point(const Row& row) {
    std::string name = utf8_prefix(strip(row.cell("name")), 160);
    std::string address_cell_text = row.cell("address");
    if (name.empty() && address_cell_text.empty()) throw Unusable{"Weder Name noch Adresse."};
    if (name.empty()) throw Unusable{"Kein Name."};
    std::string f = folded(name);
    // Compares the whole folded name: "N/A" folds to "n a" and is rejected, but "Reserved 2"
    // remains a point.
    for (const char* reserved : RESERVED_NAMES)
      if (f == reserved) throw Unusable{"Reserviert – kein Datenpunkt."};
    // Must come before type_and_order, which forces the data type to bool for functions 1 and 2.
    // Coming after the name checks, it leaves a reserved row without an address with the
    // "Reserviert" reason.
    auto [function, address] = function_and_address(row, address_cell_text);
    Json out = Json::object();
    out["name"] = name;
    // Function 0 means undecided, possible only for a catalog, and is written as null.
    out["function"] = function ? Json(function) : Json(nullptr);
    out["address"] = address ? Json(*address) : Json(nullptr);
    out["unit_id"] = unit_id(row);
    std::string data_type = type_and_order(row, function, out);
    out["scale"] = scale(row);
    out["offset"] = offset(row);
    std::string unit = strip(row.cell("unit"));
    // "[kWh]" becomes "kWh", which quantity_of_unit can then look up. A bare "[]" is too short and
    // stays.
    if (unit.size() > 2 && unit.front() == '[' && unit.back() == ']') unit = strip(unit.substr(1, unit.size() - 2));
    out["unit"] = utf8_prefix(unit, 40);
    std::string kind = quantity_cell(row.cell("quantity_kind"));
    if (kind.empty()) kind = quantity_of_unit(unit);
    out["quantity_kind"] = kind.empty() ? "free" : kind;
    if (data_type == "string") out["length"] = length(row);
    texts(row, out);
    if (options.catalog) catalog_fields(row, out);
    return out;
  }

  // The function comes from the row's own cell first, then from a Modicon reference, then from the
  // options. An unknown function text rejects the row instead of falling back to the default.
  std::pair<int, std::optional<long long>> function_and_address(const Row& row, const std::string& text) {
    std::string fn_text = row.cell("function");
    int function = function_cell(fn_text);
    if (!fn_text.empty() && !function) throw Unusable{"Funktion «" + fn_text + "» ist unbekannt."};
    if (text.empty()) {
      if (!options.catalog) throw Unusable{"Keine Adresse."};
      // In a catalog, an empty cell in an existing function column means unknown and gives 0; with
      // no such column the default applies.
      bool open = fn_text.empty() && row.has("function");
      return {function ? function : open ? 0 : options.function, std::nullopt};
    }
    auto address = address_cell(text, options.notation);
    if (!address)
      throw Unusable{"Adresse «" + text + "» ist keine gültige Adresse (" + notation_label(options.notation) + ")."};
    // Both sides must be non-zero to clash: an address without function information agrees with
    // whatever the cell says.
    if (address->function && function && address->function != function)
      throw Unusable{"Funktion " + function_text(function) + " passt nicht zur Modicon-Adresse «" + text + "»."};
    if (!function) function = address->function;
    if (!function) function = fn_text.empty() && row.has("function") && options.catalog ? 0 : options.function;
    return {function, address->address};
  }

  // An empty cell takes the default silently; an unusable one, such as "300" or "abc", takes it
  // with a note and the row is kept.
  long long unit_id(const Row& row) {
    std::string text = row.cell("unit_id");
    if (text.empty()) return options.unit_id;
    auto v = number_cell(text);
    if (v && v->is_number_integer() && v->get<long long>() >= 0 && v->get<long long>() <= 247)
      return v->get<long long>();
    note("Unit-ID «" + text + "» ungültig – " + std::to_string(options.unit_id) + " verwendet.");
    return options.unit_id;
  }

  // Writes `data_type` and, where the type has orders, `order` into `out`, and returns the type so
  // that point() knows whether a text length is needed.
  std::string type_and_order(const Row& row, int function, Json& out) {
    std::string type_text = row.cell("data_type");
    TypeCell type = type_cell(type_text);
    if (!type_text.empty() && type.data_type.empty()) throw Unusable{"Datentyp «" + type_text + "» ist unbekannt."};
    std::string data_type = type.data_type.empty() ? options.data_type : type.data_type;
    // Coils and discrete inputs are single bits, so the type is bool whatever the row says. A note
    // is added only if the row itself named another type, not when just the default differs.
    if (function == 1 || function == 2) {
      if (data_type != "bool" && !type_text.empty())
        note("Datentyp «" + type_text + "» bei " + function_text(function) + " – Bit (bool) verwendet.");
      data_type = "bool";
    }
    out["data_type"] = data_type;
    const auto& orders = orders_of(data_type);
    // A type without orders, such as string, leaves `order` out of the point altogether.
    if (orders.empty()) return data_type;
    std::string order_text = row.cell("order");
    std::string order = order_cell(order_text, registers_of(data_type));
    if (order.empty() && !order_text.empty())
      note("Reihenfolge «" + order_text + "» passt nicht zu " + data_type + " – " + orders.front() + " verwendet.");
    if (order.empty()) order = type.order;
    // With an empty order cell, "int32 (CDAB)" in the type column gives CDAB; if the type names no
    // order either, the first valid one is used.
    out["order"] = order.empty() ? orders.front() : order;
    return data_type;
  }

  Json scale(const Row& row) {
    std::string text = row.cell("scale");
    // A catalog point without a factor in its own column is unknown; a sheet without the
    // column says factor 1.
    Json fallback = options.catalog && row.has("scale") ? Json(nullptr) : Json(1);
    // A lone dash is how tables mark "nothing here", so it counts as empty and causes no note.
    if (text.empty() || text == "-" || text == "–") return fallback;
    auto v = number_cell(text);
    // 0 is refused as a factor but accepted by offset(), where it is also the default.
    if (v && v->get<double>() != 0) return *v;
    note("Faktor «" + text + "» ist keine Zahl ungleich 0 – " + (fallback.is_null() ? "keiner" : "1") + " verwendet.");
    return fallback;
  }

  Json offset(const Row& row) {
    std::string text = row.cell("offset");
    if (text.empty() || text == "-" || text == "–") return 0;
    if (auto v = number_cell(text)) return *v;
    note("Offset «" + text + "» ist keine Zahl – 0 verwendet.");
    return 0;
  }

  // Called only for string points. A missing length and one outside 1 to 125 both give 1 register,
  // with different notes.
  long long length(const Row& row) {
    std::string text = row.cell("length");
    auto v = number_cell(text);
    if (v && v->is_number_integer() && v->get<long long>() >= 1 && v->get<long long>() <= 125)
      return v->get<long long>();
    note(text.empty() ? "Text ohne Länge – 1 Register verwendet."
                      : "Länge «" + text + "» ungültig (1 bis 125 Register) – 1 verwendet.");
    return 1;
  }

  void texts(const Row& row, Json& out) {
    struct Pairs {
      const char* key;
      long long lowest, highest;
      const char* label;
    };
    // The bounds limit the accepted keys: "64=Alarm" is refused as a bit name but is fine as a
    // value text. Refused entries are counted in one note per list, and the readable ones are
    // kept.
    for (Pairs p : {Pairs{"bit_names", 0, 63, "Bitnamen"}, Pairs{"value_texts", -MAX_SAFE, MAX_SAFE, "Werttexte"}}) {
      int bad = 0;
      Json pairs = pairs_cell(row.cell(p.key), p.lowest, p.highest, bad);
      if (bad)
        note(std::string(p.label) + ": " + (bad == 1 ? std::string("1 Eintrag") : std::to_string(bad) + " Einträge") +
             " nicht lesbar (Form «0=Text»).");
      // With no readable pair the key is left out, not written as an empty object.
      if (!pairs.empty()) out[p.key] = std::move(pairs);
    }
  }

  // Each field depends on its column being mapped, so a missing key says that the sheet has no
  // such column, while an empty text or null says that the cell gave nothing.
  void catalog_fields(const Row& row, Json& out) {
    if (row.has("address_notes")) out["address_notes"] = utf8_prefix(row.cell("address_notes"), 500);
    if (row.has("confidence")) {
      std::string c = ascii_lower(row.cell("confidence"));
      bool known =
          std::find(std::begin(CONFIDENCE_LEVELS), std::end(CONFIDENCE_LEVELS), c) != std::end(CONFIDENCE_LEVELS);
      // An empty or unknown level becomes "mittel" without a note.
      out["confidence"] = known ? c : "mittel";
    }
    if (row.has("caveats")) out["caveats"] = utf8_prefix(row.cell("caveats"), 500);
    if (row.has("scale_factor_address")) {
      auto v = number_cell(row.cell("scale_factor_address"));
      bool ok = v && v->is_number_integer() && v->get<long long>() >= 0;
      out["scale_factor_address"] = ok ? *v : Json(nullptr);
      // The type is written only beside a usable address: with "-1" in the address cell the point
      // gets a null address and no type.
      if (ok) out["scale_factor_type"] = utf8_prefix(row.cell("scale_factor_type"), 40);
    }
  }
};

Options options_of(const Json& request, const Guess& guess, const Sheet& sheet) {
  Options o;
  o.header_row = guess.header_row;
  o.mapping = guess.mapping;
  o.notation = guess.notation;
  if (const Json& header = member_or_null(request, "header_row"); header.is_number_integer()) {
    long long h = header.get<long long>();
    // The request counts rows from 1, so 3 becomes index 2. 0 or a number past the last row means
    // no header, which makes every non-blank row data.
    o.header_row = h >= 1 && h <= static_cast<long long>(sheet.rows.size()) ? static_cast<int>(h - 1) : -1;
  }
  if (const Json& mapping = member_or_null(request, "mapping"); mapping.is_object()) {
    // A mapping in the request replaces the guess as a whole, so a key it omits, or gives as null
    // or a negative number, ends up unmapped.
    o.mapping.clear();
    for (const Column& c : columns())
      if (const Json& index = member_or_null(mapping, c.key); index.is_number_integer() && index.get<long long>() >= 0)
        o.mapping[c.key] = static_cast<std::size_t>(index.get<long long>());
  }
  const Json& notation = member_or_null(request, "notation");
  if (notation.is_string())
    if (auto n = notation_from_name(notation.get<std::string>())) o.notation = *n;
  if (int fn = function_cell(value_text(member_or_null(request, "function"))); fn) o.function = fn;
  if (std::string t = type_cell(value_text(member_or_null(request, "data_type"))).data_type; !t.empty())
    o.data_type = t;
  if (const Json& unit = member_or_null(request, "unit_id"); unit.is_number_integer())
    o.unit_id = std::clamp<long long>(unit.get<long long>(), 0, 247);
  o.catalog = member_or_null(request, "purpose") == "catalog";
  return o;
}

std::string request_text(const Json& request) {
  const Json& text = member_or_null(request, "text");
  const Json& data = member_or_null(request, "data_base64");
  // File data wins over pasted text when both are present, and undecodable data is an error
  // instead of falling back to the text.
  if (data.is_string()) {
    auto bytes = base64_decode(data.get<std::string>());
    if (!bytes) throw BriselError("Die Datei konnte nicht gelesen werden (ungültige Übertragung).");
    return sheet_text(*bytes);
  }
  if (text.is_string() && !strip(text.get<std::string>()).empty()) return sheet_text(text.get<std::string>());
  throw BriselError("Keine Tabelle: bitte eine CSV-Datei wählen oder Zeilen einfügen.");
}

bool blank(const std::vector<std::string>& row) {
  // A record without any cells counts as blank too, since all_of is true for an empty range.
  return std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); });
}

const char* separator_name(char s) { return s == '\t' ? "tab" : s == ',' ? "," : ";"; }

Json column_list(const Sheet& sheet, const Options& o) {
  std::size_t count = 0;
  // Uses the widest record, so cells beyond the last header title still appear as columns, named
  // by position: index 2 is "Spalte 3".
  for (const auto& row : sheet.rows) count = std::max(count, row.size());
  Json out = Json::array();
  for (std::size_t c = 0; c < count; ++c) {
    std::string title;
    if (o.header_row >= 0 && c < sheet.rows[static_cast<std::size_t>(o.header_row)].size())
      title = sheet.rows[static_cast<std::size_t>(o.header_row)][c];
    Json key = nullptr;
    for (auto& [k, index] : o.mapping)
      if (index == c) key = k;
    out.push_back({{"index", c}, {"title", title.empty() ? "Spalte " + std::to_string(c + 1) : title}, {"key", key}});
  }
  return out;
}

Json mapping_json(const Options& o) {
  Json out = Json::object();
  // Goes through columns() and not the mapping, so unmapped keys appear too, as null.
  for (const Column& c : columns()) {
    auto it = o.mapping.find(c.key);
    out[c.key] = it == o.mapping.end() ? Json(nullptr) : Json(it->second);
  }
  return out;
}

void list_row(Json& list, std::size_t& count, std::size_t row, const char* key, std::string text) {
  // The count goes on rising after the list is full, so `rejected_count` and `notes_count` give
  // the true totals while the lists stay short.
  if (count++ < MAX_LISTED_ROWS) list.push_back({{"row", row}, {key, std::move(text)}});
}

// A number as the layout writes it: digits, or the shortest text that reads back, with a
// decimal comma.
std::string number_text(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  if (!v.is_number()) return "";
  std::string text = float_repr(v.get<double>());
  // 0.1 is written "0,1", which number_cell reads back as the same number.
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string field_text(const Json& point, const Column& column) {
  const Json& v = member_or_null(point, column.key);
  std::string key = column.key;
  if (key == "function") return v.is_number_integer() ? function_text(v.get<int>()) : "";
  if (key == "bit_names" || key == "value_texts") return pairs_text(v);
  if (v.is_number()) return number_text(v);
  if (v.is_string()) return v.get<std::string>();
  return "";
}

std::string quoted(std::string text) {
  // Text a spreadsheet might run as a formula gets a leading apostrophe: "=A1" is written as
  // "'=A1". Numbers are exempt, so "-5" stays a number.
  bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
                 !number_cell(text).has_value();
  std::string out = formula ? "\"'" : "\"";
  // Quotes inside the text are doubled as CSV requires; separators and line ends need nothing
  // more, because each field is quoted.
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

Json read_sheet(const Json& request) {
  Sheet sheet = split_sheet(request_text(request));
  Options o = options_of(request, guess_columns(sheet), sheet);
  Json points = Json::array(), rejected = Json::array(), notes = Json::array(), preview = Json::array();
  std::size_t rejected_count = 0, notes_count = 0, data_rows = 0, blank_rows = 0;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& cells = sheet.rows[r];
    if (static_cast<int>(r) == o.header_row) continue;
    // Tested before the header position, so an empty row above the header counts as blank and not
    // as rejected.
    if (blank(cells)) {
      ++blank_rows;
      continue;
    }
    if (static_cast<int>(r) < o.header_row) {
      list_row(rejected, rejected_count, r + 1, "reason", "Vor der Kopfzeile.");
      continue;
    }
    ++data_rows;
    // Taken before the row is read, so rejected rows show up in the preview as well, with their
    // cells unchanged.
    if (preview.size() < PREVIEW_ROWS) preview.push_back({{"row", r + 1}, {"cells", cells}});
    Reader reader{o, {}};
    try {
      points.push_back(reader.point(Row(cells, o)));
    } catch (const Unusable& u) {
      list_row(rejected, rejected_count, r + 1, "reason", u.reason);
      continue;
    }
    for (auto& text : reader.notes) list_row(notes, notes_count, r + 1, "text", std::move(text));
  }
  return Json{{"ok", true},
              {"separator", separator_name(sheet.separator)},
              {"header_row", o.header_row + 1},
              {"notation", notation_name(o.notation)},
              {"mapping", mapping_json(o)},
              {"columns", column_list(sheet, o)},
              {"preview", std::move(preview)},
              {"points", std::move(points)},
              {"rejected", std::move(rejected)},
              {"rejected_count", rejected_count},
              {"notes", std::move(notes)},
              {"notes_count", notes_count},
              {"data_rows", data_rows},
              {"blank_rows", blank_rows}};
}

std::string sheet_csv(const Json& points, const std::string& layout) {
  unsigned wanted = layout == "catalog" ? CATALOG : POINT_LIST;
  std::vector<const Column*> used;
  for (const Column& c : columns())
    if (c.layouts & wanted) used.push_back(&c);
  // The UTF-8 byte order mark lets spreadsheets recognise the encoding; without it umlauts may
  // show garbled.
  std::string out = "\xEF\xBB\xBF";
  auto line = [&](auto text_of) {
    // Titles and points run through the same `used` list, which keeps each value under its title.
    // The semicolon leaves the comma free as the decimal mark.
    for (std::size_t i = 0; i < used.size(); ++i) out += (i ? ";" : "") + quoted(text_of(*used[i]));
    out += "\r\n";
  };
  line([](const Column& c) { return std::string(c.title); });
  if (points.is_array())
    for (const Json& p : points) line([&](const Column& c) { return field_text(p, c); });
  return out;
}

Json export_sheet(const Json& request) {
  const Json& points = member_or_null(request, "points");
  const Json& layout = member_or_null(request, "layout");
  // A layout that is missing or not a string means "points"; only an unknown name is refused.
  std::string name = layout.is_string() ? layout.get<std::string>() : "points";
  if (name != "points" && name != "catalog") throw BriselError("Unbekanntes Format der Punkteliste.");
  if (!points.is_array() || points.empty()) throw BriselError("Keine Datenpunkte zum Exportieren.");
  return Json{{"ok", true}, {"csv", sheet_csv(points, name)}, {"rows", points.size()}};
}

}  // namespace brisel::point_sheet
