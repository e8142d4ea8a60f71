// Frames of one connection as JSON for the traffic monitor.
#include "connection_pool/traffic.h"

#include <cstdint>

#include "request/numbers.h"
#include "util/text.h"

namespace brisel::connection_pool {

Json traffic(const std::string& connection, const std::string& since, ConnectionPool& pool) {
  std::string since_text = strip(since);
  std::uint64_t after = 0;
  // Blank text skips the number check and leaves after at 0.
  if (!since_text.empty())
    after = static_cast<std::uint64_t>(request::_int(Json(since_text), "since", 0, 9007199254740991LL));
  Json frames = Json::array();
  // Starts at after, so an unknown connection or a poll without new frames hands the caller its
  // own position back.
  std::uint64_t next = after;
  if (auto ring = pool.traffic(strip(connection))) {
    for (const modbus::TrafficFrame& frame : ring->since(after)) {
      frames.push_back(modbus::traffic_frame_json(frame));
      // Frames come oldest first, so the last one wins: after 7, frames 8 and 9 leave 9.
      next = frame.sequence;
    }
  }
  return Json{{"ok", true}, {"frames", std::move(frames)}, {"next", next}};
}

}  // namespace brisel::connection_pool
