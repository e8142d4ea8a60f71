// Device identification in one pool session.
#include "device/device_identification.h"

#include "device/read_values.h"
#include "modbus/client_adapter.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "request/numbers.h"
#include "util/latin1.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::SharedClient;
using modbus::ModbusAnswer;

namespace {

const char* const NO_ANSWER = "Das Gerät hat nicht geantwortet.";
const char* const UNKNOWN_CATEGORY = "Unbekannte Kategorie. Erlaubt sind basic, regular und extended.";

struct Payload {
  modbus::Target target;
  int unit_id = 1;
  int read_code = 1;
};

// A missing, null or blank category means basic. Names are trimmed and compared in lower case, so
// " Extended " gives 3, while a number such as 3 is refused because it is not a string.
int read_code_of(const Json& value) {
  if (value.is_null() || (value.is_string() && strip(value.get<std::string>()).empty())) return 1;
  if (!value.is_string()) throw BriselError(UNKNOWN_CATEGORY);
  std::string name = ascii_lower(strip(value.get<std::string>()));
  for (const IdentificationCategory& category : IDENTIFICATION_CATEGORIES)
    if (category.name == name) return category.read_code;
  throw BriselError(UNKNOWN_CATEGORY);
}

Payload payload(const Json& request) {
  Payload p{modbus::_target(request)};
  p.unit_id = static_cast<int>(request::_int(request::member_or(request, "unit_id", 1), "Unit-ID", 0, 247));
  p.read_code = read_code_of(request::member_or_null(request, "category"));
  return p;
}

// One request; the failures of the exchange become the route's errors.
ModbusAnswer ask(SharedClient& client, int read_code, int object_id, int unit_id) {
  // Silence has two forms, an IO error that is_no_answer recognises and an empty result, and both
  // become 504. Other failures of the exchange become 502.
  std::optional<ModbusAnswer> answer;
  try {
    answer = client.read_device_identification(read_code, object_id, unit_id);
  } catch (const modbus::ModbusIOError& error) {
    if (modbus::is_no_answer(error)) throw BriselError(NO_ANSWER, 504);
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  } catch (const modbus::ModbusError& error) {
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  } catch (const modbus::OsError& error) {
    throw BriselError("Modbus-Abfrage fehlgeschlagen: " + _failure_text(error), 502);
  }
  if (!answer) throw BriselError(NO_ANSWER, 504);
  // The device did reply, but with a Modbus exception to function 43; its text goes into the
  // error, with a word in place of a missing code.
  if (answer->is_error)
    throw BriselError(
        modbus::exception_text_for(43, answer->exception_code ? Json(*answer->exception_code) : Json("unbekannt")),
        502);
  // The caller dereferences `identification` without a test of its own, so an answer lacking it
  // must not get past this point.
  if (!answer->identification) throw BriselError("Modbus-Abfrage fehlgeschlagen: Antwort ohne Identifikation.", 502);
  return std::move(*answer);
}

Json object_json(int id, const std::string& value) {
  // Ids 0 to 6 index the name table; from 7 on the name is null.
  Json name = id < static_cast<int>(IDENTIFICATION_OBJECT_NAMES.size())
                  ? Json(std::string(IDENTIFICATION_OBJECT_NAMES[static_cast<std::size_t>(id)]))
                  : Json();
  return Json{{"id", id}, {"name", name}, {"value", _identification_text(value)}};
}

}  // namespace

std::string _identification_text(std::string_view latin1) {
  // Without a zero byte find returns npos and substr keeps the whole value. The cut comes before
  // the trim, so "AB " followed by a zero and padding becomes "AB".
  return strip(utf8_from_latin1(latin1.substr(0, latin1.find('\0'))));
}

Json read_device_identification(const Json& request, ConnectionPool& pool, const Clock& clock) {
  // Parsed before the session is opened, so an invalid request is refused without touching the
  // device.
  Payload p = payload(request);
  std::map<int, std::string> objects;  // by id: answers may overlap, the first value counts
  int conformity = 0;
  connection_pool::_shared(
      p.target, "Identifikation",
      [&](SharedClient& client) {
        int object_id = 0;
        double started = clock();
        for (int n = 0; n < MAX_IDENTIFICATION_REQUESTS; ++n) {
          // The first request is exempt, so at least one is sent. The limit is tested between
          // requests and does not interrupt a running one, which may therefore end after it.
          // Leaving the loop here is no error: the objects collected so far are returned.
          if (n > 0 && clock() - started >= IDENTIFICATION_TIME_LIMIT_S) break;
          ModbusAnswer answer = ask(client, p.read_code, object_id, p.unit_id);
          const modbus::DeviceIdentification& page = *answer.identification;
          // The level is taken from the first page; later pages do not change it.
          if (n == 0) conformity = page.conformity_level;
          for (const auto& object : page.objects) objects.emplace(object.id, object.value);
          // Stream ids only rise: a device that names an id it was already asked for, or
          // one at or below the current one, would be asked for ever.
          if (!page.more_follows || page.next_object_id <= object_id) break;
          object_id = page.next_object_id;
        }
      },
      false, pool);
  // Started as an array so that a device without objects gives [] and not null. The map iterates
  // by rising id, which sets the order of the answer.
  Json list = Json::array();
  for (const auto& [id, value] : objects) list.push_back(object_json(id, value));
  return Json{{"ok", true}, {"conformity_level", conformity}, {"objects", std::move(list)}};
}

}  // namespace brisel::device
