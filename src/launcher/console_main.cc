// Console start of the program.
#include <exception>
#include <iostream>

#include "launcher/launcher.h"

int main() {
  // Failures are not caught in the console start beyond printing them: status 1.
  try {
    return brisel::launcher::console_main();
  } catch (const std::exception& e) {
    std::cerr << "Traceback: " << typeid(e).name() << ": " << e.what() << std::endl;
    return 1;
  }
}
