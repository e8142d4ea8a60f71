// Start-up of the server in its two modes: the windowed start (`main` of the launcher) and
// the console start, with the single-instance rule, the browser timer and shutdown.
#pragma once

#include <filesystem>
#include <string>

#include "util/env.h"

namespace brisel::launcher {

inline constexpr const char* PORT_ENV = "DVMODBUS_PORT";
// "1": the server starts without opening the browser.
inline constexpr const char* NO_BROWSER_ENV = "DVMODBUS_NO_BROWSER";
inline constexpr double BROWSER_DELAY_S = 1.0;
inline constexpr double HEALTH_PROBE_TIMEOUT_S = 2.0;

// The port from PORT_ENV, default 48722. Throws std::runtime_error when the value is
// not a whole number in decimal notation or no valid port.
int read_port(const EnvLookup& env = process_env);

// http://127.0.0.1:{port}
std::string page_address(int port);

// The log folder ({LOCALAPPDATA or home}/Dravik/ModbusBrisel), created with its parents.
std::filesystem::path log_dir(const EnvLookup& env = process_env);

// Sends each missing standard stream to brisel.log in the log folder; with both present
// nothing happens and no folder is created.
void redirect_output(const EnvLookup& env = process_env);

// Shows a start-up failure (message box on Windows, standard error elsewhere).
void show_error(const std::string& message);

// True when a TCP socket can be bound to 127.0.0.1:`port`.
bool port_free(int port);

// True when the port is served by a running instance of this program (health probe).
bool running_brisel(int port);

// Console start: writes the four lines and ends the process with status 2 when the port
// is taken.
void ensure_port_available(int port);

// Opens the page address in the default browser, in a new window.
void open_browser(int port);

// Starts a one-shot timer of `delay_s` that opens the browser.
void open_browser_later(int port, double delay_s = BROWSER_DELAY_S);

// Waits 0.25 s, then ends the process at once with status 0.
[[noreturn]] void terminate_process();

// Starts the shutdown timer (0.05 s, then terminate_process) and returns at once.
void schedule_shutdown();

// The windowed start; returns the exit status.
int windowed_main();

// The console start; returns the exit status (2 for an occupied port is exited directly).
int console_main();

}  // namespace brisel::launcher
