// Process-level services: where the program lies, its standard streams, ending at once,
// running a system program with a time limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisel::platform {

// Folder of the running executable (templates/, static/ and data/ lie beside it).
std::filesystem::path executable_dir();

// Ends the process at once with `status`: no destructors, no flushing of other threads.
[[noreturn]] void exit_now(int status);

enum class StdStream { output, error };

// True when the process has this standard stream (a windowed program may have none).
bool stream_present(StdStream stream);

// Points `stream` at `file`, opened for appending. Throws std::runtime_error on failure.
void redirect_stream(StdStream stream, const std::filesystem::path& file);

// Runs the system program `program` with exactly `arguments`, never through a shell, with
// no input and its error output discarded, waiting at most `timeout_s` seconds. Returns its
// standard output (the first `max_output` bytes) when it ran and exited with status 0 in
// time; none when it could not be started, failed, or ran too long (it is then killed).
// POSIX looks `program` up on PATH; Windows runs `program`.exe from the system folder.
// Requires: `program` is a plain file name. Safe from any thread.
std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                       double timeout_s, std::size_t max_output = std::size_t{1} << 20);

}  // namespace brisel::platform
