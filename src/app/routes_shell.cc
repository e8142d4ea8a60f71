// Routes of the application shell: health, update check, shutdown.
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/route.h"
#include "app/update_check.h"

namespace brisel::app {

void add_shell_routes(RouteTable& routes, Shutdown end_program) {
  routes.push_back({"GET", "/api/health", Body::none, [](const Request&) { return health(); }});
  routes.push_back({"GET", "/api/update-check", Body::none, [](const Request&) { return update_check_route(); }});
  Route shutdown{"POST", "/api/shutdown", Body::none, [end_program](const Request&) {
                   if (end_program) end_program();
                   return Json{{"ok", true}, {"message", "Der lokale Server wird beendet."}};
                 }};
  shutdown.local_only = "Beenden ist nur lokal erlaubt.";
  routes.push_back(std::move(shutdown));
#ifdef BRISEL_TEST_ROUTES
  // Test builds only: a request that takes as long as asked, to show that it delays no other.
  Route slow{"GET", "/api/_test/sleep", Body::query, [](const Request& request) {
               int ms = std::atoi(request.query_value("ms").c_str());
               std::this_thread::sleep_for(std::chrono::milliseconds(ms));
               return Json{{"ok", true}, {"slept_ms", ms}};
             }};
  slow.query_names = {"ms"};
  routes.push_back(std::move(slow));
  // Takes bodies up to the file limit, so that the limits of the body reader can be tried.
  routes.push_back(takes_file({"POST", "/api/_test/echo", Body::strict, [](const Request& request) {
                                 return Json{{"ok", true}, {"body", request.body}};
                               }}));
#endif
}

const std::string& Request::query_value(const std::string& name) const {
  static const std::string empty;
  auto it = query.find(name);
  return it == query.end() ? empty : it->second;
}

}  // namespace brisel::app
