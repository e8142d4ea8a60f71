// Connection pool: sessions, backoff, pacing, failure classification, forgetting idle
// devices, status rows and the counting of the communication statistics.
#include "connection_pool/connection_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <typeinfo>

#include "modbus/serial_open_hints.h"
#include "util/text.h"

namespace brisel::connection_pool {

using modbus::ModbusConnectionError;
using modbus::ModbusIOError;
using modbus::OsError;

namespace {

const char* const SERIAL_OPEN_FAILED =
    "Schnittstelle lässt sich nicht öffnen. Ist der USB-RS485-Adapter eingesteckt und der COM-Port richtig? "
    "Belegt ein anderes Programm (z. B. Hersteller-Software) den Port, dieses zuerst schliessen.";
const char* const TCP_CONNECT_FAILED =
    "Verbindung abgelehnt oder nicht erreichbar. Nimmt das Gerät keine weitere Sitzung an, laufen evtl. "
    "Home Assistant, Node-RED oder die Visu parallel – kurz stoppen und erneut versuchen.";
const char* const CONNECTION_LOST = "Verbindung unterbrochen oder keine Antwort: ";

std::string rstrip(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

long long whole_seconds(double seconds) { return static_cast<long long>(round_half_even(seconds)); }

// What a failed request came to: a missing answer is a timeout, every other failure (an
// unreadable answer, a lost connection) an error.
Exchange exchange_of(const std::exception& error) {
  const auto* io = dynamic_cast<const ModbusIOError*>(&error);
  return io && modbus::is_no_answer(*io) ? Exchange::timeout : Exchange::error;
}

Exchange exchange_of(const std::optional<ModbusAnswer>& answer) {
  if (!answer) return Exchange::timeout;
  if (!answer->is_error) return Exchange::answer;
  return answer->exception_code ? Exchange::exception : Exchange::error;
}

// Why a connect failed, for the technician. For a serial port its own hint where there is one;
// otherwise the general text, with the system's words when it gave any, as they often name
// the cause ("No such file or directory").
std::string connect_failure_text(bool serial, const std::string& reason) {
  if (!serial) return TCP_CONNECT_FAILED;
  if (modbus::is_open_hint(reason)) return reason;
  if (reason.empty()) return SERIAL_OPEN_FAILED;
  return std::string(SERIAL_OPEN_FAILED) + " Meldung des Systems: " + reason + ".";
}

}  // namespace

// Every field below `fields` is written only by the thread holding `lock` (or by close_idle
// and close_all, which take `lock` first) and always under `fields`, so that status and the
// idle test can read them while a session runs without waiting for it.
struct ConnectionPool::Entry {
  Entry(Key k, bool s, std::string l) : key(std::move(k)), serial(s), label(std::move(l)) {}

  const Key key;
  const bool serial;
  std::mutex lock;  // the session lock, held for a whole session
  // Sessions running or waiting for `lock`, counted from entry_for on; under the pool's
  // guard_. An entry with claims is never forgotten, so no second entry for the same
  // device can appear while a session waits for this one.
  int claims = 0;
  std::atomic<bool> in_session{false};
  mutable std::mutex fields;
  std::string label;
  std::unique_ptr<ModbusClient> client;
  std::optional<double> connected_since;
  // An answer came since the connection was opened. A UDP socket opens without the device,
  // so only then does its row count as open.
  bool answered = false;
  double last_used = 0.0;
  double last_request = 0.0;
  long long requests = 0;
  long long errors = 0;
  long long scan_misses = 0;
  long long connects = 0;
  long long failed_connects = 0;
  double next_attempt = 0.0;
  std::string last_error;
  std::optional<double> last_error_at;
  std::map<std::string, double> users;
  std::optional<modbus::TargetSettings> settings;
  double keep_idle_s = IDLE_CLOSE_SECONDS;  // of the latest session's target
  std::optional<bool> answering;            // the latest request of a feature that is no scan
  // Frames of every client of this connection, kept across reconnects; written by the
  // client in the session, read by the traffic route (the ring has its own lock).
  const std::shared_ptr<modbus::TrafficRing> traffic = std::make_shared<modbus::TrafficRing>();
  // Counted by the session's requests; also started over by reset_statistics from any
  // thread, always under `fields`.
  Statistics statistics;
  double statistics_since = 0.0;  // clock time of the entry's creation or the last reset
};

void sleep_seconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool is_scan_user(const std::string& user) {
  return std::find(SCAN_USERS.begin(), SCAN_USERS.end(), user) != SCAN_USERS.end();
}

// A serial port is one bus whichever framing runs on it: RTU and ASCII share its entry.
Key key_for(const Target& target) {
  return {target.host, target.port, target.serial() ? modbus::Transport::rtu_serial : target.transport};
}

std::string key_text(const Key& key) {
  return std::get<0>(key) + ":" + std::to_string(std::get<1>(key)) + ":" +
         std::string(modbus::transport_name(std::get<2>(key)));
}

bool _is_connection_error(const std::exception& error, bool serial) {
  // Exact kinds only. On a serial line a missing answer leaves the bus usable: only one
  // device did not answer, so the port stays open.
  if (dynamic_cast<const OsError*>(&error)) return true;
  if (typeid(error) == typeid(ModbusConnectionError)) return true;
  return !serial && typeid(error) == typeid(ModbusIOError);
}

ConnectionPool::ConnectionPool(ClientFactory make_client, Clock clock, Sleep sleep)
    : make_client_(std::move(make_client)), clock_(std::move(clock)), sleep_(std::move(sleep)) {}

ConnectionPool::~ConnectionPool() = default;

// The entry of `target`, claimed for a session; a new device first makes room below
// MAX_ENTRIES where entries without a session allow it.
std::shared_ptr<ConnectionPool::Entry> ConnectionPool::entry_for(const Target& target) {
  double now = clock_();
  std::vector<std::shared_ptr<Entry>> dropped;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard guard(guard_);
    Key key = key_for(target);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      entry = it->second;
    } else {
      dropped = drop_idle(now, MAX_ENTRIES - 1);
      entry = std::make_shared<Entry>(key, target.serial(), target.label());
      entry->statistics_since = now;
      entries_.emplace(key, entry);
      order_.push_back(entry);
    }
    entry->claims += 1;
  }
  close_dropped(dropped);
  return entry;
}

std::vector<std::shared_ptr<ConnectionPool::Entry>> ConnectionPool::drop_idle(double now, std::size_t keep) {
  std::vector<std::shared_ptr<Entry>> dropped;
  auto drop = [&](std::size_t index) {
    entries_.erase(order_[index]->key);
    dropped.push_back(std::move(order_[index]));
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
  };
  for (std::size_t i = 0; i < order_.size();) {
    Entry& entry = *order_[i];
    bool idle = false;
    if (entry.claims == 0) {
      std::lock_guard fields(entry.fields);
      idle = !entry.client && now - entry.last_used > FORGET_SECONDS;
    }
    if (idle)
      drop(i);
    else
      ++i;
  }
  while (order_.size() > keep) {
    // The least recently used entry without a session; the earlier one on a tie.
    std::optional<std::size_t> oldest;
    double oldest_used = 0.0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (order_[i]->claims != 0) continue;
      std::lock_guard fields(order_[i]->fields);
      if (!oldest || order_[i]->last_used < oldest_used) {
        oldest = i;
        oldest_used = order_[i]->last_used;
      }
    }
    if (!oldest) break;  // every entry has a session: beyond the bound until one ends
    drop(*oldest);
  }
  return dropped;
}

// Closes the connections of entries no session can reach any more: the session lock is
// held at most briefly by close_idle or close_all.
void ConnectionPool::close_dropped(const std::vector<std::shared_ptr<Entry>>& dropped) {
  for (const auto& entry : dropped) {
    std::lock_guard session_lock(entry->lock);
    close_client(*entry);
  }
}

void ConnectionPool::forget_idle() {
  double now = clock_();
  std::vector<std::shared_ptr<Entry>> dropped;
  {
    std::lock_guard guard(guard_);
    dropped = drop_idle(now, MAX_ENTRIES);
  }
  close_dropped(dropped);
}

void ConnectionPool::session(const Target& target, const std::string& user, int wait_ms, bool fresh, const Work& work) {
  close_idle();
  forget_idle();
  std::shared_ptr<Entry> entry = entry_for(target);
  // Gives the claim of entry_for back after the session lock is released.
  struct Claim {
    ConnectionPool& pool;
    Entry& entry;
    ~Claim() {
      std::lock_guard guard(pool.guard_);
      entry.claims -= 1;
    }
  } claim{*this, *entry};
  std::unique_lock session_lock(entry->lock);
  entry->in_session = true;
  // Ends the session on every path: last_used, then the lock (released after this guard).
  struct SessionEnd {
    ConnectionPool& pool;
    Entry& entry;
    bool close;
    ~SessionEnd() {
      if (close) pool.close_client(entry);
      double now = pool.clock_();
      {
        std::lock_guard fields(entry.fields);
        entry.last_used = now;
      }
      entry.in_session = false;
    }
  } end{*this, *entry, target.close_after_request};

  double now = clock_();
  modbus::TargetSettings settings = target.settings();
  {
    std::lock_guard fields(entry->fields);
    entry->users[user.empty() ? DEFAULT_USER : user] = now;
  }
  if (entry->client && (fresh || entry->settings != settings)) close_client(*entry);
  {
    std::lock_guard fields(entry->fields);
    entry->settings = settings;
    entry->label = target.label();
    entry->keep_idle_s = target.keep_idle_s;
  }
  bool scan = is_scan_user(user);
  if (!entry->client) open(*entry, target, now, scan || target.close_after_request);
  Handle handle(*this, entry, std::max(0, wait_ms) / 1000.0, scan, target.close_after_request ? &target : nullptr);
  work(handle);
}

// Connects `entry` for `target`, observing the backoff counted from `now`, the session start.
void ConnectionPool::open(Entry& entry, const Target& target, double now, bool uncounted) {
  if (now < entry.next_attempt) {
    long long wait = static_cast<long long>(std::floor(entry.next_attempt - now + 0.999));
    throw ConnectionUnavailable(rstrip("Keine Verbindung zu " + entry.label + " – nächster Versuch in " +
                                       std::to_string(wait) + " s. " + entry.last_error));
  }
  std::unique_ptr<ModbusClient> client = make_client_(target);
  if (client && recording_) client->set_traffic(entry.traffic);
  bool connected = false;
  try {
    connected = client && client->connect();
  } catch (const OsError&) {
    connected = false;
  }
  if (!connected) {
    std::string kind = entry.serial ? "Keine Verbindung über" : "Keine TCP-Verbindung zu";
    // A port the user may not open or that another program holds gets its own hint: the
    // general text would send the technician looking for a wrong COM port.
    std::string reason = client ? client->last_error() : std::string();
    std::string failure = connect_failure_text(entry.serial, reason);
    std::string message;
    {
      std::lock_guard fields(entry.fields);
      // Settings the port refuses say nothing about the port: the next combination of a
      // search may open it at once.
      if (!modbus::is_settings_refused(reason)) {
        entry.failed_connects += 1;
        std::size_t step = static_cast<std::size_t>(std::min<long long>(entry.failed_connects, 5)) - 1;
        entry.next_attempt = now + BACKOFF_STEPS[step];
      }
      entry.last_error = failure;
      entry.last_error_at = clock_();
      message = kind + " " + entry.label + ". " + entry.last_error;
    }
    if (client) {
      try {
        client->close();
      } catch (...) {
      }
    }
    throw ConnectionUnavailable(message);
  }
  std::lock_guard fields(entry.fields);
  entry.client = std::move(client);
  entry.connected_since = now;
  if (entry.connects > 0 && !uncounted && statistics_) entry.statistics.record_reconnect();
  entry.connects += 1;
  entry.answered = false;
  entry.failed_connects = 0;
  entry.next_attempt = 0.0;
}

void ConnectionPool::close_client(Entry& entry) {
  std::unique_ptr<ModbusClient> client;
  {
    std::lock_guard fields(entry.fields);
    client = std::move(entry.client);
    entry.connected_since.reset();
    entry.answering.reset();
  }
  if (!client) return;
  try {
    client->close();
  } catch (...) {
  }
}

ConnectionPool::Handle::Handle(ConnectionPool& pool, std::shared_ptr<Entry> entry, double pause_s, bool scan,
                               const Target* reconnect_for)
    : pool_(pool), entry_(std::move(entry)), pause_s_(pause_s), scan_(scan), reconnect_for_(reconnect_for) {}

ModbusClient* ConnectionPool::Handle::client() const { return entry_->client.get(); }

std::optional<ModbusAnswer> ConnectionPool::Handle::call(const Request& request) {
  Entry& entry = *entry_;
  // Connect, request, close: a device with a single client slot is free between requests.
  if (!entry.client && reconnect_for_) pool_.open(entry, *reconnect_for_, pool_.clock_(), true);
  if (!entry.client) throw ConnectionUnavailable("Verbindung zu " + entry.label + " wurde getrennt.");
  struct CloseAfter {
    ConnectionPool* pool;
    Entry& entry;
    ~CloseAfter() {
      if (pool) pool->close_client(entry);
    }
  } close_after{reconnect_for_ ? &pool_ : nullptr, entry};
  if (pause_s_ > 0) {
    // last_request belongs to the entry: the pause also separates sessions and features.
    double remaining = pause_s_ - (pool_.clock_() - entry.last_request);
    if (remaining > 0) pool_.sleep_(remaining);
  }
  std::optional<double> started;  // only while counting: the clock read is part of its cost
  if (pool_.statistics_) started = pool_.clock_();
  std::optional<ModbusAnswer> result;
  try {
    result = request(*entry.client);
  } catch (const std::exception& error) {
    bool lost = _is_connection_error(error, modbus::keeps_line_without_answer(std::get<2>(entry.key)));
    {
      std::lock_guard fields(entry.fields);
      // A value error of the feature says nothing about the device.
      bool exchange_failed = dynamic_cast<const modbus::ModbusError*>(&error) || dynamic_cast<const OsError*>(&error);
      if (!scan_ && exchange_failed) entry.answering = false;
      if (scan_) {
        entry.scan_misses += 1;
      } else {
        entry.errors += 1;
        entry.last_error_at = pool_.clock_();
        entry.last_error = lost ? CONNECTION_LOST + std::string(error.what()) : error.what();
      }
    }
    if (lost) pool_.close_client(entry);
    std::lock_guard fields(entry.fields);
    finish(exchange_of(error), started);
    throw;
  } catch (...) {
    std::lock_guard fields(entry.fields);
    (scan_ ? entry.scan_misses : entry.errors) += 1;
    finish(Exchange::error, started);
    throw;
  }
  Exchange exchange = exchange_of(result);
  std::lock_guard fields(entry.fields);
  if (exchange != Exchange::answer) (scan_ ? entry.scan_misses : entry.errors) += 1;
  finish(exchange, started, exchange == Exchange::exception ? *result->exception_code : 0);
  if (result) entry.answered = true;
  // An exception answer is an answer: the device is there.
  if (!scan_) entry.answering = result.has_value();
  return result;
}

void ConnectionPool::Handle::finish(Exchange exchange, std::optional<double> started, int exception_code) {
  Entry& entry = *entry_;
  double now = pool_.clock_();
  entry.requests += 1;
  entry.last_request = now;
  if (!started) return;
  if (scan_)
    entry.statistics.record_scan();
  else
    entry.statistics.record(exchange, (now - *started) * 1000.0, exception_code);
}

void ConnectionPool::close_idle() {
  double now = clock_();
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(guard_);
    entries = order_;
  }
  auto idle = [now](Entry& entry) {
    std::lock_guard fields(entry.fields);
    return entry.client && now - entry.last_used > entry.keep_idle_s;
  };
  for (const auto& entry : entries) {
    // in_session also covers a session of this very thread, whose lock must not be tried.
    if (entry->in_session || !idle(*entry)) continue;
    std::unique_lock session_lock(entry->lock, std::try_to_lock);
    if (session_lock.owns_lock() && idle(*entry)) close_client(*entry);
  }
}

void ConnectionPool::close_all() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(guard_);
    entries = order_;
  }
  for (const auto& entry : entries) {
    std::lock_guard session_lock(entry->lock);
    close_client(*entry);
  }
}

void ConnectionPool::reset() {
  close_all();
  std::lock_guard guard(guard_);
  entries_.clear();
  order_.clear();
}

std::shared_ptr<ConnectionPool::Entry> ConnectionPool::find(const std::string& connection) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(guard_);
    entries = order_;
  }
  for (const auto& entry : entries) {
    std::lock_guard fields(entry->fields);
    if (entry->label == connection || key_text(entry->key) == connection) return entry;
  }
  return nullptr;
}

std::shared_ptr<const modbus::TrafficRing> ConnectionPool::traffic(const std::string& connection) {
  std::shared_ptr<Entry> entry = find(connection);
  return entry ? entry->traffic : nullptr;
}

std::optional<ConnectionPool::StatisticsReport> ConnectionPool::statistics(const std::string& connection) {
  std::shared_ptr<Entry> entry = find(connection);
  if (!entry) return std::nullopt;
  double now = clock_();
  std::lock_guard fields(entry->fields);
  return StatisticsReport{entry->label, std::max(0.0, now - entry->statistics_since), entry->statistics};
}

bool ConnectionPool::reset_statistics(const std::string& connection) {
  std::shared_ptr<Entry> entry = find(connection);
  if (!entry) return false;
  double now = clock_();
  std::lock_guard fields(entry->fields);
  entry->statistics = Statistics();
  entry->statistics_since = now;
  return true;
}

std::shared_ptr<ConnectionPool::Entry> ConnectionPool::find_entry(const Target& target) {
  std::lock_guard guard(guard_);
  auto it = entries_.find(key_for(target));
  return it == entries_.end() ? nullptr : it->second;
}

bool ConnectionPool::disconnect(const Target& target) {
  std::shared_ptr<Entry> entry = find_entry(target);
  if (!entry) return false;
  std::lock_guard session_lock(entry->lock);
  bool open = false;
  {
    std::lock_guard fields(entry->fields);
    open = entry->client != nullptr;
  }
  close_client(*entry);
  return open;
}

bool ConnectionPool::retry_now(const Target& target) {
  std::shared_ptr<Entry> entry = find_entry(target);
  if (!entry) return false;
  double now = clock_();
  std::lock_guard fields(entry->fields);
  bool waiting = entry->next_attempt > now;
  entry->next_attempt = 0.0;
  return waiting;
}

std::vector<Json> ConnectionPool::status() {
  close_idle();
  forget_idle();
  double now = clock_();
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(guard_);
    entries = order_;
  }
  std::vector<Json> rows;
  for (const auto& entry : entries) {
    std::lock_guard fields(entry->fields);
    Json users = Json::array();
    for (const auto& [name, at] : entry->users)  // std::map: ascending order
      if (now - at < RECENT_USER_SECONDS) users.push_back(name);
    Json row;
    row["connection"] = entry->label;
    row["open"] = entry->client != nullptr && (std::get<2>(entry->key) != modbus::Transport::udp || entry->answered);
    row["connected_for_s"] = entry->connected_since ? Json(whole_seconds(now - *entry->connected_since)) : Json();
    row["requests"] = entry->requests;
    row["errors"] = entry->errors;
    row["scan_misses"] = entry->scan_misses;
    row["reconnects"] = std::max<long long>(entry->connects - 1, 0);
    row["retry_in_s"] =
        entry->next_attempt > now ? std::max<long long>(whole_seconds(entry->next_attempt - now), 0) : 0;
    row["last_error"] = entry->last_error;
    row["last_error_ago_s"] = entry->last_error_at ? Json(whole_seconds(now - *entry->last_error_at)) : Json();
    row["users"] = std::move(users);
    row["answering"] = entry->answering ? Json(*entry->answering) : Json();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace brisel::connection_pool
