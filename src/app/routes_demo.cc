// Routes of the demo device: its state, and switching it on and off (local callers only).
#include "app/route.h"
#include "demo_device/demo_server.h"

namespace brisel::app {

void add_demo_routes(RouteTable& routes) {
  routes.push_back(
      {"GET", "/api/demo-device", Body::none, [](const Request&) { return demo_device::demo_service().status(); }});
  Route set{"POST", "/api/demo-device", Body::lenient, [](const Request& r) {
              auto enabled = r.body.find("enabled");
              if (enabled != r.body.end() && truthy(*enabled))
                demo_device::demo_service().start();
              else
                demo_device::demo_service().stop();
              return demo_device::demo_service().status();
            }};
  set.local_only = "Das Demo-Gerät kann nur lokal gestartet werden.";
  set.body_before_check = true;
  routes.push_back(std::move(set));
}

}  // namespace brisel::app
