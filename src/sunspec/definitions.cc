// Loading and checking the definitions file. The checks let the walk read the groups
// without testing every member's kind again.
#include "sunspec/definitions.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "request/brisel_error.h"
#include "sunspec/tables.h"

namespace brisel::sunspec {
namespace {

[[noreturn]] void fail(const std::string& reason) {
  throw BriselError(std::string(SCAN_FAILED) + "Die Definitionsdatei " + MODELS_FILE + " " + reason + ".", 502);
}

// Names the model by its key in the file, so the message leads to the faulty entry among many.
[[noreturn]] void invalid(const std::string& model, const std::string& detail) {
  fail("ist ungültig (Modell " + model + ": " + detail + ")");
}

// A member set to null counts as absent. `kind` is one of Json's own type tests, passed as a
// member pointer.
bool absent_or(const Json& object, const char* key, bool (Json::*kind)() const noexcept) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() || ((*it).*kind)();
}

// The name is checked first because every later message quotes it.
void check_point(const Json& point, const std::string& model) {
  if (!point.is_object()) invalid(model, "ein Punkt ist kein Objekt");
  auto name = point.find("name");
  if (name == point.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    invalid(model, "ein Punkt hat keinen Namen");
  std::string where = "Punkt «" + name->get<std::string>() + "»";
  auto type = point.find("type");
  if (type == point.end() || !type->is_string()) invalid(model, where + " hat keinen Typ");
  const std::string& kind = type->get_ref<const std::string&>();
  // A missing size means one register, so a float32 or float64 point without `size` fails the fit
  // test below.
  long long size = 1;
  if (auto it = point.find("size"); it != point.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
      invalid(model, where + " hat eine ungültige Grösse");
    size = it->get<long long>();
  }
  // Other numeric types may span at most 8 registers, the 128 bits that `_raw_int` can hold.
  // Strings and padding are bounded only by the 65535 above.
  bool fits = kind == "float32"   ? size == 2
              : kind == "float64" ? size == 4
                                  : kind == "string" || kind == "pad" || size <= 8;
  if (!fits) invalid(model, where + ": Grösse " + std::to_string(size) + " passt nicht zum Typ " + kind);
  // Both tests accept an absent member, so this fails only when `sf` is present and neither a text
  // nor a number.
  if (!absent_or(point, "sf", &Json::is_string) && !absent_or(point, "sf", &Json::is_number))
    invalid(model, where + " hat einen ungültigen Skalierungsfaktor");
  if (!absent_or(point, "units", &Json::is_string) || !absent_or(point, "label", &Json::is_string))
    invalid(model, where + " hat eine ungültige Einheit oder Bezeichnung");
}

void check_group(const Json& group, const std::string& model, int depth) {
  // Tested before going deeper, which also bounds the recursion of the check. The top-level group
  // has depth 0, so depth 8 passes and 9 is refused.
  if (depth > MAX_GROUP_DEPTH) invalid(model, "Gruppen zu tief verschachtelt");
  if (!group.is_object()) invalid(model, "eine Gruppe ist kein Objekt");
  if (!absent_or(group, "points", &Json::is_array) || !absent_or(group, "groups", &Json::is_array))
    invalid(model, "«points» und «groups» müssen Listen sein");
  if (!absent_or(group, "name", &Json::is_string) || !absent_or(group, "label", &Json::is_string))
    invalid(model, "ungültiger Gruppenname");
  if (auto count = group.find("count");
      count != group.end() && !count->is_null() && !count->is_number() && !count->is_string())
    invalid(model, "ungültige Anzahl Wiederholungen");
  if (auto points = group.find("points"); points != group.end() && points->is_array())
    for (const Json& point : *points) check_point(point, model);
  if (auto groups = group.find("groups"); groups != group.end() && groups->is_array())
    for (const Json& child : *groups) check_group(child, model, depth + 1);
}

Json load(const std::filesystem::path& file) {
  std::error_code error;
  std::ifstream in(file, std::ios::binary);
  // An open stream alone is not enough, since some platforms let a directory be opened for
  // reading. The error code overload reports trouble as false instead of throwing a filesystem
  // error.
  if (!std::filesystem::is_regular_file(file, error) || !in) fail("fehlt oder ist nicht lesbar");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("fehlt oder ist nicht lesbar");
  std::optional<Json> document = parse_json(text);
  if (!document) fail("ist kein gültiges JSON");
  auto models = document->find("models");
  // Looking up a key in a document that is an array or a plain value finds nothing and does not
  // throw, so `[]` ends in this message as well.
  if (!document->is_object() || models == document->end() || !models->is_object())
    fail("ist ungültig (das Mitglied «models» fehlt)");
  for (const auto& [id, group] : models->items()) check_group(group, id, 0);
  // Only the `models` object is kept; everything else in the document is dropped with it.
  return std::move(*models);
}

}  // namespace

ModelLibrary::ModelLibrary(std::filesystem::path file) : file_(std::move(file)) {}

// The lock is held during the load, so other first callers wait and then share its result. If
// `load` throws, `loaded_` stays null and the next call reads the file again. The returned pointer
// keeps the definitions alive independently of the library.
std::shared_ptr<const Json> ModelLibrary::models() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) loaded_ = std::make_shared<const Json>(load(file_));
  return loaded_;
}

// The keys are the ids in decimal, so 103 is looked up as "103". The result points into `models`
// and is valid only as long as that lives.
const Json* model_group(const Json& models, long long id) {
  auto it = models.find(std::to_string(id));
  return it == models.end() ? nullptr : &*it;
}

}  // namespace brisel::sunspec
