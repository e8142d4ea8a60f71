// Connection pool: one connection per (host, port, transport), lent to one session at a
// time, paced by the session's pause, dropped after a lost connection, with backoff after
// failed connects and idle closing when the next session starts. Devices without a
// connection are forgotten after a while, and the pool holds a bounded number of devices.
// Every request is counted into its connection's communication statistics.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "connection_pool/statistics.h"
#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "modbus/traffic_ring.h"
#include "util/clock.h"
#include "util/json.h"

namespace brisel::connection_pool {

using modbus::ModbusAnswer;
using modbus::ModbusClient;
using modbus::Target;

inline constexpr double IDLE_CLOSE_SECONDS = 60.0;
// An entry without a connection (closed or never made) and without a session for longer
// than this is forgotten, its counters and traffic record with it.
inline constexpr double FORGET_SECONDS = 300.0;
// Devices the pool keeps. A new device beyond it pushes out the least recently used one
// without a session (its connection closed). When every entry has a session running or
// waiting, the new device is taken all the same: the pool goes beyond the bound until
// entries come free, and is brought back to it at the next session start or status read.
inline constexpr std::size_t MAX_ENTRIES = 64;
inline constexpr std::array<double, 5> BACKOFF_STEPS = {1, 2, 5, 10, 30};
inline constexpr double RECENT_USER_SECONDS = 120.0;
inline constexpr const char* DEFAULT_USER = "Abfrage";
// Users whose sessions probe for what a device has: a missing or exception answer there is
// the expected "nothing here", counted as a scan miss, not as an error of the device.
inline constexpr std::array<const char*, 5> SCAN_USERS = {"Unit-Scan", "Register-Finder", "SunSpec", "RTU-Suche",
                                                          "Fehlersuche"};
bool is_scan_user(const std::string& user);

// No connection can be used right now; the German message says why. Not a BriselError:
// `_shared` turns it into one with status 503.
class ConnectionUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new, not yet connected client for `target`; may throw BriselError.
using ClientFactory = std::function<std::unique_ptr<ModbusClient>(const Target&)>;
// Blocks the calling thread for `seconds`.
using Sleep = std::function<void(double seconds)>;
void sleep_seconds(double seconds);

// (host, port, transport) of a target; serial targets all have rtu_serial, as RTU and ASCII
// on one port share the port.
using Key = std::tuple<std::string, int, modbus::Transport>;
Key key_for(const Target& target);
// "host:port:transport", the form in which the traffic monitor may name a connection.
std::string key_text(const Key& key);

// True when `error` means the connection is lost: any OsError, exactly ModbusConnectionError,
// and on transports where a missing answer means a lost line (`serial` false: TCP, not the
// serial buses or UDP, see modbus::keeps_line_without_answer) exactly ModbusIOError.
bool _is_connection_error(const std::exception& error, bool serial);

class ConnectionPool {
 public:
  struct Entry;
  // One request through a session's connection.
  using Request = std::function<std::optional<ModbusAnswer>(ModbusClient&)>;

  // What a session lends its caller. Valid only inside the session, on the session's thread.
  class Handle {
   public:
    // `scan`: failures count as scan misses (see SCAN_USERS) and leave last_error alone.
    // `reconnect_for`: the target connects for each request and closes after it
    // (close_after_request); null: the session's connection serves every request.
    Handle(ConnectionPool& pool, std::shared_ptr<Entry> entry, double pause_s, bool scan = false,
           const Target* reconnect_for = nullptr);
    // The entry's current client; nullptr after the connection was dropped in this session.
    ModbusClient* client() const;
    // Runs `request` on the current client: waits out the pause since the entry's last
    // request, counts it, and drops the connection on a lost-connection error. Throws
    // ConnectionUnavailable "Verbindung zu {label} wurde getrennt." once dropped; errors of
    // `request` go on to the caller after counting. A target that closes after each request
    // connects first (ConnectionUnavailable when that fails) and closes afterwards.
    std::optional<ModbusAnswer> call(const Request& request);

   private:
    // Counts the request; into the statistics when it was timed from `started` (clock time).
    // The caller holds the entry's field lock.
    void finish(Exchange exchange, std::optional<double> started, int exception_code = 0);

    ConnectionPool& pool_;
    std::shared_ptr<Entry> entry_;
    double pause_s_;
    bool scan_;
    const Target* reconnect_for_;
  };
  using Work = std::function<void(Handle&)>;

  explicit ConnectionPool(ClientFactory make_client, Clock clock = monotonic_seconds, Sleep sleep = sleep_seconds);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Runs `work` in a session on `target` for `user`: closes idle connections, forgets idle
  // entries (see `forget_idle`), waits while
  // another session holds the device (no time limit), rebuilds the connection when `fresh`
  // or the target's settings changed, connects when needed. A target with
  // `close_after_request` holds no connection past a request or the session's end. Throws ConnectionUnavailable
  // during backoff or when connecting fails; a BriselError of the factory and every failure
  // of `work` go on unchanged. Safe from any request thread; must not be nested for one
  // device on one thread.
  void session(const Target& target, const std::string& user, int wait_ms, bool fresh, const Work& work);
  void session(const Target& target, const std::string& user, const Work& work) {
    session(target, user, 0, false, work);
  }

  // Closes connections unused for longer than their target's `keep_idle_s` (IDLE_CLOSE_SECONDS
  // unless the latest session's target asked otherwise) whose device is free now. Never waits
  // for a session.
  void close_idle();
  // Forgets every entry with no session running or waiting, no connection and no session
  // ended within FORGET_SECONDS; then, while the pool holds more than MAX_ENTRIES, the least
  // recently used entries without a session (closing their connection). Never waits for a
  // session.
  void forget_idle();
  // Closes every connection, waiting for running sessions.
  void close_all();
  // Closes the connection of `target`'s device at once (waiting for a running session to
  // end), so that another program may use the port. True when one was open. Safe from any
  // request thread.
  bool disconnect(const Target& target);
  // Lifts the pause after failed connects of `target`'s device: the next session tries at
  // once. True when a pause was running. Never waits for a session.
  bool retry_now(const Target& target);
  // close_all, then forgets every entry.
  void reset();
  // Closes idle connections (`close_idle`: the page asks for the status every few seconds,
  // so an unused serial port comes free without a timer of the pool's own), forgets idle
  // entries (`forget_idle`), then one row per entry in creation order: connection, open,
  // connected_for_s, requests, errors, scan_misses, reconnects, retry_in_s, last_error,
  // last_error_ago_s, users, answering (whether the latest request of a feature that is no
  // scan got an answer; null before the first on this connection). Never waits for a session.
  std::vector<Json> status();
  // The traffic record of the connection whose label or key text is `connection`; null when
  // the pool has none. Never waits for a session.
  std::shared_ptr<const modbus::TrafficRing> traffic(const std::string& connection);
  // Whether clients opened from now on record their frames; on by default. For benchmarks
  // that weigh the recording.
  void set_recording(bool on) { recording_ = on; }

  // The communication statistics of one connection, copied out at one moment.
  struct StatisticsReport {
    std::string connection;  // the label
    double since_s = 0;      // since the connection was first used or its statistics reset
    Statistics counts;
  };
  // The statistics of the connection whose label or key text is `connection`; none when the
  // pool has none. Never waits for a session.
  std::optional<StatisticsReport> statistics(const std::string& connection);
  // Starts the statistics of that connection over from now; false when the pool has none.
  // Never waits for a session.
  bool reset_statistics(const std::string& connection);
  // Whether requests are counted into the statistics; on by default. For benchmarks that
  // weigh the counting.
  void set_statistics(bool on) { statistics_ = on; }

 private:
  std::shared_ptr<Entry> entry_for(const Target& target);
  // The entry whose label or key text is `connection`, or null.
  std::shared_ptr<Entry> find(const std::string& connection);
  // The entry of `target`'s device, or null; creates none.
  std::shared_ptr<Entry> find_entry(const Target& target);
  // Takes the entries forget_idle drops out of the map and order, leaving at most `keep`
  // (where entries without a session allow it); the caller holds guard_.
  std::vector<std::shared_ptr<Entry>> drop_idle(double now, std::size_t keep);
  void close_dropped(const std::vector<std::shared_ptr<Entry>>& dropped);
  // `uncounted`: this connect is no reconnect for the statistics (a search session trying
  // settings one after the other, or a connection opened anew for each request).
  void open(Entry& entry, const Target& target, double now, bool uncounted);
  void close_client(Entry& entry);

  ClientFactory make_client_;
  Clock clock_;
  Sleep sleep_;
  std::mutex guard_;  // the map, the order of entries and each entry's `claims`
  std::map<Key, std::shared_ptr<Entry>> entries_;
  std::vector<std::shared_ptr<Entry>> order_;
  std::atomic<bool> recording_{true};
  std::atomic<bool> statistics_{true};
};

}  // namespace brisel::connection_pool
