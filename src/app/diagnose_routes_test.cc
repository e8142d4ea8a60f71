// The fault finder through the HTTP application: for every fault of the fake device the
// top finding names it, and its fix makes the read that failed succeed.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "app/http_server.h"
#include "connection_pool/shared_client.h"
#include "modbus/modbus_client.h"
#include "testing/device_test_util.h"
#include "testing/fake_modbus.h"
#include "testing/http_server.h"
#include "util/clock.h"

namespace brisel::app {
namespace {

using testing::device_request;
using testing::FakeModbusDevice;
using testing::FakeModes;
using Transport = FakeModbusDevice::Transport;

constexpr int TIMEOUT_MS = 500;

std::vector<std::uint16_t> words(int n) {
  std::vector<std::uint16_t> values;
  for (int i = 0; i < n; ++i) values.push_back(static_cast<std::uint16_t>(1000 + i));
  return values;
}

FakeModes fake_modes(const std::function<void(FakeModes&)>& set) {
  FakeModes m;
  set(m);
  return m;
}

struct Answer {
  int status = 0;
  Json body;
};

Answer post(httplib::Client& client, const char* path, const Json& body) {
  auto result = client.Post(path, body.dump(), "application/json");
  if (!result) return {};
  return {result->status, Json::parse(result->body)};
}

// A read the device did not serve as asked: an error, or a smaller block than requested.
bool failed(const Answer& read) { return read.status != 200 || !read.body["notice"].is_null(); }

struct Mode {
  const char* name;
  Transport transport;
  std::function<void(FakeModbusDevice&)> setup;
  Json read;  // unit_id, function, address, count and connection keys
  const char* cause;
  Json fix;
  int reads = 1;  // the failing read comes after this many reads in a row
  // The fix's numbers are the least expected: a measured delay only grows on a busy machine.
  bool at_least = false;
};

TEST(DiagnoseRouteTest, EveryFaultIsFoundAndItsFixServesTheRead) {
  // The other master of the single-slot device: connected before us, stopped when the
  // technician follows the finding.
  std::unique_ptr<modbus::ModbusClient> other_master;
  const Json base = {{"unit_id", 1}, {"function", 3}, {"address", 0}, {"count", 4}};
  auto with = [&](Json extra) {
    Json read = base;
    read.update(extra);
    return read;
  };
  std::vector<Mode> modes = {
      {"Verbindungsplatz belegt",
       Transport::tcp,
       [&](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.single_client = true; }));
         other_master = modbus::make_tcp_client({"127.0.0.1", d.port(), 0.5});
         ASSERT_TRUE(other_master->connect());
         ASSERT_TRUE(other_master->read_holding_registers(0, 1, 1));
       },
       base,
       "single_client",
       {{"close_after_request", true}}},
      {"Gateway ohne Unit 1",
       Transport::tcp,
       [](FakeModbusDevice& d) {
         d.set_holding(3, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.absent_unit_exception = 11; }));
       },
       base,
       "gateway_unit",
       {{"unit_id", 3}}},
      {"Registerliste ab 1",
       Transport::tcp,
       [](FakeModbusDevice& d) { d.set_holding(1, 101, words(10)); },
       with({{"address", 100}, {"count", 10}}),
       "address_base",
       {{"address", 101}}},
      {"höchstens 8 Register",
       Transport::tcp,
       [](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(100));
         d.set_modes(fake_modes([](FakeModes& m) { m.max_registers = 8; }));
       },
       with({{"count", 20}}),
       "block_size",
       {{"count", 8}}},
      {"nur FC04",
       Transport::tcp,
       [](FakeModbusDevice& d) {
         d.set_input(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.functions = {4}; }));
       },
       base,
       "function",
       {{"function", 4}}},
      {"Gateway nur RTU über TCP",
       Transport::rtu_tcp,
       [](FakeModbusDevice& d) { d.set_holding(1, 0, words(4)); },
       with({{"transport", "tcp"}}),
       "framing",
       {{"transport", "rtu_tcp"}}},
      {"Gateway nur ASCII über TCP",
       Transport::ascii_tcp,
       [](FakeModbusDevice& d) { d.set_holding(1, 0, words(4)); },
       with({{"transport", "tcp"}}),
       "framing",
       {{"transport", "ascii_tcp"}}},
      {"langsames Gerät",
       Transport::tcp,
       [](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.answer_delay_s = 1.5 * TIMEOUT_MS / 1000.0; }));
       },
       base,
       "timeout",
       {{"timeout_ms", 1150}},
       1,
       true},
      {"braucht Pause",
       Transport::tcp,
       [](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.min_pause_s = 0.45; }));
       },
       base,
       "pause",
       {{"wait_ms", 500}},
       2},
      {"falsche Parität",
       Transport::rtu_serial,
       [](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) {
           m.line_baudrate = 9600;
           m.line_parity = 'E';
         }));
       },
       base,
       "serial_settings",
       {{"data_format", "8E1"}}},
      {"Adapter mit Echo",
       Transport::rtu_serial,
       [](FakeModbusDevice& d) {
         d.set_holding(1, 0, words(4));
         d.set_modes(fake_modes([](FakeModes& m) { m.echo = true; }));
       },
       base,
       "echo",
       {{"echo", true}}},
  };

  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  client.set_read_timeout(70, 0);
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    FakeModbusDevice device(mode.transport);
    mode.setup(device);
    Json read = device_request(device, Json::object(), mode.transport == Transport::rtu_serial, TIMEOUT_MS);
    read.update(mode.read);
    Answer before;
    for (int i = 0; i < mode.reads; ++i) before = post(client, "/api/read", read);
    EXPECT_TRUE(failed(before)) << before.body.dump();

    double start = monotonic_seconds();
    Answer found = post(client, "/api/diagnose", read);
    double took = monotonic_seconds() - start;
    std::cout << "[ mode ] " << mode.name << ": " << mode.cause << " in " << took << " s\n";
    ASSERT_EQ(found.status, 200) << found.body.dump();
    const Json& top = found.body["findings"][0];
    EXPECT_EQ(top["cause"], mode.cause) << found.body.dump(1);
    if (mode.at_least) {
      ASSERT_TRUE(top["fix"].is_object()) << found.body.dump(1);
      EXPECT_EQ(top["fix"].size(), mode.fix.size()) << found.body.dump(1);
      for (const auto& [key, least] : mode.fix.items()) EXPECT_GE(top["fix"].value(key, 0), least.get<int>()) << key;
    } else {
      EXPECT_EQ(top["fix"], mode.fix) << found.body.dump(1);
    }
    EXPECT_FALSE(top["text"].get<std::string>().empty());
    EXPECT_FALSE(top["evidence"].empty());
    if (mode.cause == std::string("framing")) {
      // The last step is the read in the framing that answered, named as such.
      std::string step = top["evidence"].back()["step"].get<std::string>();
      std::string label(modbus::transport_label(*modbus::transport_named(mode.fix["transport"].get<std::string>())));
      EXPECT_TRUE(step.ends_with("· " + label)) << step;
    }

    if (other_master) other_master.reset();  // the technician stops the other master
    Json fixed = read;
    if (top["fix"].is_object()) fixed.update(top["fix"]);
    for (int i = 0; i < mode.reads; ++i) {
      Answer after = post(client, "/api/read", fixed);
      EXPECT_FALSE(failed(after)) << after.body.dump();
    }
    if (mode.fix.contains("close_after_request")) {
      // Read and gone: the other master gets the slot again, once the device has seen us leave.
      bool served = false;
      for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        auto again = modbus::make_tcp_client({"127.0.0.1", device.port(), 0.5});
        try {
          served = again->connect() && again->read_holding_registers(0, 1, 1);
        } catch (const modbus::ModbusError&) {
        } catch (const modbus::OsError&) {
        }
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(served);
    }
    connection_pool::POOL.reset();
  }
}

// Nothing listens: the port is named closed and nothing else is tried. Bad requests get
// their German message, another site's page none of the finder.
TEST(DiagnoseRouteTest, ClosedPortAndRefusedRequests) {
  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  client.set_read_timeout(70, 0);
  Json read = {{"host", "127.0.0.1"}, {"port", testing::free_port()}, {"timeout_ms", 300}, {"unit_id", 1}};
  Answer found = post(client, "/api/diagnose", read);
  ASSERT_EQ(found.status, 200) << found.body.dump();
  ASSERT_EQ(found.body["findings"].size(), 1u) << found.body.dump(1);
  EXPECT_EQ(found.body["findings"][0]["cause"], "port_closed");
  EXPECT_TRUE(found.body["findings"][0]["fix"].is_null());

  struct Case {
    Json extra;
    std::string error;
  };
  for (const Case& c : {Case{{{"checks", {"timing", "magic"}}},
                             "Unbekannte Prüfung «magic». Erlaubt sind connection, framing, gateway, function, "
                             "address, block, timing, serial."},
                        Case{{{"checks", "timing"}}, "Prüfungen müssen eine Liste von höchstens 16 Namen sein."},
                        Case{{{"budget_ms", 60001}}, "Zeitbudget muss zwischen 1 und 60000 liegen."},
                        Case{{{"address", 70000}}, "Registeradresse muss zwischen 0 und 65535 liegen."}}) {
    Json bad = read;
    bad.update(c.extra);
    Answer refused = post(client, "/api/diagnose", bad);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, Json({{"ok", false}, {"error", c.error}}));
  }
  auto foreign = client.Post("/api/diagnose", {{"Origin", "http://example.invalid"}}, read.dump(), "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  connection_pool::POOL.reset();
}

// The advice on a device that needs a pause and serves at most 8 registers at once.
TEST(TimingAdviceRouteTest, PauseAndBlockSizeOfTheDevice) {
  FakeModbusDevice device;
  device.set_holding(1, 0, words(100));
  device.set_modes(fake_modes([](FakeModes& m) {
    m.min_pause_s = 0.4;
    m.max_registers = 8;
  }));
  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  client.set_read_timeout(70, 0);
  Answer advice = post(client, "/api/timing-advice", device_request(device, {{"unit_id", 1}}, false, TIMEOUT_MS));
  ASSERT_EQ(advice.status, 200) << advice.body.dump();
  EXPECT_EQ(advice.body["wait_ms"], 500);
  EXPECT_EQ(advice.body["max_count"], 8);
  EXPECT_EQ(advice.body["answered"], 20);
  EXPECT_GE(advice.body["timeout_ms"].get<int>(), 200);
  const Json& spread = advice.body["response_ms"];
  EXPECT_LE(spread["min"].get<double>(), spread["median"].get<double>());
  EXPECT_LE(spread["p95"].get<double>(), spread["max"].get<double>());

  Answer silent = post(client, "/api/timing-advice", device_request(device, {{"unit_id", 9}}, false, 100));
  EXPECT_EQ(silent.status, 504);
  EXPECT_EQ(silent.body["error"], "Das Gerät hat nicht geantwortet.");
  connection_pool::POOL.reset();
}

}  // namespace
}  // namespace brisel::app
