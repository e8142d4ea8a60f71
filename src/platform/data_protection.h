// The platform's per-user protection of small secrets (the stored API keys): data sealed by
// one user on one machine can be opened only by that user there.
#pragma once

#include <optional>
#include <string>

namespace brisel::platform {

// Seals `plain` (any bytes) for the current user; the result is binary. Throws
// std::runtime_error (or std::filesystem::filesystem_error) when the protection cannot be
// set up, with a message that never holds `plain`.
std::string protect_data(const std::string& plain);

// Opens what protect_data sealed; none when `sealed` was not sealed for this user (another
// user, a lost key, damaged data). Throws like protect_data when the protection cannot be
// reached at all.
std::optional<std::string> unprotect_data(const std::string& sealed);

}  // namespace brisel::platform
