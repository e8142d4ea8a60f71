// Random identifiers.
#pragma once

#include <string>

namespace brisel {

// A random version 4 UUID, 36 lower-case characters with hyphens.
std::string uuid4();

}  // namespace brisel
