// Routes of one feature area. Exports: meter list, Home Assistant YAML, and point lists from
// and to spreadsheets.
#include "app/route.h"
#include "ha_export/ha_export.h"
#include "meter_list/meter_list.h"
#include "point_sheet/point_sheet.h"

namespace brisel::app {

void add_export_routes(RouteTable& routes) {
  routes.push_back({"POST", "/api/export/meter-list", Body::strict,
                    [](const Request& request) { return meter_list::export_meter_list(request.body); }});
  routes.push_back({"POST", "/api/export/home-assistant", Body::strict,
                    [](const Request& request) { return ha_export::export_home_assistant(request.body); }});
  routes.push_back(takes_file({"POST", "/api/point-sheet/read", Body::strict,
                               [](const Request& request) { return point_sheet::read_sheet(request.body); }}));
  routes.push_back(takes_file({"POST", "/api/point-sheet/export", Body::strict,
                               [](const Request& request) { return point_sheet::export_sheet(request.body); }}));
}

}  // namespace brisel::app
