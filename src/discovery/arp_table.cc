// ARP-table parsing for both command outputs and the vendor table. The command runs with a
// fixed argument list and never through a shell.
#include "discovery/arp_table.h"

#include <algorithm>

#include "platform/process.h"

namespace brisel::discovery {
namespace {

// Includes '\r', since lines_of cuts only at '\n' and Windows output leaves a '\r' at the end of
// each line. Comparing directly keeps the result independent of the locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters, digits, "_" and every byte of a non-ASCII character (localised entry types).
bool is_word(char c) {
  // The cast matters where char is signed: the byte 0xC3 would be -61 there and fail the
  // comparison with 0x80.
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Changes ASCII letters only, which is enough for hexadecimal digits; separators and other bytes
// stay as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The views point into `text`, which must outlive them. Empty lines are kept, but a final newline
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without the test for npos, end + 1 would wrap to 0, substr would return the same text and
    // the loop would not end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Blanks at the end of a line leave i equal to start in the last round, and this check keeps
    // an empty field out.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Consumes what `accept` takes from the front of `rest`; the number of characters taken.
template <typename Accept>
std::size_t take(std::string_view& rest, Accept accept, std::size_t at_most = std::string_view::npos) {
  // Taking nothing is no error here; callers that need at least one character compare the result
  // with 0.
  std::size_t n = 0;
  while (n < rest.size() && n < at_most && accept(rest[n])) ++n;
  rest.remove_prefix(n);
  return n;
}

// Leaves `rest` untouched when the character differs.
bool take_char(std::string_view& rest, char c) {
  if (rest.empty() || rest.front() != c) return false;
  rest.remove_prefix(1);
  return true;
}

// "192.168.1.1": four groups of 1 to 3 digits.
bool take_ipv4(std::string_view& rest) {
  // Tests the shape only, not that a group is at most 255. On failure `rest` may already be partly
  // consumed, so the caller has to give up the line.
  for (int group = 0; group < 4; ++group) {
    if (group > 0 && !take_char(rest, '.')) return false;
    if (take(rest, is_digit, 3) == 0) return false;
  }
  return true;
}

// "b8-27-eb-12-34-56": six hexadecimal pairs joined by "-".
bool take_windows_mac(std::string_view& rest) {
  for (int pair = 0; pair < 6; ++pair) {
    if (pair > 0 && !take_char(rest, '-')) return false;
    if (take(rest, is_hex, 2) != 2) return false;
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> windows_arp_entry(std::string_view line) {
  std::string_view rest = line;
  take(rest, is_blank);
  std::string_view address = rest;
  if (!take_ipv4(rest)) return std::nullopt;
  address = address.substr(0, address.size() - rest.size());
  // The blank is required because take_ipv4 stops after three digits: in "192.168.1.1234" it
  // leaves the "4", and the line is refused here instead of giving a shortened address.
  if (take(rest, is_blank) == 0) return std::nullopt;
  std::string_view mac = rest;
  if (!take_windows_mac(rest)) return std::nullopt;
  mac = mac.substr(0, mac.size() - rest.size());
  // Some word must follow as the entry type, but its value is not compared, since it depends on
  // the system language.
  if (take(rest, is_blank) == 0 || take(rest, is_word) == 0) return std::nullopt;
  std::string colons = upper(mac);
  std::replace(colons.begin(), colons.end(), '-', ':');
  return std::make_pair(std::string(address), colons);
}

}  // namespace

// Prefixes must be written in capitals with colons, because _vendor_for_mac compares them exactly
// after bringing the MAC into that form. The array size is part of the type: more rows than 143 do
// not compile, and fewer leave empty rows at the end.
const std::array<OuiVendor, 143> OUI_VENDORS = {{
    {"00:12:93", "ABB"},
    {"00:13:86", "ABB"},
    {"00:1B:45", "ABB"},
    {"50:31:AD", "ABB"},
    {"54:F8:76", "ABB"},
    {"60:39:1F", "ABB"},
    {"00:0B:AB", "Advantech"},
    {"00:0E:02", "Advantech"},
    {"00:14:53", "Advantech"},
    {"00:D0:C9", "Advantech"},
    {"74:FE:48", "Advantech"},
    {"C4:00:AD", "Advantech"},
    {"C4:B1:6B", "Advantech"},
    {"CC:82:7F", "Advantech"},
    {"00:01:05", "Beckhoff Automation"},
    {"00:19:43", "Belden"},
    {"00:50:1E", "Belden"},
    {"00:B0:09", "Belden"},
    {"00:D0:8E", "Belden"},
    {"30:CB:36", "Belden"},
    {"94:59:07", "Belden"},
    {"94:67:7E", "Belden"},
    {"AC:B1:81", "Belden"},
    {"48:1B:A4", "Cisco"},
    {"6C:03:B5", "Cisco"},
    {"E8:0A:B9", "Cisco"},
    {"00:07:68", "Danfoss"},
    {"00:0B:2D", "Danfoss"},
    {"00:19:09", "Danfoss"},
    {"00:1B:08", "Danfoss"},
    {"28:9E:DF", "Danfoss"},
    {"58:57:0D", "Danfoss"},
    {"00:06:6E", "Delta Electronics"},
    {"00:18:23", "Delta Electronics"},
    {"20:F8:5E", "Delta Electronics"},
    {"5C:8D:E5", "Delta Electronics"},
    {"94:E6:86", "Espressif (ESP32/ESP8266)"},
    {"B4:8A:0A", "Espressif (ESP32/ESP8266)"},
    {"D4:8A:FC", "Espressif (ESP32/ESP8266)"},
    {"E4:65:B8", "Espressif (ESP32/ESP8266)"},
    {"00:0E:F0", "Festo"},
    {"00:03:AC", "Fronius"},
    {"00:0A:B3", "Gira"},
    {"F0:C1:CE", "GoodWe"},
    {"00:D0:26", "Hirschmann (Belden)"},
    {"64:60:38", "Hirschmann (Belden)"},
    {"74:0B:B0", "Hirschmann (Belden)"},
    {"94:AE:E3", "Hirschmann (Belden)"},
    {"94:FC:87", "Hirschmann (Belden)"},
    {"A0:26:05", "Hirschmann (Belden)"},
    {"A0:B0:86", "Hirschmann (Belden)"},
    {"EC:E5:55", "Hirschmann (Belden)"},
    {"00:1F:55", "Honeywell"},
    {"00:20:3D", "Honeywell"},
    {"00:40:84", "Honeywell"},
    {"00:80:A7", "Honeywell"},
    {"00:90:30", "Honeywell"},
    {"0C:23:69", "Honeywell"},
    {"14:41:46", "Honeywell"},
    {"58:FC:C8", "Honeywell"},
    {"54:44:3B", "Huawei"},
    {"D8:DA:F1", "Huawei"},
    {"E0:06:30", "Huawei"},
    {"00:02:01", "ifm electronic"},
    {"74:73:1D", "ifm electronic"},
    {"00:10:8D", "Johnson Controls"},
    {"18:97:F1", "Kostal"},
    {"24:0B:B1", "Kostal"},
    {"F0:7F:0C", "Kostal"},
    {"50:4F:94", "Loxone"},
    {"78:52:49", "Loxone"},
    {"00:0A:66", "Mitsubishi Electric"},
    {"00:26:92", "Mitsubishi Electric"},
    {"10:4B:46", "Mitsubishi Electric"},
    {"28:E9:8E", "Mitsubishi Electric"},
    {"30:BE:3B", "Mitsubishi Electric"},
    {"38:E0:8E", "Mitsubishi Electric"},
    {"58:52:8A", "Mitsubishi Electric"},
    {"94:A4:B5", "Mitsubishi Electric"},
    {"00:90:E8", "Moxa"},
    {"50:0B:88", "Moxa"},
    {"00:80:2F", "National Instruments"},
    {"00:00:0A", "Omron"},
    {"00:22:09", "Omron"},
    {"3C:F7:D1", "Omron"},
    {"80:B5:C6", "Omron"},
    {"B0:49:5F", "Omron"},
    {"00:0D:81", "Pepperl+Fuchs"},
    {"00:A0:45", "Phoenix Contact"},
    {"A8:74:1D", "Phoenix Contact"},
    {"CC:CC:EA", "Phoenix Contact"},
    {"28:CD:C1", "Raspberry Pi Foundation"},
    {"2C:CF:67", "Raspberry Pi Foundation"},
    {"88:A2:9E", "Raspberry Pi Foundation"},
    {"98:FE:54", "Raspberry Pi Foundation"},
    {"B8:27:EB", "Raspberry Pi Foundation"},
    {"D8:3A:DD", "Raspberry Pi Foundation"},
    {"DC:A6:32", "Raspberry Pi Foundation"},
    {"E4:5F:01", "Raspberry Pi Foundation"},
    {"00:00:54", "Schneider Electric"},
    {"00:03:74", "Schneider Electric"},
    {"00:0C:81", "Schneider Electric"},
    {"00:11:00", "Schneider Electric"},
    {"00:13:24", "Schneider Electric"},
    {"20:44:3A", "Schneider Electric"},
    {"74:F6:61", "Schneider Electric"},
    {"9C:0E:51", "Schneider Electric"},
    {"00:06:77", "SICK"},
    {"00:11:06", "Siemens"},
    {"00:90:40", "Siemens"},
    {"00:A0:03", "Siemens"},
    {"38:4B:24", "Siemens"},
    {"50:00:84", "Siemens"},
    {"90:DA:F9", "Siemens"},
    {"E0:DC:A0", "Siemens"},
    {"EC:1C:5D", "Siemens"},
    {"00:15:BB", "SMA Solar Technology"},
    {"00:27:02", "SolarEdge"},
    {"84:D6:C5", "SolarEdge"},
    {"AC:19:9F", "Sungrow"},
    {"5C:CA:32", "Theben"},
    {"CC:7E:0F", "Theben"},
    {"00:27:19", "TP-Link"},
    {"34:E8:94", "TP-Link"},
    {"34:F7:16", "TP-Link"},
    {"54:A7:03", "TP-Link"},
    {"94:D9:B3", "TP-Link"},
    {"B0:95:8E", "TP-Link"},
    {"B0:BE:76", "TP-Link"},
    {"C0:25:E9", "TP-Link"},
    {"00:07:46", "Turck"},
    {"24:5A:4C", "Ubiquiti"},
    {"60:22:32", "Ubiquiti"},
    {"74:83:C2", "Ubiquiti"},
    {"78:8A:20", "Ubiquiti"},
    {"80:2A:A8", "Ubiquiti"},
    {"E0:63:DA", "Ubiquiti"},
    {"E4:38:83", "Ubiquiti"},
    {"F0:9F:C2", "Ubiquiti"},
    {"84:C3:E8", "Vaillant"},
    {"B8:74:24", "Viessmann"},
    {"00:30:DE", "WAGO"},
    {"00:15:7E", "Weidmüller"},
}};

ArpTable parse_ip_neigh(std::string_view output) {
  ArpTable table;
  for (std::string_view line : lines_of(output)) {
    std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 5) continue;
    auto lladdr = std::find(fields.begin(), fields.end(), "lladdr");
    // The order of the tests matters: lladdr + 1 may only be formed once lladdr is known not to be
    // the end. The second test covers a line that stops right after the keyword.
    if (lladdr == fields.end() || lladdr + 1 == fields.end()) continue;
    table[std::string(fields[0])] = upper(*(lladdr + 1));
  }
  return table;
}

// The sections of all interfaces go into one table; if an address appears twice, the later line
// wins.
ArpTable parse_windows_arp(std::string_view output) {
  ArpTable table;
  for (std::string_view line : lines_of(output))
    if (auto entry = windows_arp_entry(line)) table[entry->first] = entry->second;
  return table;
}

std::optional<std::string> run_system_program(const std::string& program, const std::vector<std::string>& arguments,
                                              double timeout_s) {
  // Program and arguments stay separate up to the process call, so no command line is put together
  // that would need quoting.
  return platform::run_program(program, arguments, timeout_s);
}

// Gives an empty table when the runner throws or returns no output, so the caller cannot tell
// either case from a network without neighbours. The runner is passed in, which lets canned output
// replace the real command.
ArpTable _read_arp_table(const platform::ArpTableCommand& command, const ProgramRunner& run) {
  std::optional<std::string> output;
  try {
    output = run(command.program, command.arguments, ARP_COMMAND_TIMEOUT_S);
  } catch (const std::exception&) {
    return {};  // the scan goes on without MAC addresses
  }
  if (!output) return {};
  // The format comes from the command and is not guessed from the text; anything other than
  // windows_arp is read as `ip neigh` output.
  return command.format == platform::ArpTableFormat::windows_arp ? parse_windows_arp(*output) : parse_ip_neigh(*output);
}

std::optional<std::string> _vendor_for_mac(std::string_view mac) {
  // Eight characters are three pairs and two separators: "b8-27-eb-12-34-56" becomes "B8-27-EB"
  // and then "B8:27:EB". A shorter text does not throw, since substr starts at 0; it merely
  // matches no full prefix.
  std::string oui = upper(mac).substr(0, 8);
  std::replace(oui.begin(), oui.end(), '-', ':');
  // A linear search is enough for a table this small, and it leaves the rows free to be grouped by
  // vendor instead of sorted by prefix.
  for (const OuiVendor& row : OUI_VENDORS)
    if (row.prefix == oui) return std::string(row.vendor);
  return std::nullopt;
}

}  // namespace brisel::discovery
