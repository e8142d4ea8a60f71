// Traffic record of one connection: the last frames sent and received, with their outcome,
// for the traffic monitor. Bounded and thread-safe; the client writes, the routes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::modbus {

inline constexpr std::size_t TRAFFIC_CAPACITY = 500;
// Frame bytes kept per record; a Modbus frame is at most 260 bytes, an ASCII frame 513
// characters.
inline constexpr std::size_t TRAFFIC_FRAME_BYTES = 513;

enum class Direction { tx, rx };

// request: a frame we sent. answer / exception: the device's frame. timeout: no (whole)
// answer in time, with the bytes that did come. error: the transport failed or the answer
// was unreadable; `error` says why. late: an answer that came after its request had timed
// out (RTU), seen while waiting for a later one and dropped.
enum class Outcome { request, answer, exception, timeout, error, late };

struct TrafficFrame {
  std::uint64_t sequence = 0;  // process-wide, rising; never reused
  double timestamp = 0;        // wall clock, seconds since 1970 UTC
  Direction direction = Direction::tx;
  int unit_id = -1;  // -1: unknown
  int function = 0;  // 0: unknown
  std::vector<std::uint8_t> bytes;
  std::optional<double> latency_ms;  // answers, timeouts, errors: time since the request was sent
  Outcome outcome = Outcome::request;
  int exception_code = 0;  // exception answers
  std::string error;
  bool ascii = false;   // a Modbus ASCII frame: its bytes are characters
  std::string setting;  // serial: the baud rate and format the frame went with ("19200 8N1"); else empty
};

// What the client hands over for one frame; `bytes` may be longer than TRAFFIC_FRAME_BYTES
// (cut) or empty.
struct FrameEvent {
  Direction direction = Direction::tx;
  int unit_id = -1;
  int function = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::optional<double> latency_ms;
  Outcome outcome = Outcome::request;
  int exception_code = 0;
  std::string_view error;
  bool ascii = false;
  std::string_view setting;
};

// The last TRAFFIC_CAPACITY frames of one connection. Slots are made as frames come (a
// connection that never sent anything holds none) and reused, so recording does not
// allocate once the ring has gone round. Safe from any thread; each frame is written and
// read whole under the ring's lock.
class TrafficRing {
 public:
  void record(const FrameEvent& event);
  // Frames with a sequence above `since`, oldest first.
  std::vector<TrafficFrame> since(std::uint64_t since) const;
  // Sequence of the newest frame; 0 before the first.
  std::uint64_t last_sequence() const;
  // Frames held now (at most TRAFFIC_CAPACITY).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TrafficFrame> slots_;  // grows to TRAFFIC_CAPACITY
  std::size_t next_ = 0;             // slot written next
  std::size_t count_ = 0;
};

std::string_view direction_name(Direction direction);  // "TX", "RX"
std::string_view outcome_name(Outcome outcome);        // "request", "answer", ...

// {"sequence", "timestamp", "direction", "unit_id" (or null), "function" (or null), "hex"
// ("01 03 00 00"), "latency_ms" (one decimal, or null), "outcome", "exception_code" (or
// null), "error" (or null), "ascii" (an ASCII frame's characters as sent, bytes that are no
// printable character as "?"; null for binary frames), "setting" ("19200 8N1", or null off a
// serial line)}.
Json traffic_frame_json(const TrafficFrame& frame);

}  // namespace brisel::modbus
