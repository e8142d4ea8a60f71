// JSON parsing and writing helpers.
#include "util/json.h"
#include "util/raw_json.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <memory>
#include <unordered_map>
#include <vector>

namespace brisel {
namespace {

// What the document costs in memory, as the allocator sees it: every heap block is rounded
// up to 16 bytes with 8 bytes of bookkeeping, at least 32.
constexpr std::size_t heap_block(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16); }
// A string kept in a value (the library allocates the string object itself) or as a key
// (inside its member); short strings live inside the object.
constexpr std::size_t SHORT_STRING = 15;
std::size_t string_heap(std::size_t length) { return length > SHORT_STRING ? heap_block(length + 1) : 0; }
// An array or object allocates its container, then its elements in one block that doubles.
constexpr std::size_t CONTAINER_BYTES = heap_block(sizeof(Json::array_t));
constexpr std::size_t INDEX_ENTRY_BYTES = 64 + 8;  // a node of the key index and its bucket

// Builds the document from the parser's events, as the library's own builder does (a
// repeated key keeps its first place and takes its last value), with three differences: an
// array or object that opens beyond `max_depth` ends the parse as a failure before anything
// deeper is built, since copying and writing a document recurse once per level; the keys of a
// large object are found through an index instead of the ordered object's linear search,
// which made an object of 100,000 keys take seconds; and every allocation is counted against
// `budget` before it is made, so that a text of tiny values fails before it costs 20 times
// its size. Containers grow by doubling, done here so that the count includes the moment
// when the old and the new block are both held, and are fitted to their size when they end.
class DocumentBuilder {
 public:
  DocumentBuilder(Json& root, std::size_t max_depth, std::size_t budget)
      : root_(root), max_depth_(max_depth), budget_(budget) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) {
    if (!spend(heap_block(sizeof(Json::string_t)) + string_heap(value.size()))) return false;
    return put(Json(std::move(value)));
  }
  bool binary(Json::binary_t&) { return false; }  // not part of JSON text

  bool start_object(std::size_t) { return spend(CONTAINER_BYTES) && open(Json::object()); }
  bool start_array(std::size_t) { return spend(CONTAINER_BYTES) && open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Open& top = open_.back();
    // The ordered object is a vector of members; reached as one for access by position.
    Json::object_t::Container& members = top.node->get_ref<Json::object_t&>();
    std::size_t at = members.size();
    if (top.index) {
      auto found = top.index->find(name);
      if (found != top.index->end()) {
        at = found->second;
      } else {
        if (!spend(INDEX_ENTRY_BYTES + string_heap(name.size()))) return false;
        top.index->emplace(name, members.size());
      }
    } else {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == name) at = i;
    }
    if (at == members.size()) {
      if (!make_room(members) || !spend(string_heap(name.size()))) return false;
      members.emplace_back(std::move(name), Json());
      if (!top.index && members.size() >= INDEX_FROM && !build_index(top, members)) return false;
    }
    top.slot = &members[at].second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool over_budget() const { return over_budget_; }

 private:
  static constexpr std::size_t INDEX_FROM = 32;

  struct Open {
    Json* node;
    Json* slot = nullptr;  // objects: the member the next value goes to
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index = nullptr;
  };

  bool spend(std::size_t bytes) {
    if (bytes > budget_ - spent_) {
      over_budget_ = true;
      return false;
    }
    spent_ += bytes;
    return true;
  }

  // Doubles a full container's block: old and new are held at once while the elements move.
  template <class Items>
  bool make_room(Items& items) {
    if (items.size() < items.capacity()) return true;
    std::size_t old_block =
        items.capacity() == 0 ? 0 : heap_block(items.capacity() * sizeof(typename Items::value_type));
    std::size_t capacity = std::max<std::size_t>(4, items.capacity() * 2);
    std::size_t new_block = heap_block(capacity * sizeof(typename Items::value_type));
    if (!spend(new_block)) return false;
    items.reserve(capacity);
    spent_ -= old_block;
    return true;
  }

  bool build_index(Open& top, const Json::object_t::Container& members) {
    std::size_t cost = 0;
    for (const auto& member : members) cost += INDEX_ENTRY_BYTES + string_heap(member.first.size());
    if (!spend(cost)) return false;
    top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < members.size(); ++i) top.index->emplace(members[i].first, i);
    return true;
  }

  // Places `value` where the document continues; its place, which stays valid while the
  // value is open (nothing is added to its container meanwhile). None when the budget
  // leaves no room for it.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& top = open_.back();
    if (top.node->is_array()) {
      auto& items = top.node->get_ref<Json::array_t&>();
      if (!make_room(items)) return nullptr;
      items.push_back(std::move(value));
      return &items.back();
    }
    *top.slot = std::move(value);
    return top.slot;
  }

  bool put(Json&& value) { return place(std::move(value)) != nullptr; }

  bool open(Json&& container) {
    if (open_.size() >= max_depth_) return false;
    Json* placed = place(std::move(container));
    if (!placed) return false;
    open_.push_back(Open{placed});
    return true;
  }

  bool close() {
    Json& node = *open_.back().node;
    if (node.is_array()) {
      if (!fit(node.get_ref<Json::array_t&>())) return false;
    } else {
      auto& members = node.get_ref<Json::object_t&>();
      // The key index is needed only while the object is built.
      if (open_.back().index)
        for (const auto& member : members) spent_ -= INDEX_ENTRY_BYTES + string_heap(member.first.size());
      if (!fit(members)) return false;
    }
    open_.pop_back();
    return true;
  }

  // A finished container keeps a block of its own size: doubling leaves up to half of it
  // unused, which for objects of a few members would double their cost.
  template <class Items>
  bool fit(Items& items) {
    if (items.size() == items.capacity()) return true;
    std::size_t old_block = heap_block(items.capacity() * sizeof(typename Items::value_type));
    std::size_t new_block = items.empty() ? 0 : heap_block(items.size() * sizeof(typename Items::value_type));
    if (!spend(new_block)) return false;
    items.shrink_to_fit();
    spent_ -= old_block;
    return true;
  }

  Json& root_;
  std::size_t max_depth_;
  std::size_t budget_;
  std::size_t spent_ = 0;
  bool over_budget_ = false;
  std::vector<Open> open_;
};

}  // namespace

std::size_t json_memory_budget(std::size_t text_bytes) { return text_bytes / 2 * 13 + 16 * 1024 * 1024; }

ParsedJson parse_json_within(std::string_view text, std::size_t budget) {
  ParsedJson parsed;
  Json value;
  DocumentBuilder builder(value, MAX_JSON_DEPTH, budget);
  if (Json::sax_parse(text, &builder)) {
    parsed.value = std::move(value);
  } else {
    parsed.too_costly = builder.over_budget();
    release_json(value);
  }
  return parsed;
}

std::optional<Json> parse_json(std::string_view text) {
  return parse_json_within(text, json_memory_budget(text.size())).value;
}

namespace {

void release_children(Json& value, std::size_t depth) {
  if (depth > MAX_JSON_DEPTH) return;
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (Json& item : items)
      if (item.is_structured()) release_children(item, depth + 1);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& member : members)
      if (member.second.is_structured()) release_children(member.second, depth + 1);
    members.clear();
  }
}

}  // namespace

void release_json(Json& value) {
  release_children(value, 1);
  value = nullptr;
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

namespace {

// Binary subtype that marks a raw_json value.
constexpr std::uint8_t RAW_JSON_SUBTYPE = 0x4A;

// The size of the raw values in `value`, in bytes; 0 when there are none.
std::size_t raw_json_size(const Json& value) {
  if (value.is_binary()) return is_raw_json(value) ? value.get_binary().size() + 1 : 0;
  std::size_t size = 0;
  if (value.is_structured())
    for (const Json& item : value) size += raw_json_size(item);
  return size;
}

using Serializer = nlohmann::detail::serializer<Json>;

// Writes objects and arrays itself, raw values as their text and everything else through
// the JSON library's writer, so that all but the raw values come out as value.dump would
// write them.
void write(const Json& value, Serializer& serializer, std::string& out, Json& key) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(bytes.begin(), bytes.end());
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto item = value.begin(); item != value.end(); ++item) {
      if (!std::exchange(first, false)) out.push_back(',');
      key.get_ref<std::string&>() = item.key();
      serializer.dump(key, false, false, 0);
      out.push_back(':');
      write(item.value(), serializer, out, key);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& item : value) {
      if (!std::exchange(first, false)) out.push_back(',');
      write(item, serializer, out, key);
    }
    out.push_back(']');
  } else {
    serializer.dump(value, false, false, 0);
  }
}

}  // namespace

std::string dump_compact(const Json& value) {
  std::size_t raw_size = raw_json_size(value);
  if (raw_size == 0) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw_size + raw_size / 8 + 4096);  // room for the rest, so the text is not moved
  Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  Json key = std::string();
  write(value, serializer, out, key);
  return out;
}

Json raw_json(std::string_view json_text) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(json_text.data());
  return Json::binary(Json::binary_t::container_type(first, first + json_text.size()), RAW_JSON_SUBTYPE);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_JSON_SUBTYPE;
}

}  // namespace brisel
