// Routes of the AI register research: POST /api/ai/lookup picks the provider and its key
// from the AI settings and runs the device or the quantity lookup of that provider.
#include <stdexcept>

#include "ai_common/ai_common.h"
#include "ai_lookup/ai_lookup.h"
#include "ai_settings/ai_settings_store.h"
#include "app/route.h"
#include "app/store_slots.h"
#include "gemini_lookup/gemini_lookup.h"
#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::app {
namespace {

using ai_common::Service;
using ai_settings::AiSettingsStore;

using DeviceLookup = Json (*)(const std::string&, const std::string&, const std::string&, const std::string&,
                              const Service&);
using QuantityLookup = Json (*)(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, const Service&);

// One row ties a provider name to the calls a lookup needs. `key` is a pointer to a member
// function, so it needs a store object to be called on; the other three are plain function
// pointers, so each provider's functions must match the shared signatures exactly.
struct Provider {
  const char* name;
  std::optional<std::string> (AiSettingsStore::*key)();
  Service (*service)(const EnvLookup&);
  DeviceLookup device;
  QuantityLookup quantity;
};

// The first row is the provider when the settings name none.
const Provider PROVIDERS[] = {
    {"anthropic", &AiSettingsStore::get_api_key, ai_lookup::default_service, ai_lookup::lookup_device_points,
     ai_lookup::lookup_quantity},
    {"gemini", &AiSettingsStore::get_gemini_api_key, gemini_lookup::default_service,
     gemini_lookup::lookup_device_points, gemini_lookup::lookup_quantity},
};

// The comparison is exact and case-sensitive. A name that matches no row also gets the first row,
// so the function never fails and the returned reference stays valid for the whole run.
const Provider& provider_named(const std::string& name) {
  for (const auto& p : PROVIDERS)
    if (name == p.name) return p;
  return PROVIDERS[0];
}

// A request text trimmed: texts as sent, other values as text, absent and null empty.
std::string request_text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return strip(value_text(*it));
}

// The request is checked before the settings are read, so a missing key is reported only for a
// usable request. Either name is enough: {"model": "X1"} passes, {"firmware": "1.2"} alone is
// refused.
Json lookup(const Json& body, AiSettingsStore& settings, const EnvLookup& env) {
  if (!body.is_object()) throw std::invalid_argument("request body is not an object");
  std::string manufacturer = request_text(body, "manufacturer");
  std::string model = request_text(body, "model");
  std::string firmware = request_text(body, "firmware");
  std::string quantity = request_text(body, "quantity");
  if (manufacturer.empty() && model.empty()) throw BriselError("Bitte zuerst Hersteller oder Modell angeben.");
  const Provider& provider = provider_named(settings.get_provider());
  // The member pointer picks the getter of the chosen provider, so the key of the other provider
  // is not asked for. An empty optional means no key and ends the request before the service is
  // built.
  auto key = (settings.*provider.key)();
  if (!key)
    throw BriselError("Kein " + ai_common::provider_label(provider.name) +
                      "-API-Schlüssel hinterlegt. Bitte zuerst in den KI-Einstellungen ergänzen.");
  Service service = provider.service(env);
  // The quantity text alone selects the kind of lookup: missing, null or only blanks runs the
  // device lookup, "power" runs the quantity lookup with that text as an extra argument.
  Json payload = quantity.empty() ? provider.device(manufacturer, model, firmware, *key, service)
                                  : provider.quantity(manufacturer, model, firmware, quantity, *key, service);
  Json answer = {{"ok", true}, {"provider", provider.name}};
  // The payload's members join "ok" and "provider" at the top level; a payload member with one of
  // those names would replace it. The values are moved out, so `payload` is not used afterwards.
  for (auto& [k, v] : payload.items()) answer[k] = std::move(v);
  return answer;
}

}  // namespace

void add_ai_routes(RouteTable& routes) {
  routes.push_back({"POST", "/api/ai/lookup", Body::strict,
                    [](const Request& request) { return lookup(request.body, ai_settings_store(), process_env); }});
}

}  // namespace brisel::app
