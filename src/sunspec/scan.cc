// The model walk. Each model's definition is laid out twice: the first pass decodes every
// point so that counts named by points and scale factors placed after their points are known
// when the second pass lays out the repeating groups and describes the points.
#include "sunspec/scan.h"

#include <algorithm>
#include <span>
#include <string>

#include "request/brisel_error.h"
#include "sunspec/points.h"
#include "sunspec/tables.h"

namespace brisel::sunspec {
namespace {

// Compared with the full point name, so a point inside a repeated group, whose name has a prefix,
// does not match.
const std::string kDeviceKeys[] = {"Mn", "Md", "Opt", "Vr", "SN"};

bool has_marker(const ReadRegisters& read, int address) {
  try {
    std::optional<RegisterAnswer> answer = read(address, 2);
    // The size is tested before the registers are indexed, as a device may answer with fewer than
    // requested.
    return answer && !answer->is_error && answer->registers.size() >= 2 && answer->registers[0] == MARKER[0] &&
           answer->registers[1] == MARKER[1];
  } catch (const std::exception&) {
    return false;
  }
}

// Both ends are inclusive: a request for 2 registers from 40002 reads "Register 40002–40003 nicht
// lesbar".
std::string range_text(long long first, long long last) {
  return "Register " + std::to_string(first) + "–" + std::to_string(last) + " nicht lesbar";
}

// `length` leaves out the two header registers, which is why the callers add 2 to it.
struct Header {
  long long id;
  long long length;
};

Header read_header(const ReadRegisters& read, long long address) {
  std::vector<std::uint16_t> header;
  try {
    header = _read_block(read, address, 2);
  } catch (const BlockError& error) {
    throw BriselError(std::string(SCAN_FAILED) + error.what(), 502);
  }
  // _read_block does not throw for a short answer, so an incomplete header has to be caught here
  // before it is indexed.
  if (header.size() < 2)
    throw BriselError(
        std::string(SCAN_FAILED) + "Der Modellkopf an Adresse " + std::to_string(address) + " ist unvollständig.", 502);
  return {header[0], header[1]};
}

// "ID" and "L" are matched against the prefixed name, so only the model's own header points are
// dropped; "module1.ID" stays in the answer.
bool skipped_in_answer(const FlatPoint& point) {
  const std::string& type = point.definition->at("type").get_ref<const std::string&>();
  return type == "pad" || type == "eui48" || type == "ipv6addr" || point.name == "ID" || point.name == "L";
}

// The registers of `point` when it lies wholly inside `block` (which starts at `start`).
std::optional<std::span<const std::uint16_t>> registers_of(const FlatPoint& point, long long start,
                                                           const std::vector<std::uint16_t>& block) {
  // A point of 2 registers at 40080 in a block from 40070 has offset 10 and needs at least 12
  // registers in the block. The returned span views `block` and must not outlive it.
  long long offset = point.address - start;
  if (offset < 0 || offset + point.size > static_cast<long long>(block.size())) return std::nullopt;
  return std::span<const std::uint16_t>(block).subspan(static_cast<std::size_t>(offset), point.size);
}

Json model_points(const Json& group, long long address, long long length, const std::vector<std::uint16_t>& block) {
  ValueMap values;
  // `values` is still empty when this layout is made, so groups counted by a point have no
  // repetitions yet. Filling the map inside the loop does not change the list being walked.
  for (const FlatPoint& point : _flatten(group, address, length + 2, values)) {
    if (point.definition->at("type") == "pad") continue;
    if (auto registers = registers_of(point, address, block))
      values[point.name] = decode_point(point.definition->at("type").get<std::string>(), *registers);
  }
  std::vector<FlatPoint> flat = _flatten(group, address, length + 2, values);
  Json points = Json::array();
  for (const FlatPoint& point : flat) {
    if (skipped_in_answer(point)) continue;
    auto registers = registers_of(point, address, block);
    // After a short answer the points beyond the end of the block are left out, not reported as
    // null.
    if (!registers) continue;
    // Decoded again because repetitions of a group counted by a point first appear in this second
    // layout and have no value from the first pass.
    Json raw = decode_point(point.definition->at("type").get<std::string>(), *registers);
    values[point.name] = raw;
    points.push_back(_describe(point, raw, flat, values));
  }
  return points;
}

// Prefers "label" to "name"; a member that is empty or not a text is passed over, and null remains
// when neither serves.
Json model_label(const Json* group) {
  if (!group) return nullptr;
  for (const char* key : {"label", "name"}) {
    auto it = group->find(key);
    if (it != group->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
  }
  return nullptr;
}

Json model_record(const ReadRegisters& read, const Json& models, long long address, Header header) {
  const Json* group = model_group(models, header.id);
  auto name = model_name(header.id);
  Json record{{"id", header.id},
              {"address", address},
              {"length", header.length},
              {"name", name ? Json(std::string(*name)) : Json(nullptr)},
              {"label", model_label(group)},
              {"known", group != nullptr},
              {"points", Json::array()}};
  // Without a definition the block is not read at all; the record keeps its header data and an
  // empty point list.
  if (!group) return record;
  std::vector<std::uint16_t> block;
  try {
    // Reads from the header on, so that a point's offset in the block equals its distance from the
    // model address.
    block = _read_block(read, address, header.length + 2);
  } catch (const BlockError& error) {
    record["error"] = error.what();
    return record;
  }
  record["points"] = model_points(*group, address, header.length, block);
  return record;
}

// Uses the first record with id 1. If that model's block was refused, its point list is empty and
// so is the device object.
Json device_of(const Json& records) {
  Json device = Json::object();
  auto common = std::find_if(records.begin(), records.end(), [](const Json& r) { return r["id"] == 1; });
  if (common == records.end()) return device;
  for (const Json& point : (*common)["points"]) {
    const std::string& name = point["name"].get_ref<const std::string&>();
    if (std::find(std::begin(kDeviceKeys), std::end(kDeviceKeys), name) != std::end(kDeviceKeys))
      device[name] = point["value"];
  }
  return device;
}

}  // namespace

std::optional<int> find_base(const ReadRegisters& read) {
  for (int address : BASE_ADDRESSES)
    if (has_marker(read, address)) return address;
  return std::nullopt;
}

std::vector<std::uint16_t> _read_block(const ReadRegisters& read, long long address, long long count) {
  std::vector<std::uint16_t> block;
  // Were CHUNK 100, a count of 250 would be read as 100, 100 and 50. A count of 0 sends no request
  // and gives an empty block.
  for (long long first = address; first < address + count; first += CHUNK) {
    int n = static_cast<int>(std::min<long long>(CHUNK, address + count - first));
    std::optional<RegisterAnswer> answer = read(static_cast<int>(first), n);
    if (!answer || answer->is_error) throw BlockError(range_text(first, first + n - 1));
    std::size_t taken = std::min<std::size_t>(answer->registers.size(), static_cast<std::size_t>(n));
    block.insert(block.end(), answer->registers.begin(), answer->registers.begin() + taken);
    // Later registers would land at the wrong addresses after a gap.
    if (taken < static_cast<std::size_t>(n)) break;
  }
  return block;
}

Json scan(const ReadRegisters& read, ModelLibrary& library) {
  std::optional<int> base = find_base(read);
  if (!base) return Json{{"found", false}, {"base", nullptr}, {"models", Json::array()}, {"hint", NOT_FOUND_HINT}};
  // Held for the whole walk, because model_record works with pointers into these definitions.
  std::shared_ptr<const Json> models = library.models();
  Json records = Json::array();
  // The marker fills the two registers at the base; the first model header follows it.
  long long address = *base + 2;
  // The limit ends the walk on a device whose chain never reaches an end model.
  for (int i = 0; i < MAX_MODELS; ++i) {
    Header header = read_header(read, address);
    if (header.id == END_MODEL || header.id == 0) break;
    records.push_back(model_record(read, *models, address, header));
    // Steps by the length from the header, not by what was read, so a refused block does not break
    // the chain: a model at 40002 with length 66 is followed by one at 40070.
    address += 2 + header.length;
  }
  return Json{{"found", true}, {"base", *base}, {"models", records}, {"device", device_of(records)}};
}

}  // namespace brisel::sunspec
