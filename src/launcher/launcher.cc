// Launcher: start modes, single instance, browser timer, shutdown.
#include "launcher/launcher.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "app/app.h"
#include "app/http_server.h"
#include "demo_device/demo_server.h"
#include "platform/browser.h"
#include "platform/message_box.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "util/json.h"
#include "util/text.h"

namespace brisel::launcher {
namespace {

void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Builds the application and serves it on the main thread until the process ends.
int run_server(int port) {
  // The routes receive schedule_shutdown as the way to end the process. It starts its own thread
  // and returns at once, so whoever calls it is not held up by the delay.
  auto server = app::build_app(port, platform::executable_dir(), app::all_routes(schedule_shutdown));
  demo_device::start_if_requested();
  app::serve(*server, port);
  return 0;
}

}  // namespace

int read_port(const EnvLookup& env) {
  auto value = env(PORT_ENV);
  if (!value) return app::DEFAULT_PORT;
  std::string text = strip(*value);
  // One leading sign is skipped for the digit check, so "+502" passes. A lone "-" or an empty text
  // leaves `i` at the end, which makes `digits` false before the loop starts.
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool digits = i < text.size();
  for (std::size_t k = i; k < text.size(); ++k) digits = digits && text[k] >= '0' && text[k] <= '9';
  if (!digits) throw std::runtime_error("DVMODBUS_PORT ist keine ganze Zahl: '" + *value + "'");
  // More than six characters after the sign become -1 without a conversion, so std::stoll cannot
  // overflow and the range check below refuses them. "70000" has five digits, is converted and
  // then fails as too large.
  long long port = text.size() - i > 6 ? -1 : std::stoll(text);
  if (port < 0 || port > 65535)
    throw std::runtime_error("DVMODBUS_PORT muss zwischen 0 und 65535 liegen: '" + *value + "'");
  return static_cast<int>(port);
}

std::string page_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::filesystem::path log_dir(const EnvLookup& env) {
  // value_or evaluates its argument in either case, so home_dir() is called even when the local
  // application data folder is known.
  std::filesystem::path dir =
      platform::local_app_data_dir(env).value_or(platform::home_dir()) / "Dravik" / "ModbusBrisel";
  std::filesystem::create_directories(dir);
  return dir;
}

void redirect_output(const EnvLookup& env) {
  bool has_out = platform::stream_present(platform::StdStream::output);
  bool has_err = platform::stream_present(platform::StdStream::error);
  if (has_out && has_err) return;
  auto file = log_dir(env) / "brisel.log";
  if (!has_out) platform::redirect_stream(platform::StdStream::output, file);
  if (!has_err) platform::redirect_stream(platform::StdStream::error, file);
}

void show_error(const std::string& message) { platform::show_error_box(app::SERVICE_NAME, message); }

bool port_free(int port) { return platform::port_free(port); }

bool running_brisel(int port) {
  try {
    httplib::Client client(app::BIND_ADDRESS, port);
    // The multiplication comes before the cast to int, so 2.0 gives 2000 ms and a limit such as
    // 0.5 would give 500 instead of 0. The limit holds separately for connecting, reading and
    // writing, not for the probe as a whole.
    auto limit = std::chrono::milliseconds(int(HEALTH_PROBE_TIMEOUT_S * 1000));
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    auto res = client.Get("/api/health");
    if (!res || res->status < 200 || res->status >= 300) return false;
    auto body = parse_json(res->body);
    // The object test must come first because value() throws on other JSON kinds. A missing
    // "service" yields null, which does not equal the name, so a foreign program that answers with
    // some JSON object is not taken for this one.
    return body && body->is_object() && body->value("service", Json()) == app::SERVICE_NAME;
  } catch (const std::exception&) {
    return false;
  }
}

void ensure_port_available(int port) {
  if (port_free(port)) return;
  std::cout << "\n"
            << "Port " << port << " ist bereits belegt.\n"
            << "Wahrscheinlich läuft noch eine ältere Version des Zelta Modbus Brisel.\n"
            << "Bitte das alte Konsolenfenster mit Strg+C beenden und erneut starten." << std::endl;
  // console_main relies on this call not returning, because its next steps start the browser timer
  // and the server. The std::endl above flushes the text before the process ends.
  platform::exit_now(2);
}

void open_browser(int port) { platform::open_url(page_address(port)); }

void open_browser_later(int port, double delay_s) {
  // The lambda copies its arguments, since this function has returned long before the delay is
  // over. Exceptions have to be caught inside the thread: one that left it would call
  // std::terminate and take the running server down.
  std::thread([port, delay_s] {
    sleep_s(delay_s);
    try {
      open_browser(port);
    } catch (const std::exception& e) {
      std::cerr << "Browser konnte nicht geöffnet werden: " << e.what() << std::endl;
    }
  }).detach();
}

void terminate_process() {
  sleep_s(0.25);
  platform::exit_now(0);
}

void schedule_shutdown() {
  std::thread([] {
    sleep_s(0.05);
    terminate_process();
  }).detach();
}

int windowed_main() {
  try {
    redirect_output();
    int port = read_port();
    if (!port_free(port)) {
      if (running_brisel(port)) {
        open_browser(port);
        return 0;
      }
      show_error("Port " + std::to_string(port) +
                 " ist von einem anderen Programm belegt.\nDer Zelta Modbus Brisel kann nicht "
                 "starten.");
      return 2;
    }
    // Building comes before the browser timer, so a failure here reaches the error box without a
    // browser window opening on a dead address. The timer has to start before serve, which keeps
    // this thread.
    auto server = app::build_app(port, platform::executable_dir(), app::all_routes(schedule_shutdown));
    open_browser_later(port);
    demo_device::start_if_requested();
    app::serve(*server, port);
    return 0;
  } catch (const std::exception& e) {
    show_error(std::string("Der Zelta Modbus Brisel konnte nicht gestartet werden:\n") + e.what());
    std::cerr << "Start fehlgeschlagen: " << typeid(e).name() << ": " << e.what() << std::endl;
    return 1;
  }
}

int console_main() {
  int port = read_port();
  ensure_port_available(port);
  // The exact text "1" suppresses the browser; an unset variable or another text such as "true"
  // still opens it.
  if (process_env(NO_BROWSER_ENV).value_or("") != "1") open_browser_later(port);
  return run_server(port);
}

}  // namespace brisel::launcher
