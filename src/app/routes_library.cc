// Routes of the local libraries: profiles, device catalog, Loxone import, AI settings, on
// the stores of store_slots.h.
#include <filesystem>

#include "app/route.h"
#include "app/store_slots.h"
#include "device_catalog/catalog_entry.h"
#include "loxone_import/loxone_import.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "request/numbers.h"
#include "util/text.h"

namespace brisel::app {

using request::member_or_null;

namespace {

// The failures a store route answers itself: validation, storage (the stores' StorageError,
// also for stored documents that no longer parse) and file system. Anything else stays an
// unexpected failure (500).
// `prefix` empty: the failure's own text; else "{prefix}{error}". A BriselError with
// status `keep` passes unchanged (the routes' 404).
template <class Work>
Json guarded(const std::string& prefix, int status, Work work, int keep = 0) {
  // Builds the error without throwing it, so each handler below shows its own throw. With the
  // prefix "Katalog konnte nicht gelesen werden: " and the text "no access" the caller gets both
  // joined; with an empty prefix just "no access".
  auto fail = [&](const std::string& text) -> BriselError {
    return BriselError(prefix.empty() ? text : prefix + text, status);
  };
  try {
    return work();
  } catch (const BriselError& e) {
    // The bare throw passes the original error on with its own text and status. With keep 404 a
    // missing entry stays a plain 404, while a BriselError of another status gets the prefix and
    // `status`. The default keep of 0 turns the exception off, so each BriselError is rewritten.
    if (keep && e.status_code() == keep) throw;
    throw fail(e.what());
  } catch (const loxone_import::LoxoneImportError& e) {
    throw fail(e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw fail(e.what());
  }
}

// Members are moved, never copied: an ordered object that grows copies its members, and a
// member can be the whole catalog listing, so room is made first.
Json ok(Json fields = Json::object()) {
  // "ok" comes first in the answer, followed by the fields in their own order. A field that is
  // itself named "ok" would replace the value set here.
  Json out{{"ok", true}};
  out.get_ref<Json::object_t&>().reserve(1 + fields.size());
  // The values are moved out of the by-value parameter. A caller with a large named object must
  // pass it with std::move, or the copy is made at the call.
  for (auto& [k, v] : fields.items()) out[k] = std::move(v);
  return out;
}

// Turns the store's yes or no into an answer. The 404 thrown here passes guarded() unchanged
// because both delete routes call it with keep 404, so the caller reads the not-found text without
// the "konnte nicht gelöscht werden" prefix.
Json deleted(bool removed, const char* not_found) {
  if (!removed) throw BriselError(not_found, 404);
  return ok();
}

// Reading, deleting and exporting report failures as 500 with a prefix that names the action;
// saving and restoring report them as 400 with the bare text, since there the request's content is
// the likely cause.
void add_profile_routes(RouteTable& routes) {
  Route list{"GET", "/api/profile-library", Body::query, [](const Request& r) {
               return guarded("Profilbibliothek konnte nicht gelesen werden: ", 500, [&] {
                 return ok({{"profiles", profile_store().list(r.query_value("q"))}});
               });
             }};
  // The list route reads "q" through query_value, so the name has to be declared here before the
  // route is moved into the table.
  list.query_names = {"q"};
  routes.push_back(std::move(list));
  routes.push_back(takes_file(
      {"POST", "/api/profile-library", Body::strict, [](const Request& r) {
         const Json& body = r.body;
         return guarded("", 400, [&] {
           // A body without "id" gives null here instead of failing, so the same route serves
           // requests with and without an id.
           const Json& id = member_or_null(body, "id");
           return ok({{"profile", profile_store().save(member_or_null(body, "profile"), clean_text(id, 80))}});
         });
       }}));
  // params[0] is the {profile_id} segment, the only one in this path. The dispatcher fills it, so
  // the index holds as long as the path keeps its placeholder.
  routes.push_back({"GET", "/api/profile-library/{profile_id}", Body::none, [](const Request& r) {
                      return guarded(
                          "Geräteprofil konnte nicht gelesen werden: ", 500,
                          [&] { return ok(profile_store().get(r.params[0])); }, 404);
                    }});
  routes.push_back(
      {"DELETE", "/api/profile-library/{profile_id}", Body::none, [](const Request& r) {
         return guarded(
             "Geräteprofil konnte nicht gelöscht werden: ", 500,
             [&] { return deleted(profile_store().remove(r.params[0]), profile_store::PROFILE_NOT_FOUND); }, 404);
       }});
  routes.push_back({"GET", "/api/profile-library-backup", Body::none, [](const Request&) {
                      return guarded("Profilbibliothek konnte nicht exportiert werden: ", 500, [&] {
                        return ok({{"backup", profile_store().export_backup()}});
                      });
                    }});
  routes.push_back(takes_file({"POST", "/api/profile-library-backup", Body::strict, [](const Request& r) {
                                 const Json& body = r.body;
                                 return guarded("", 400, [&] {
                                   return ok(profile_store().import_backup(member_or_null(body, "backup")));
                                 });
                               }}));
}

// Works on a fixed table and touches no store, so the route needs no guarded(). The order of the
// answer is the order of the table.
Json catalog_types() {
  Json types = Json::array();
  for (const auto& t : device_catalog::DEVICE_TYPE_LABELS) types.push_back(Json{{"value", t.key}, {"label", t.label}});
  return ok({{"types", std::move(types)}});
}

// A request field as text: texts as sent, other true values as text, the rest "".
std::string text_field(const Json& body, const char* key) {
  const Json& value = member_or_null(body, key);
  if (value.is_string()) return value.get<std::string>();
  // Examples: the number 5 becomes its text, while false, 0, null and a missing member all become
  // "".
  return truthy(value) ? value_text(value) : "";
}

// The length is tested before the conversion, so an oversized template is refused without being
// parsed. It is counted by utf8_length on the text, separately from the 32 MB the route allows for
// the whole body. The test stands outside guarded(), so its error keeps the status BriselError
// gives it.
Json import_loxone(const Json& body) {
  std::string xml = text_field(body, "xml");
  if (utf8_length(xml) > loxone_import::MAX_TEMPLATE_CHARS)
    throw BriselError("Die Loxone-Vorlage ist grösser als 2 MB.");
  return guarded("", 400, [&] {
    Json entry = loxone_import::convert(xml, text_field(body, "filename"));
    // `entry` is still read after the import, so it must not be moved into the store call. The
    // three members set below replace members of the same name in the import result.
    Json result = ok(device_catalog_store().import_payload(entry));
    result["manufacturer"] = entry["manufacturer"];
    result["model"] = entry["model"];
    // The answer carries the number of points, not the points: an entry with 12 points gives 12.
    result["points"] = entry["points"].size();
    return result;
  });
}

void add_catalog_routes(RouteTable& routes) {
  Route list{"GET", "/api/device-catalog", Body::query, [](const Request& r) {
               return guarded("Katalog konnte nicht gelesen werden: ", 500, [&] {
                 auto& store = device_catalog_store();
                 Json fields = Json::object();
                 // Room for both members is made first; otherwise adding "counts" could make the
                 // object grow and copy the complete entry list just stored.
                 fields.get_ref<Json::object_t&>().reserve(2);
                 fields["entries"] =
                     store.list(r.query_value("q"), r.query_value("type"), 100, r.query_value("status"));
                 // The counts are asked for without the query values, so the search text, type and
                 // status of this request are not passed to them.
                 fields["counts"] = store.counts();
                 return ok(std::move(fields));
               });
             }};
  list.query_names = {"q", "type", "status"};
  routes.push_back(std::move(list));
  routes.push_back({"GET", "/api/device-catalog-types", Body::none, [](const Request&) { return catalog_types(); }});
  routes.push_back({"GET", "/api/device-catalog/{entry_id}", Body::none, [](const Request& r) {
                      return guarded(
                          "Katalogeintrag konnte nicht gelesen werden: ", 500,
                          [&] { return ok(device_catalog_store().get(r.params[0])); }, 404);
                    }});
  routes.push_back(
      {"DELETE", "/api/device-catalog/{entry_id}", Body::none, [](const Request& r) {
         return guarded(
             "Katalogeintrag konnte nicht gelöscht werden: ", 500,
             [&] { return deleted(device_catalog_store().remove(r.params[0]), device_catalog::ENTRY_NOT_FOUND); }, 404);
       }});
  // The catalog is expected under "data". A body without it hands null to the store, whose refusal
  // is then answered with 400.
  routes.push_back(takes_file({"POST", "/api/device-catalog-import", Body::strict, [](const Request& r) {
                                 const Json& body = r.body;
                                 return guarded("", 400, [&] {
                                   return ok(device_catalog_store().import_payload(member_or_null(body, "data")));
                                 });
                               }}));
  routes.push_back(takes_file({"POST", "/api/device-catalog-import-loxone", Body::strict,
                               [](const Request& r) { return import_loxone(r.body); }}));
}

// Each setting is changed only when the request names it, so a page can send one key without
// touching the other. The calls run in this order, and the first that throws ends the change. The
// answer is read back from the store after the changes.
Json change_ai_settings(const Json& body) {
  auto& store = ai_settings_store();
  // Presence decides, not the value: null or "" is also handed to the store. The test is needed
  // before the subscript as well, because a const object may not be subscripted with a missing
  // name.
  if (body.contains("anthropic_api_key")) store.set_api_key(body["anthropic_api_key"]);
  if (body.contains("gemini_api_key")) store.set_gemini_api_key(body["gemini_api_key"]);
  // Unlike the keys, the provider must have a true value: null, "" or a missing member leaves the
  // current choice alone. A true value also proves that the member exists for the subscript.
  if (truthy(member_or_null(body, "provider"))) store.set_provider(body["provider"]);
  return ok(store.settings());
}

void add_ai_settings_routes(RouteTable& routes) {
  routes.push_back({"GET", "/api/ai-settings", Body::none, [](const Request&) {
                      return guarded("KI-Einstellungen konnten nicht gelesen werden: ", 500,
                                     [&] { return ok(ai_settings_store().settings()); });
                    }});
  routes.push_back({"POST", "/api/ai-settings", Body::strict, [](const Request& r) {
                      const Json& body = r.body;
                      // With keep 400, an error the store raises with status 400 reaches the
                      // caller in its own words; other handled failures become 500 with the
                      // prefix.
                      return guarded(
                          "KI-Einstellungen konnten nicht gespeichert werden: ", 500,
                          [&] { return change_ai_settings(body); }, 400);
                    }});
}

// The write log can only be read: no route adds, changes or deletes an entry (the other
// methods get the dispatcher's 405).
void add_write_log_routes(RouteTable& routes) {
  Route list{"GET", "/api/write-log", Body::query, [](const Request& r) {
               std::string since = strip(r.query_value("since"));
               // An absent or blank `since` means 0, the start of the log. The number is parsed
               // outside guarded(), so a bad value is reported as a bad value and not as a 500 for
               // an unreadable log. Accepted values lie between 0 and 1e11.
               double from = since.empty() ? 0 : request::_float(Json(since), "since", 0, 1e11);
               return guarded("Schreibprotokoll konnte nicht gelesen werden: ", 500, [&] {
                 return ok({{"entries", write_log_store().list(strip(r.query_value("connection")), from)}});
               });
             }};
  list.query_names = {"connection", "since"};
  routes.push_back(std::move(list));
}

}  // namespace

// The stores are fetched inside the route lambdas or the functions they call, so registering the
// routes does not open one.
void add_library_routes(RouteTable& routes) {
  add_profile_routes(routes);
  add_write_log_routes(routes);
  add_catalog_routes(routes);
  add_ai_settings_routes(routes);
}

}  // namespace brisel::app
