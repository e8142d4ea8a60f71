// JSON parsing and writing helpers.
#include "util/json.h"
#include "util/raw_json.h"

#include <cstdint>
#include <utility>

namespace brisel {

std::optional<Json> parse_json(const std::string& text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
  Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                        Json::error_handler_t::replace);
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
