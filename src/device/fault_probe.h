// The fault finder's requests: single reads and short series on a target, each in a pool
// session "Fehlersuche", classified and recorded with their frames, within a time budget.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connection_pool/shared_client.h"
#include "device/read_values.h"
#include "util/json.h"

namespace brisel::device {

// What one read of the fault finder met.
struct Attempt {
  // answer: data; exception: an exception answer (`code`); no_answer: nothing in time;
  // bad_frame: bytes that are no valid answer; dropped: the device closed the connection;
  // unavailable: no connection (`text` the pool's message); skipped: the budget was spent.
  enum class Kind { answer, exception, no_answer, bad_frame, dropped, unavailable, skipped };
  Kind kind = Kind::skipped;
  int code = 0;
  double latency_ms = 0;        // request sent to answer taken, when one came
  std::string text;             // the error's text for failures
  Json frames = Json::array();  // the connection's traffic records of this read

  bool answered() const { return kind == Kind::answer; }
  // The device (or gateway) sent a valid Modbus frame, data or exception.
  bool replied() const { return kind == Kind::answer || kind == Kind::exception; }
};

// One step of a finding's evidence: {"step", "result", "frames"}.
Json evidence_step(const std::string& step, const Attempt& attempt);

// Sends the fault finder's requests to the one target of the request under test and to
// variations of it (transport, unit, timing), never elsewhere. Not thread-safe; one per
// request.
class FaultProbe {
 public:
  // `budget_s`: the whole finder's time; a read that might not end within it is skipped.
  FaultProbe(ReadPayload original, double budget_s, ConnectionPool& pool = POOL);

  const ReadPayload& original() const { return original_; }
  // The original request, read once per probe (fresh connection not forced).
  const Attempt& baseline();
  // One read of `read` on its target; `fresh` asks for a new connection.
  Attempt read(const ReadPayload& read, bool fresh = false);
  // `count` reads of `read` in one session (paced by the target's wait_ms); stops at the
  // first that fails. All attempts made.
  std::vector<Attempt> series(const ReadPayload& read, int count);
  // Runs `work` in one session on `target`; the frames it caused go to `frames`. False when
  // no connection could be had (its text in `text`) or the budget was spent.
  bool session(const Target& target, bool fresh, const std::function<void(SharedClient&)>& work, Json& frames,
               std::string& text);
  // Waits `seconds`, as far as the budget allows.
  void rest(double seconds);
  // Seconds left of the budget.
  double left() const;

 private:
  Attempt one_read(SharedClient& client, const ReadPayload& read);

  ReadPayload original_;
  double deadline_;
  ConnectionPool& pool_;
  std::optional<Attempt> baseline_;
};

}  // namespace brisel::device
