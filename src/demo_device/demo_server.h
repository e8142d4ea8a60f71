// The demo device on the network: a listener on 127.0.0.1 that answers Modbus TCP, RTU and
// ASCII frames over TCP (told apart per connection by the first frame), Modbus UDP on the
// same port number, from a DemoMap, and the process-wide switch that the routes and the
// start-up turn on and off.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "demo_device/demo_map.h"
#include "util/env.h"
#include "util/json.h"

namespace brisel::platform {
class TcpListener;
class TcpSocket;
class UdpSocket;
}  // namespace brisel::platform

namespace brisel::demo_device {

// Connections served at the same time; a further one is closed at once.
inline constexpr int MAX_CONNECTIONS = 32;
// A frame that stays incomplete this long is thrown away (a new frame starts after it).
inline constexpr double PARTIAL_FRAME_TIMEOUT_S = 1.5;
// A connection without any request for this long is closed, so that idle connections do
// not hold every place for long.
inline constexpr double IDLE_TIMEOUT_S = 60;
// Largest Modbus TCP or RTU request frame.
inline constexpr std::size_t MAX_FRAME_SIZE = 260;

inline constexpr const char* DEMO_ENV = "DVMODBUS_DEMO";
inline constexpr const char* DEMO_PORT_ENV = "DVMODBUS_DEMO_PORT";

// How a connection frames its requests, known after its first whole frame.
enum class Framing { unknown, tcp, rtu, ascii };

// The next request frame at the start of `data`: `need_more` while it is incomplete,
// `frame` with its size and framing, `garbage` when the bytes form no request of the
// connection's framing `known` (or of either framing while it is unknown). An RTU frame is
// recognised by the length its function code implies and a correct CRC; a Modbus TCP frame
// by protocol id 0 and a length of 2 to 254; an ASCII frame by its ":" and runs to LF (its
// hex pairs and LRC are checked by the caller).
struct FrameScan {
  enum Kind { need_more, frame, garbage } kind = need_more;
  std::size_t size = 0;
  Framing framing = Framing::unknown;
};
FrameScan scan_frame(const std::uint8_t* data, std::size_t size, Framing known);

// A running demo device. Listens from construction until stop() or destruction; stop()
// closes every connection and joins every thread.
class DemoServer {
 public:
  // `port` 0 for a free one (TCP and UDP on the same number); `idle_timeout_s` is
  // IDLE_TIMEOUT_S but for tests. Throws platform::SystemError when the port cannot be bound.
  DemoServer(std::shared_ptr<DemoMap> map, int port = 0, double idle_timeout_s = IDLE_TIMEOUT_S);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  int port() const { return port_; }
  void stop();
  // Connections open at this moment.
  int connections() const { return active_.load(); }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void accept_loop();
  void udp_loop();
  void serve(platform::TcpSocket& socket);
  void reap(bool all);

  std::shared_ptr<DemoMap> map_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::UdpSocket> udp_;
  int port_ = 0;
  double idle_timeout_s_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::mutex mutex_;  // guards connections_
  std::list<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
  std::thread udp_server_;
};

// The one demo device of the process, switched by the routes.
class DemoService {
 public:
  explicit DemoService(EnvLookup env = process_env) : env_(std::move(env)) {}

  // Starts the device unless it runs (port from DVMODBUS_DEMO_PORT, else a free one).
  // Throws BriselError 503 when the port cannot be bound, 400 for an invalid port value.
  void start();
  void stop();
  // {"ok": true, "running", "connection" (the connection object for the page, or null),
  // "unit_ids", "transports" (the network transports served on the port)}.
  Json status();

 private:
  EnvLookup env_;
  std::mutex mutex_;
  std::unique_ptr<DemoServer> server_;
};

DemoService& demo_service();

// DVMODBUS_DEMO=1: starts the demo device; a failure is written to the error stream and the
// program goes on without it.
void start_if_requested(const EnvLookup& env = process_env);

}  // namespace brisel::demo_device
