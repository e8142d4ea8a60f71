// Temporary folders for tests.
#include "testing/temp_dir.h"

#include <random>
#include <string>

namespace brisel::testing {

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("brisel-test-" + std::to_string(random()));
    // False means the folder already exists, so another number is drawn; a real failure throws.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brisel::testing
