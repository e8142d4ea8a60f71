// Routes of one feature area. Exports: meter list and Home Assistant YAML.
#include "app/route.h"
#include "ha_export/ha_export.h"
#include "meter_list/meter_list.h"

namespace brisel::app {

void add_export_routes(RouteTable& routes) {
  routes.push_back({"POST", "/api/export/meter-list", Body::strict,
                    [](const Request& request) { return meter_list::export_meter_list(request.body); }});
  routes.push_back({"POST", "/api/export/home-assistant", Body::strict,
                    [](const Request& request) { return ha_export::export_home_assistant(request.body); }});
}

}  // namespace brisel::app
