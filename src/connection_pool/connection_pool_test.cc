/*
 * Runs the connection pool against a scripted device and, for the most part, a clock moved by
 * hand, so that backoff, idle closing, forgetting and pauses are checked at exact moments without
 * waiting. A test builds device and pool, runs sessions whose work sends requests through the
 * handle, then compares the pool's status rows with the device's own count of connects and closes.
 * Reading the status is not neutral: it closes idle connections and forgets old entries, so the
 * moment of a read is part of the test. The tests of locking use real threads that signal each
 * other from inside their sessions.
 */
#include "connection_pool/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/manual_clock.h"
#include "testing/scripted_client.h"

namespace brisel::connection_pool {
namespace {

using modbus::ModbusConnectionError;
using modbus::ModbusIOError;
using modbus::OsError;
using testing::ManualClock;
using testing::ScriptedDevice;

// DEVICE and OTHER differ in host alone, which is enough for two entries in the pool, each with
// its own connection and backoff.
const Target DEVICE{"192.168.1.10", 502, 0.8, modbus::Transport::tcp, 0, 0, ""};
const Target OTHER{"192.168.1.11", 502, 0.8, modbus::Transport::tcp, 0, 0, ""};
// On this transport a request without an answer leaves the connection open, where on DEVICE the
// same error drops it. Tests that need several failures on one connection use SERIAL.
const Target SERIAL{"COM3", 0, 0.8, modbus::Transport::rtu_serial, 0, 9600, "8N1"};
// Stands alone in last_error and at the end of both messages, the one for a failed connect and the
// one during backoff.
const std::string REFUSED_TCP =
    "Verbindung abgelehnt oder nicht erreichbar. Nimmt das Gerät keine weitere Sitzung an, laufen evtl. "
    "Home Assistant, Node-RED oder die Visu parallel – kurz stoppen und erneut versuchen.";

// Sends one request through the handle, so the pause, the counting and the dropping of a lost
// connection all apply. Errors pass through, and unless the work catches them they leave the
// session as well.
std::optional<ModbusAnswer> read(ConnectionPool::Handle& handle) {
  return handle.call([](ModbusClient& c) { return c.read_holding_registers(0, 1, 1); });
}

// A real session, not a query: outside backoff it tries to connect when no connection is open, and
// a refusal moves the backoff on by a step. Exceptions other than ConnectionUnavailable go on to
// the test and fail it.
std::string unavailable(ConnectionPool& pool, const Target& target, const std::string& user = "Test") {
  try {
    pool.session(target, user, [](auto&) {});
  } catch (const ConnectionUnavailable& error) {
    return error.what();
  }
  return "(connected)";
}

// Rows are in creation order, so a row moves up when an older entry is forgotten. at() throws when
// the row does not exist, so an entry forgotten too early shows as a failed test.
Json row(ConnectionPool& pool, std::size_t index = 0) { return pool.status().at(index); }

TEST(ConnectionPoolTest, RefusedConnectsBackOffFromTheSessionStart) {
  ManualClock clock;
  ScriptedDevice devices;
  devices.refuse = true;
  // Declared after clock and device so that it is destroyed before them: the pool keeps the clock
  // function and the factory they hand out.
  ConnectionPool pool(devices.factory(), clock.clock());
  struct Step {
    double at;
    int attempts;
  };
  // Failures at 0, 1, 3, 8 and 18 set the next attempt 1, 2, 5, 10 and 30 s later, that is to 1,
  // 3, 8, 18 and 48. After that the last step repeats: 78, 108. Sessions in between (0.5, 2.9, 47,
  // 77) throw without an attempt and do not lengthen the pause.
  for (Step s : {Step{0, 1},
                 {0.5, 1},
                 {1, 2},
                 {2.9, 2},
                 {3, 3},
                 {8, 4},
                 {18, 5},
                 {47, 5},
                 {48, 6},
                 {77, 6},
                 {78, 7},
                 {108, 8}}) {
    clock.set(s.at);
    EXPECT_THROW(pool.session(DEVICE, "Test", [](auto&) {}), ConnectionUnavailable) << s.at;
    EXPECT_EQ(devices.connect_attempts, s.attempts) << s.at;
  }
  // Failed connects are no requests: eight attempts leave this counter at 0.
  EXPECT_EQ(row(pool)["requests"], 0);
  EXPECT_EQ(row(pool)["open"], false);
}

TEST(ConnectionPoolTest, FailureAndBackoffMessages) {
  ManualClock clock;
  ScriptedDevice devices;
  devices.refuse = true;
  ConnectionPool pool(devices.factory(), clock.clock());
  EXPECT_EQ(unavailable(pool, DEVICE), "Keine TCP-Verbindung zu 192.168.1.10:502 · Modbus TCP. " + REFUSED_TCP);
  clock.set(0.5);
  // The next attempt is due at 1, so 0.5 s remain. The message rounds that up to 1 s, while the
  // status row rounds to the nearest whole second.
  EXPECT_EQ(unavailable(pool, DEVICE),
            "Keine Verbindung zu 192.168.1.10:502 · Modbus TCP – nächster Versuch in 1 s. " + REFUSED_TCP);
  EXPECT_EQ(row(pool)["retry_in_s"], 0);  // 0.5 rounds half to even
  EXPECT_EQ(row(pool)["last_error"], REFUSED_TCP);
  EXPECT_EQ(row(pool)["last_error_ago_s"], 0);

  // Backoff belongs to the entry: COM3 gets its first attempt, and the message of a failed
  // connect, while DEVICE is still waiting.
  EXPECT_EQ(unavailable(pool, SERIAL),
            "Keine Verbindung über COM3 · RTU 9600 Baud 8N1. Schnittstelle lässt sich nicht öffnen. Ist der "
            "USB-RS485-Adapter eingesteckt und der COM-Port richtig? Belegt ein anderes Programm (z. B. "
            "Hersteller-Software) den Port, dieses zuerst schliessen.");
}

TEST(ConnectionPoolTest, RemainingBackoffIsRoundedUpToWholeSeconds) {
  ManualClock clock;
  ScriptedDevice devices;
  devices.refuse = true;
  ConnectionPool pool(devices.factory(), clock.clock());
  unavailable(pool, DEVICE);  // t=0: next attempt at 1
  clock.set(1);
  unavailable(pool, DEVICE);  // t=1: second failure, next attempt at 3
  struct Case {
    double at;
    const char* wait;
  };
  // The next attempt stays due at 3 throughout. With 1.0005 s left the message says 1 s, with
  // 1.002 s it says 2 s: rounding up overlooks a tiny excess. The last case sets the clock back to
  // 1, with the full 2 s left.
  for (Case c : {Case{3 - 1.0005, "in 1 s."}, {3 - 1.002, "in 2 s."}, {2.5, "in 1 s."}, {1.0, "in 2 s."}}) {
    clock.set(c.at);
    EXPECT_NE(unavailable(pool, DEVICE).find(c.wait), std::string::npos) << c.at;
  }
  EXPECT_EQ(devices.connect_attempts, 2);
}

TEST(ConnectionPoolTest, SuccessResetsTheSteps) {
  ManualClock clock;
  ScriptedDevice devices;
  devices.refuse = true;
  ConnectionPool pool(devices.factory(), clock.clock());
  unavailable(pool, DEVICE);
  clock.set(1);
  unavailable(pool, DEVICE);  // second failure: 2 s step
  clock.set(3);
  devices.refuse = false;
  devices.reply = []() -> std::optional<ModbusAnswer> { throw ModbusConnectionError("Verbindung geschlossen"); };
  // The connect succeeds and only the request fails. That is enough to reset the backoff steps,
  // although the connection is dropped right away.
  pool.session(DEVICE, "Test", [](auto& handle) { EXPECT_THROW(read(handle), ModbusConnectionError); });
  EXPECT_EQ(row(pool)["open"], false);

  devices.refuse = true;
  clock.set(4);  // a dropped connection starts no backoff: this attempt is made
  EXPECT_EQ(unavailable(pool, DEVICE).rfind("Keine TCP-Verbindung zu", 0), 0u);
  // Attempts were made at 0, 1, 3 and 4. Without the reset, the refusal at 4 would be the third
  // failure and start a 5 s pause up to 9, so the session at 5 would not connect.
  EXPECT_EQ(devices.connect_attempts, 4);
  clock.set(4.5);
  EXPECT_NE(unavailable(pool, DEVICE).find("nächster Versuch in 1 s."), std::string::npos);
  clock.set(5);  // 1 s after the last failure, not 5 s
  unavailable(pool, DEVICE);
  EXPECT_EQ(devices.connect_attempts, 5);
}

TEST(ConnectionPoolTest, IdleConnectionsCloseWhenAnySessionStarts) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  pool.session(DEVICE, "Test", [](auto& h) { read(h); });  // last used at 0
  // 59 s idle is within the limit of 60 s, 61 s is beyond it. Only sessions on OTHER start here,
  // so it is another device's session that closes DEVICE.
  clock.set(59);
  pool.session(OTHER, "Test", [](auto&) {});
  EXPECT_EQ(row(pool, 0)["open"], true);
  clock.set(61);
  pool.session(OTHER, "Test", [](auto&) {});
  EXPECT_EQ(row(pool, 0)["open"], false);
  EXPECT_EQ(row(pool, 1)["open"], true);
  EXPECT_EQ(devices.closes, 1);

  // A device whose session runs is never closed, however long ago it was last used.
  pool.session(DEVICE, "Test", [&](auto&) {
    clock.set(200);
    // OTHER was last used at 61, so at 200 this session finds its connection idle for 139 s and
    // replaces it. DEVICE's session also began at 61, but it is still running, which protects its
    // connection.
    std::thread other([&] { pool.session(OTHER, "Test", [](auto&) {}); });
    other.join();
    EXPECT_EQ(row(pool, 0)["open"], true);
  });
  EXPECT_EQ(row(pool, 1)["open"], true);  // re-opened by that session: the old one idled out
  clock.set(260);
  pool.close_idle();
  EXPECT_EQ(row(pool, 0)["open"], true);  // exactly 60 s since its session ended at 200
  clock.set(260.5);
  pool.close_idle();
  EXPECT_EQ(row(pool, 0)["open"], false);
}

// The page asks for the status every few seconds: that closes an idle connection as well,
// so a serial port comes free without any other session starting.
TEST(ConnectionPoolTest, StatusClosesIdleConnections) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  pool.session(SERIAL, "Test", [](auto& h) { read(h); });
  clock.set(60);
  EXPECT_EQ(row(pool)["open"], true);
  clock.set(60.5);
  EXPECT_EQ(row(pool)["open"], false);
  EXPECT_EQ(devices.closes, 1);
}

TEST(ConnectionPoolTest, DisconnectClosesAtOnceAndRetryNowLiftsThePause) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  EXPECT_FALSE(pool.disconnect(SERIAL));  // unknown device: nothing to close, nothing made
  EXPECT_TRUE(pool.status().empty());
  pool.session(SERIAL, "Test", [](auto&) {});
  EXPECT_TRUE(pool.disconnect(SERIAL));
  EXPECT_EQ(row(pool)["open"], false);
  EXPECT_FALSE(pool.disconnect(SERIAL));

  devices.refuse = true;
  EXPECT_NE(unavailable(pool, SERIAL), "(connected)");
  clock.set(0.5);
  EXPECT_EQ(row(pool)["retry_in_s"], 0);  // 0.5 rounds half to even
  EXPECT_TRUE(unavailable(pool, SERIAL).find("nächster Versuch in 1 s") != std::string::npos);
  devices.refuse = false;
  // The clock still stands at 0.5, inside the pause that runs to 1, so the connect that follows
  // can only come from lifting the pause.
  EXPECT_TRUE(pool.retry_now(SERIAL));
  EXPECT_EQ(unavailable(pool, SERIAL), "(connected)");
  // The successful connect left no pause to lift.
  EXPECT_FALSE(pool.retry_now(SERIAL));
}

// "answering" shows a device that went silent behind a port that is still open; scans, which
// expect silence, leave it alone; an exception answer is an answer.
TEST(ConnectionPoolTest, AnsweringFollowsTheLatestRequest) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  pool.session(SERIAL, "Test", [](auto&) {});
  // Connected but not yet asked anything: null, which is distinct from the false of a device that
  // stayed silent.
  EXPECT_TRUE(row(pool)["answering"].is_null());
  bool silent = true;
  devices.reply = [&]() -> std::optional<ModbusAnswer> {
    if (silent) throw ModbusIOError("Keine Antwort");
    ModbusAnswer answer;
    answer.is_error = true;
    answer.exception_code = 2;
    return answer;
  };
  // SERIAL keeps its connection after a missing answer. On a TCP target the same error would drop
  // it, and there would be no open connection with a silent device to show.
  pool.session(SERIAL, "Live-Monitor", [](auto& h) { EXPECT_ANY_THROW(read(h)); });
  EXPECT_EQ(row(pool)["answering"], false);
  silent = false;
  pool.session(SERIAL, "Decoder", [](auto& h) { read(h); });
  EXPECT_EQ(row(pool)["answering"], true);
  silent = true;
  pool.session(SERIAL, "Unit-Scan", [](auto& h) { EXPECT_ANY_THROW(read(h)); });
  EXPECT_EQ(row(pool)["answering"], true);
  // The value belongs to the connection, not to the device, so closing clears it.
  pool.disconnect(SERIAL);
  EXPECT_TRUE(row(pool)["answering"].is_null());
}

TEST(ConnectionPoolTest, EntriesWithoutConnectionAreForgottenAfterFiveMinutes) {
  struct Case {
    const char* what;
    bool refuse;  // the connect fails
    bool close;   // close_all after the session
    double at;    // status read
    bool listed;
  };
  // The session ends at 0 in each case, so `at` is also the time since the last use. Forgetting
  // takes more than 300 s: 300 keeps the entry, 300.5 drops it.
  for (Case c : {Case{"never connected", true, false, 300, true},
                 {"never connected", true, false, 300.5, false},
                 {"closed", false, true, 300, true},
                 {"closed", false, true, 300.5, false},
                 {"still open", false, false, 60, true},
                 // closed as idle by this very status read, and forgotten with it
                 {"idle", false, false, 5000, false}}) {
    ManualClock clock;
    ScriptedDevice devices;
    devices.refuse = c.refuse;
    ConnectionPool pool(devices.factory(), clock.clock());
    try {
      pool.session(DEVICE, "Test", [](auto& h) { read(h); });
    } catch (const ConnectionUnavailable&) {
    }
    if (c.close) pool.close_all();
    clock.set(c.at);
    // The status read does the forgetting, so it has to come before the question for the traffic
    // record.
    EXPECT_EQ(pool.status().size(), c.listed ? 1u : 0u) << c.what << " " << c.at;
    EXPECT_EQ(pool.traffic(DEVICE.label()) != nullptr, c.listed) << c.what << " " << c.at;
  }

  // A device forgotten and used again starts from nothing.
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  pool.session(DEVICE, "Test", [](auto& h) { read(h); });  // open until the next session start
  clock.set(400);
  pool.session(OTHER, "Test", [](auto&) {});  // closes DEVICE (idle) and forgets it in one go
  EXPECT_EQ(pool.status().size(), 1u);
  EXPECT_EQ(devices.closes, 1);
  // The new entry is made after OTHER's, hence row 1 and no longer row 0.
  pool.session(DEVICE, "Test", [](auto&) {});
  EXPECT_EQ(row(pool, 1)["requests"], 0);
  EXPECT_EQ(pool.traffic(DEVICE.label())->size(), 0u);
}

TEST(ConnectionPoolTest, AnEntryInASessionIsNeverForgotten) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  pool.session(DEVICE, "Test", [&](auto& h) {
    devices.reply = []() -> ScriptedDevice::Answer { throw ModbusIOError("Keine Antwort"); };
    EXPECT_THROW(read(h), ModbusIOError);  // the connection is dropped: the entry has none
    clock.set(1000);
    // A session start forgets idle entries. DEVICE has no connection and the clock has moved on by
    // 1000 s, so only its running session keeps it in the pool.
    std::thread other([&] { pool.session(OTHER, "Test", [](auto&) {}); });
    other.join();
    EXPECT_EQ(pool.status().size(), 2u);
  });
  // Refreshes OTHER, so that at 1300.5 it has been unused for just 10.5 s and is still open.
  // DEVICE's session ended at 1000, so it is kept at 1300 and forgotten at 1300.5.
  clock.set(1290);
  pool.session(OTHER, "Test", [](auto&) {});  // in use: neither closed nor forgotten
  clock.set(1300);
  EXPECT_EQ(pool.status().size(), 2u);
  clock.set(1300.5);
  ASSERT_EQ(pool.status().size(), 1u);  // OTHER is still open
  EXPECT_EQ(row(pool)["connection"], OTHER.label());
}

TEST(ConnectionPoolTest, ANewDeviceBeyond64PushesOutTheLeastRecentlyUsedWithoutSession) {
  // One host with ports 1000 to 1064: the port is part of the key, so each is a device of its own.
  auto device = [](int i) { return Target{"192.168.1.10", 1000 + i, 0.8, modbus::Transport::tcp, 0, 0, ""}; };
  struct Case {
    const char* what;
    int used_again;  // device used once more after all 64 (-1: none)
    int held;        // devices 0 .. held-1 in (nested) sessions while device 64 starts
    std::size_t during;
    int gone;
  };
  for (Case c : {Case{"least recently used", -1, 0, 64, 0},
                 {"used again", 0, 0, 64, 1},
                 {"in a session", -1, 1, 64, 1},
                 {"every entry in a session: beyond the bound until they end", -1, 64, 65, 0}}) {
    ManualClock clock;
    ScriptedDevice devices;
    ConnectionPool pool(devices.factory(), clock.clock());
    for (int i = 0; i < 64; ++i) {
      // Spreads the last uses over 0 to 6.3 s, which makes the least recently used one clear. The
      // times stay far below 60 s, as idle closing would otherwise add to the closes counted at
      // the end.
      clock.set(i * 0.1);
      pool.session(device(i), "Test", [](auto&) {});
    }
    clock.set(6.4);
    if (c.used_again >= 0) pool.session(device(c.used_again), "Test", [](auto&) {});
    // Nests sessions on devices 0 to held-1 and starts device 64 in the innermost one; with held 0
    // it starts at once. One thread may hold them all because each is on a different device.
    std::function<void(int)> hold = [&](int i) {
      if (i == c.held) {
        pool.session(device(64), "Test", [&](auto&) { EXPECT_EQ(pool.status().size(), c.during) << c.what; });
        return;
      }
      pool.session(device(i), "Test", [&](auto&) { hold(i + 1); });
    };
    hold(0);
    // With all 64 held the pool had grown to 65, and this read, after the sessions have ended,
    // brings it back to 64. Those sessions all ended at 6.4, and among these equals the first
    // created, device 0, is expected to go.
    EXPECT_EQ(pool.status().size(), 64u) << c.what;
    for (int i = 0; i <= 64; ++i)
      EXPECT_EQ(pool.traffic(key_text(key_for(device(i)))) == nullptr, i == c.gone) << c.what << " " << i;
    EXPECT_EQ(devices.closes, 1) << c.what;  // the connection of the one pushed out
  }
}

TEST(ConnectionPoolTest, UsersAreListedFor120Seconds) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  pool.session(DEVICE, "Live-Monitor", [](auto&) {});
  clock.set(10);
  pool.session(DEVICE, "Decoder", [](auto&) {});
  // An empty user is listed under DEFAULT_USER.
  pool.session(DEVICE, "", [](auto&) {});
  clock.set(119);
  EXPECT_EQ(row(pool)["users"], Json::parse(R"(["Abfrage", "Decoder", "Live-Monitor"])"));
  // A user is listed for less than 120 s: the one from time 0 is gone at exactly 120, those from
  // time 10 at 130. The names come in alphabetical order, not in order of use.
  clock.set(120);
  EXPECT_EQ(row(pool)["users"], Json::parse(R"(["Abfrage", "Decoder"])"));
  clock.set(130);
  EXPECT_EQ(row(pool)["users"], Json::array());
}

// The second session is asked for while the first holds the device: the pool's clock, read
// first thing in every session, tells the first session that the second thread is inside
// `session`. The first then goes on with its requests; the recorded sequence shows the
// second's work only after the first's has ended.
TEST(ConnectionPoolTest, SessionsForOneDeviceRunOneAfterTheOther) {
  // Each thread has its own copy, so the clock can tell the second thread's calls from the others.
  static thread_local bool second_thread = false;
  std::promise<void> second_asked;
  std::shared_future<void> asked_future = second_asked.get_future().share();
  std::atomic<bool> asked{false};
  auto clock = [&] {
    // The pool reads the clock more than once, but exchange lets only the first call through: a
    // second set_value on the same promise would throw.
    if (second_thread && !asked.exchange(true)) second_asked.set_value();
    return monotonic_seconds();
  };
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock);
  std::mutex events_lock;
  std::vector<std::string> events;
  auto note = [&](const std::string& event) {
    std::lock_guard lock(events_lock);
    events.push_back(event);
  };
  std::promise<void> first_inside;
  bool arrived = false;
  Json users_meanwhile;
  std::thread first([&] {
    pool.session(DEVICE, "Decoder", [&](auto& h) {
      note("Decoder begins");
      first_inside.set_value();
      // The time limit turns a second thread that never gets this far into a failed test instead
      // of a hanging one.
      arrived = asked_future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      for (int i = 0; i < 3; ++i) {
        read(h);
        note("Decoder reads");
      }
      users_meanwhile = row(pool)["users"];  // status does not wait for the session
      note("Decoder ends");
    });
  });
  // The second thread starts only once the first holds the device, which fixes the order of the
  // two sessions.
  first_inside.get_future().wait();
  std::thread second([&] {
    second_thread = true;
    pool.session(DEVICE, "Live-Monitor", [&](auto& h) {
      note("Live-Monitor begins");
      read(h);
      note("Live-Monitor ends");
    });
  });
  first.join();
  second.join();
  ASSERT_TRUE(arrived);
  // The second session was already asked for at this point, but a user who is still waiting is not
  // listed.
  EXPECT_EQ(users_meanwhile, Json::parse(R"(["Decoder"])"));
  EXPECT_EQ(events, (std::vector<std::string>{"Decoder begins", "Decoder reads", "Decoder reads", "Decoder reads",
                                              "Decoder ends", "Live-Monitor begins", "Live-Monitor ends"}));
  EXPECT_EQ(row(pool)["requests"], 4);
  EXPECT_EQ(row(pool)["reconnects"], 0);
  EXPECT_EQ(devices.connect_attempts, 1);
}

// Each thread waits inside its session until the other is inside too. If the sessions ran one
// after the other, the first would give up after 5 s with false while the second would still see
// true, so both flags are checked.
TEST(ConnectionPoolTest, SessionsForTwoDevicesRunSideBySide) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  std::promise<void> a_inside, b_inside;
  std::shared_future<void> a_ready = a_inside.get_future().share();
  std::shared_future<void> b_ready = b_inside.get_future().share();
  std::atomic<bool> a_saw_b{false}, b_saw_a{false};
  std::thread a([&] {
    pool.session(DEVICE, "Test", [&](auto&) {
      a_inside.set_value();
      a_saw_b = b_ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
  });
  std::thread b([&] {
    pool.session(OTHER, "Test", [&](auto&) {
      b_inside.set_value();
      b_saw_a = a_ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
  });
  a.join();
  b.join();
  EXPECT_TRUE(a_saw_b);
  EXPECT_TRUE(b_saw_a);
}

TEST(ConnectionPoolTest, ChangedSettingsOrFreshRebuildTheConnection) {
  ManualClock clock;
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  // Timeout, baud rate and data format are not part of the key, so a changed target meets the
  // existing entry and replaces its connection instead of adding a row.
  Target slower = DEVICE;
  slower.timeout = 1.5;
  Target paced = slower;
  paced.wait_ms = 100;  // not a setting: the connection stays
  Target serial_19200 = SERIAL;
  serial_19200.baudrate = 19200;
  Target serial_8e1 = serial_19200;
  serial_8e1.data_format = "8E1";
  // DEVICE connects, is reused, reconnects for the new timeout and is kept for the new pause.
  // SERIAL connects, reconnects for the baud rate and again for the data format, then is reused.
  // That makes five connects, three of them reconnects.
  for (const Target& t : {DEVICE, DEVICE, slower, paced, SERIAL, serial_19200, serial_8e1, serial_8e1})
    pool.session(t, "Test", [](auto&) {});
  EXPECT_EQ(row(pool, 0)["reconnects"], 1);
  EXPECT_EQ(row(pool, 1)["reconnects"], 2);
  EXPECT_EQ(row(pool, 1)["connection"], "COM3 · RTU 19200 Baud 8E1");
  pool.session(slower, "Test", 0, true, [](auto&) {});
  EXPECT_EQ(row(pool, 0)["reconnects"], 2);
  // The fresh session adds the sixth connect although its settings are unchanged. Each of the four
  // reconnects closed the connection it replaced.
  EXPECT_EQ(devices.connect_attempts, 6);
  EXPECT_EQ(devices.closes, 4);
}

TEST(ConnectionPoolTest, TcpAndRtuOverTcpToOneAddressAreTwoEntries) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  Target rtu = DEVICE;
  rtu.transport = modbus::Transport::rtu_tcp;
  pool.session(DEVICE, "Test", [](auto&) {});
  pool.session(rtu, "Test", [](auto&) {});
  std::vector<Json> rows = pool.status();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["connection"], "192.168.1.10:502 · Modbus TCP");
  EXPECT_EQ(rows[1]["connection"], "192.168.1.10:502 · RTU über TCP");
  EXPECT_EQ(devices.connect_attempts, 2);
}

TEST(ConnectionPoolTest, LostConnectionsAreDroppedOnNetworkTransportsOnly) {
  struct Case {
    Target target;
    std::function<void()> fail;
    bool dropped;
    std::string last_error;
  };
  const std::string lost = "Verbindung unterbrochen oder keine Antwort: ";
  const Case cases[] = {
      {DEVICE, [] { throw ModbusIOError("Keine Antwort"); }, true, lost + "Keine Antwort"},
      {SERIAL, [] { throw ModbusIOError("Keine Antwort"); }, false, "Keine Antwort"},
      {SERIAL, [] { throw ModbusConnectionError("Port geschlossen"); }, true, lost + "Port geschlossen"},
      {SERIAL, [] { throw OsError("Eingabe-/Ausgabefehler"); }, true, lost + "Eingabe-/Ausgabefehler"},
      {DEVICE, [] { throw modbus::ModbusError("Antwort unpassend"); }, false, "Antwort unpassend"},
      {DEVICE, [] { throw std::invalid_argument("Wert ungültig"); }, false, "Wert ungültig"},
  };
  for (const Case& c : cases) {
    ManualClock clock(1000);
    ScriptedDevice devices;
    ConnectionPool pool(devices.factory(), clock.clock());
    devices.reply = [&]() -> std::optional<ModbusAnswer> {
      c.fail();
      // Not reached, as every case's fail throws; it only completes the lambda.
      return std::nullopt;
    };
    // Stays empty when the second read throws the scripted error again, so it shows whether the
    // pool itself refused that request.
    std::string second;
    pool.session(c.target, "Test", [&](auto& h) {
      EXPECT_ANY_THROW(read(h));
      EXPECT_EQ(h.client() == nullptr, c.dropped);
      try {
        read(h);
      } catch (const ConnectionUnavailable& error) {
        second = error.what();
      } catch (...) {
      }
    });
    Json r = row(pool);
    EXPECT_EQ(r["open"], !c.dropped) << c.last_error;
    EXPECT_EQ(r["last_error"], c.last_error);
    // After a drop the second read is refused before it is sent and counts neither as request nor
    // as error, which leaves 1 of each. On a kept connection both reads go out and fail, which
    // makes 2.
    EXPECT_EQ(r["errors"], c.dropped ? 1 : 2) << c.last_error;
    EXPECT_EQ(r["requests"], c.dropped ? 1 : 2) << c.last_error;
    EXPECT_EQ(second, c.dropped ? "Verbindung zu " + c.target.label() + " wurde getrennt." : "") << c.last_error;
    pool.session(c.target, "Test", [](auto&) {});  // a dropped connection reconnects at once
    EXPECT_EQ(devices.connect_attempts, c.dropped ? 2 : 1);
  }
}

TEST(ConnectionPoolTest, EmptyAndExceptionAnswersCountAsErrors) {
  ManualClock clock(1000);
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  devices.reply = []() -> std::optional<ModbusAnswer> { throw ModbusIOError("Keine Antwort"); };
  pool.session(SERIAL, "Test", [](auto& h) { EXPECT_THROW(read(h), ModbusIOError); });
  int n = 0;
  devices.reply = [&n]() -> std::optional<ModbusAnswer> {
    // The first call gives no answer, the second (n is 2 by then) an exception answer, the third a
    // good one. The good one carries exception_code 2 as well, so it is is_error that decides what
    // counts as an error.
    if (n++ == 0) return std::nullopt;
    ModbusAnswer answer;
    answer.is_error = n == 2;
    answer.exception_code = 2;
    return answer;
  };
  pool.session(SERIAL, "Test", [](auto& h) {
    EXPECT_FALSE(read(h));
    EXPECT_TRUE(read(h)->is_error);
    EXPECT_FALSE(read(h)->is_error);
  });
  Json r = row(pool);
  // The silent request of the first session plus the empty, the exception and the good answer:
  // four requests, three of them errors.
  EXPECT_EQ(r["requests"], 4);
  EXPECT_EQ(r["errors"], 3);
  EXPECT_EQ(r["last_error"], "Keine Antwort");  // unchanged by answers
  clock.set(1002.5);
  EXPECT_EQ(row(pool)["last_error_ago_s"], 2);  // 2.5 rounds half to even
  EXPECT_EQ(row(pool)["connected_for_s"], 2);
}

TEST(ConnectionPoolTest, ScanSessionsCountMissesApartFromErrors) {
  ManualClock clock(1000);
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory(), clock.clock());
  // Counts across the sessions: the first scan user meets silence, the others an exception answer,
  // so both kinds of miss are covered.
  int n = 0;
  devices.reply = [&n]() -> std::optional<ModbusAnswer> {
    if (n++ == 0) throw ModbusIOError("Keine Antwort");
    ModbusAnswer answer;
    answer.is_error = true;
    answer.exception_code = 2;
    return answer;
  };
  for (const char* user : SCAN_USERS)
    pool.session(SERIAL, user, [](auto& h) {
      try {
        read(h);
      } catch (const ModbusIOError&) {
      }
    });
  Json r = row(pool);
  const auto scans = SCAN_USERS.size();
  EXPECT_EQ(r["requests"], scans);
  EXPECT_EQ(r["scan_misses"], scans);
  EXPECT_EQ(r["errors"], 0);
  EXPECT_EQ(r["last_error"], "");  // a miss is no fault of the device
  pool.session(SERIAL, "Decoder", [](auto& h) { EXPECT_TRUE(read(h)->is_error); });
  EXPECT_EQ(row(pool)["errors"], 1);
  EXPECT_EQ(row(pool)["scan_misses"], scans);
}

TEST(ConnectionPoolTest, PauseSeparatesRequestsAcrossSessions) {
  ManualClock clock(1000);
  ScriptedDevice devices;
  std::vector<double> sleeps;
  // Moves the clock as real waiting would, since the next pause is measured from the time of this
  // request.
  ConnectionPool pool(devices.factory(), clock.clock(), [&](double s) {
    sleeps.push_back(s);
    clock.advance(s);
  });
  pool.session(DEVICE, "Decoder", 100, false, [&](auto& h) {
    read(h);
    clock.advance(0.03);
    read(h);
  });
  clock.advance(0.05);
  // The first two requests go out at 1000 and, after sleeping 0.07, at 1000.1. This one is asked
  // for at 1000.15 and sleeps 0.05, although session and user are new: the pause is counted from
  // the entry's last request.
  pool.session(DEVICE, "Live-Monitor", 100, false, [](auto& h) { read(h); });
  clock.advance(0.2);
  pool.session(DEVICE, "Live-Monitor", 100, false, [](auto& h) { read(h); });
  // Follows the last request at once but does not sleep: the running session's own pause applies,
  // here 0.
  pool.session(DEVICE, "Live-Monitor", 0, false, [](auto& h) { read(h); });
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_NEAR(sleeps[0], 0.07, 1e-9);
  EXPECT_NEAR(sleeps[1], 0.05, 1e-9);
}

// Sharing a device: connect for each request and close after it, also when it fails, and
// hold no connection past a session that sent nothing.
TEST(ConnectionPoolTest, CloseAfterRequestConnectsForEachRequest) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  Target polite = DEVICE;
  polite.close_after_request = true;
  pool.session(polite, "Decoder", [&](auto& h) {
    read(h);
    // There is no client between requests, yet the next read does not throw as it would after a
    // lost connection; it connects first.
    EXPECT_EQ(h.client(), nullptr);
    read(h);
  });
  EXPECT_EQ(devices.connect_attempts, 2);
  EXPECT_EQ(devices.closes, 2);
  devices.reply = []() -> ScriptedDevice::Answer { throw ModbusIOError("Keine Antwort"); };
  pool.session(polite, "Decoder", [&](auto& h) { EXPECT_THROW(read(h), ModbusIOError); });
  pool.session(polite, "Verbindung", [](auto&) {});
  // Two reads, one failing read and one session without a request make four connects, each with
  // its close. The status row counts all but the first as reconnects.
  EXPECT_EQ(devices.connect_attempts, 4);
  EXPECT_EQ(devices.closes, 4);
  EXPECT_EQ(row(pool)["open"], false);
  EXPECT_EQ(row(pool)["reconnects"], 3);
  // A connection opened anew for each request is the chosen way of working, not a fault of
  // the line: the communication statistics count no reconnect for it.
  auto report = pool.statistics(polite.label());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->counts.reconnects(), 0u);
}

// keep_idle_s of the latest session decides when close_idle closes the connection.
TEST(ConnectionPoolTest, KeepIdleSecondsOfTheTarget) {
  struct Case {
    int keep_idle_s;
    double idle;
    bool open;
  };
  // The target's value replaces the default of 60 s in both directions: with 5 the connection
  // closes after 6 s, with 600 it is still open after 300 s. With 0, half a second is already too
  // long.
  for (Case c : {Case{60, 59, true}, Case{60, 61, false}, Case{5, 4, true}, Case{5, 6, false}, Case{0, 0.5, false},
                 Case{600, 300, true}}) {
    ManualClock clock(1000);
    ScriptedDevice devices;
    ConnectionPool pool(devices.factory(), clock.clock());
    Target target = DEVICE;
    target.keep_idle_s = c.keep_idle_s;
    pool.session(target, "Decoder", [](auto& h) { read(h); });
    clock.advance(c.idle);
    pool.close_idle();
    EXPECT_EQ(row(pool)["open"], c.open) << c.keep_idle_s << " s kept, " << c.idle << " s idle";
  }
}

TEST(ConnectionPoolTest, CloseAllAndReset) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  pool.session(DEVICE, "Test", [](auto&) {});
  pool.session(SERIAL, "Test", [](auto&) {});
  pool.close_all();
  EXPECT_EQ(devices.closes, 2);
  // Closing leaves the entries in the pool; only reset removes them.
  EXPECT_EQ(pool.status().size(), 2u);
  EXPECT_EQ(row(pool)["connected_for_s"], nullptr);
  pool.reset();
  EXPECT_TRUE(pool.status().empty());
}

// The statistics routes read and start over the figures of a device whose session is running.
TEST(ConnectionPoolTest, StatisticsAreReadAndResetWhileASessionRuns) {
  ScriptedDevice devices;
  ConnectionPool pool(devices.factory());
  pool.session(DEVICE, "Test", [](auto& h) { read(h); });
  std::atomic<bool> done{false};
  // Reads by label and resets by key text, so both names have to find the entry while the session
  // holds the device.
  std::thread route([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(pool.statistics(DEVICE.label()));
      EXPECT_TRUE(pool.reset_statistics(key_text(key_for(DEVICE))));
    }
    done = true;
  });
  long long reads = 0;
  pool.session(DEVICE, "Test", [&](auto& h) {
    while (!done) {
      read(h);
      reads++;
    }
  });
  route.join();
  // The resets wiped the first session's answer and may have cut off some of the second's, so
  // `reads` is only an upper limit here. The request counter of the status row is not touched by
  // them and still holds every read plus the first one.
  EXPECT_LE(pool.statistics(DEVICE.label())->counts.answers(), static_cast<std::uint64_t>(reads));
  EXPECT_EQ(row(pool)["requests"], reads + 1);
}

}  // namespace
}  // namespace brisel::connection_pool
