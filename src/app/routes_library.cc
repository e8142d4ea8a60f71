// Routes of one feature area. Local libraries: profiles, device catalog, Loxone import, AI settings.
#include "app/route.h"

namespace brisel::app {

void add_library_routes(RouteTable& routes) { (void)routes; }

}  // namespace brisel::app
