// The traffic ring: slots made as frames come and then reused, a process-wide sequence, JSON rows for the monitor.
#include "modbus/traffic_ring.h"

#include <algorithm>
#include <atomic>

#include "util/clock.h"
#include "util/text.h"

namespace brisel::modbus {

namespace {

// One counter for every ring: a sequence identifies a frame even across connections and
// after the pool forgot a connection, so a reader's `since` never skips newer frames.
std::atomic<std::uint64_t> next_sequence{1};

std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0x0F]);
  }
  return text;
}

// The characters of an ASCII frame; CR and LF stay, any other byte outside the printable
// range becomes "?" (so the text is always valid UTF-8).
std::string ascii_text(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t b : bytes)
    text.push_back((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' ? static_cast<char>(b) : '?');
  return text;
}

}  // namespace

void TrafficRing::record(const FrameEvent& event) {
  double now = wall_seconds();
  std::size_t size = std::min(event.size, TRAFFIC_FRAME_BYTES);
  std::lock_guard lock(mutex_);
  if (next_ == slots_.size()) {
    // Only while the ring fills: from then on every frame reuses a slot and its buffer.
    slots_.emplace_back().bytes.reserve(TRAFFIC_FRAME_BYTES);
  }
  TrafficFrame& slot = slots_[next_];
  // Taken under the lock, so the frames of one ring are in sequence order.
  slot.sequence = next_sequence.fetch_add(1, std::memory_order_relaxed);
  slot.timestamp = now;
  slot.direction = event.direction;
  slot.unit_id = event.unit_id;
  slot.function = event.function;
  slot.bytes.assign(event.bytes, event.bytes + size);
  slot.latency_ms = event.latency_ms;
  slot.outcome = event.outcome;
  slot.exception_code = event.exception_code;
  slot.error.assign(event.error);
  slot.ascii = event.ascii;
  slot.setting.assign(event.setting);
  next_ = (next_ + 1) % TRAFFIC_CAPACITY;
  count_ = std::min(count_ + 1, TRAFFIC_CAPACITY);
}

std::vector<TrafficFrame> TrafficRing::since(std::uint64_t since) const {
  std::lock_guard lock(mutex_);
  std::vector<TrafficFrame> frames;
  std::size_t first = (next_ + TRAFFIC_CAPACITY - count_) % TRAFFIC_CAPACITY;
  for (std::size_t i = 0; i < count_; ++i) {
    const TrafficFrame& slot = slots_[(first + i) % TRAFFIC_CAPACITY];
    if (slot.sequence > since) frames.push_back(slot);
  }
  return frames;
}

std::uint64_t TrafficRing::last_sequence() const {
  std::lock_guard lock(mutex_);
  return count_ ? slots_[(next_ + TRAFFIC_CAPACITY - 1) % TRAFFIC_CAPACITY].sequence : 0;
}

std::size_t TrafficRing::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::string_view direction_name(Direction direction) { return direction == Direction::tx ? "TX" : "RX"; }

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::request: return "request";
    case Outcome::answer: return "answer";
    case Outcome::exception: return "exception";
    case Outcome::timeout: return "timeout";
    case Outcome::error: return "error";
    case Outcome::late: return "late";
  }
  return "error";
}

Json traffic_frame_json(const TrafficFrame& frame) {
  Json row;
  row["sequence"] = frame.sequence;
  row["timestamp"] = frame.timestamp;
  row["direction"] = std::string(direction_name(frame.direction));
  row["unit_id"] = frame.unit_id >= 0 ? Json(frame.unit_id) : Json();
  row["function"] = frame.function > 0 ? Json(frame.function) : Json();
  row["hex"] = hex_text(frame.bytes);
  row["latency_ms"] = frame.latency_ms ? Json(round_half_even(*frame.latency_ms, 1)) : Json();
  row["outcome"] = std::string(outcome_name(frame.outcome));
  row["exception_code"] = frame.outcome == Outcome::exception ? Json(frame.exception_code) : Json();
  row["error"] = frame.error.empty() ? Json() : Json(frame.error);
  row["ascii"] = frame.ascii ? Json(ascii_text(frame.bytes)) : Json();
  row["setting"] = frame.setting.empty() ? Json() : Json(frame.setting);
  return row;
}

}  // namespace brisel::modbus
