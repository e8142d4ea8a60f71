# One imported target per library; brisel_deps bundles what brisel_core links.
# cpp-httplib is the one header kept in third_party/ (the same release on both systems).
add_library(brisel_httplib INTERFACE)
target_include_directories(brisel_httplib SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/third_party/cpp-httplib)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
  return()
endif()
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(EXPAT REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)
if(BRISEL_TESTING)
  find_package(GTest REQUIRED)
endif()
if(BRISEL_BENCH)
  find_package(benchmark REQUIRED)
  pkg_check_modules(LIBMODBUS IMPORTED_TARGET libmodbus)
endif()

add_library(brisel_deps INTERFACE)
target_link_libraries(brisel_deps INTERFACE
  nlohmann_json::nlohmann_json
  SQLite::SQLite3
  CURL::libcurl
  EXPAT::EXPAT
  brisel_httplib
  PkgConfig::SODIUM
  PkgConfig::SERIALPORT
  Threads::Threads)
