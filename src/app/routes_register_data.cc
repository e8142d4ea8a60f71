// Routes of one feature area. Register data: expected-value search, write mode, encoding, writing
// single values and blocks.
#include "app/route.h"
#include "app/store_slots.h"
#include "device/write_block.h"
#include "device/write_value.h"
#include "register_data/value_encoding.h"
#include "register_data/value_search.h"
#include "register_data/write_mode.h"

namespace brisel::app {

// The four routes that write to a device are local-only and hand the same WRITE_MODE, pool and
// journal to their operations. Search, preview and the mode status are open to every caller.
void add_register_data_routes(RouteTable& routes) {
  routes.push_back({"POST", "/api/match-values", Body::strict,
                    [](const Request& r) { return register_data::match_register_values(r.body); }});
  routes.push_back(
      {"GET", "/api/write-mode", Body::none, [](const Request&) { return register_data::write_mode_status(); }});
  Route set_mode{"POST", "/api/write-mode", Body::lenient, [](const Request& r) {
                   auto enabled = r.body.find("enabled");
                   // Only a true "enabled" asks for writing: {"enabled": 1} passes true, while
                   // {"enabled": 0}, {} and a body that is not JSON, which the lenient mode turns
                   // into {}, pass false. An unclear request therefore ends in the locked state.
                   return register_data::set_write_mode(enabled != r.body.end() && truthy(*enabled));
                 }};
  set_mode.local_only = "Schreiben kann nur lokal freigegeben werden.";
  // The body is read first here, and the caller is tested afterwards. The write routes below keep
  // the default and refuse a remote caller before reading the body.
  set_mode.body_before_check = true;
  routes.push_back(std::move(set_mode));
  routes.push_back({"POST", "/api/encode-preview", Body::strict,
                    [](const Request& r) { return register_data::encode_preview(r.body); }});
  Route write{"POST", "/api/write", Body::strict, [](const Request& r) {
                return device::write_value(r.body, register_data::WRITE_MODE, connection_pool::POOL, write_journal());
              }};
  // The message is also the switch: an empty local_only would open the route to every caller, so
  // it has to be set before the route is moved into the table.
  write.local_only = "Schreiben ist nur lokal erlaubt.";
  routes.push_back(std::move(write));
  Route block{"POST", "/api/write-block", Body::strict, [](const Request& r) {
                return device::write_block(r.body, register_data::WRITE_MODE, connection_pool::POOL, write_journal());
              }};
  Route mask{"POST", "/api/mask-write", Body::strict, [](const Request& r) {
               return device::mask_write(r.body, register_data::WRITE_MODE, connection_pool::POOL, write_journal());
             }};
  Route read_write{"POST", "/api/read-write", Body::strict, [](const Request& r) {
                     return device::read_write(r.body, register_data::WRITE_MODE, connection_pool::POOL,
                                               write_journal());
                   }};
  // Pointers let the loop change and move the three routes themselves. A further write route must
  // be added to this list, or it gets neither the local-only rule nor a place in the table.
  for (Route* route : {&block, &mask, &read_write}) {
    route->local_only = "Schreiben ist nur lokal erlaubt.";
    routes.push_back(std::move(*route));
  }
}

}  // namespace brisel::app
