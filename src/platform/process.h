// Process-level services: where the program lies, its standard streams, ending at once.
#pragma once

#include <filesystem>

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

}  // namespace brisel::platform
