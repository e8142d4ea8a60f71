// JSON parsing and writing helpers.
#include "util/json.h"
#include "util/raw_json.h"

#include <cstdint>
#include <utility>

namespace brisel {
namespace {

// The library's document builder with a limit on nesting: an array or object that opens
// beyond `max_depth` ends the parse as a failure, before anything deeper is built. Copying
// and writing a document recurse once per level, so the limit keeps them within the stack.
class DepthLimitedBuilder {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  DepthLimitedBuilder(Json& root, std::size_t max_depth) : builder_(root, false), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return ++depth_ <= max_depth_ && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return ++depth_ <= max_depth_ && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  Builder builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  Json value;
  DepthLimitedBuilder builder(value, MAX_JSON_DEPTH);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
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

bool contains_raw_json(const Json& value) {
  if (value.is_binary()) return is_raw_json(value);
  if (value.is_structured())
    for (const Json& item : value)
      if (contains_raw_json(item)) return true;
  return false;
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
  if (!contains_raw_json(value)) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                        Json::error_handler_t::replace);
  Json key = std::string();
  write(value, serializer, out, key);
  return out;
}

Json raw_json(std::string_view json_text) {
  return Json::binary(Json::binary_t::container_type(json_text.begin(), json_text.end()), RAW_JSON_SUBTYPE);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_JSON_SUBTYPE;
}

}  // namespace brisel
