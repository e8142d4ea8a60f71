# Windows (mingw-w64) dependencies. What Windows itself provides is linked from its import
# libraries; header-only libraries come from Debian's -dev packages and SQLite from its
# amalgamation, both gathered by scripts/fetch_windows_deps.sh into BRISEL_WINDOWS_DEPS_DIR.
set(BRISEL_WINDOWS_DEPS_DIR "${CMAKE_SOURCE_DIR}/build/windows-deps" CACHE PATH
  "Folder made by scripts/fetch_windows_deps.sh")
if(NOT EXISTS "${BRISEL_WINDOWS_DEPS_DIR}/sqlite/sqlite3.c")
  message(FATAL_ERROR "${BRISEL_WINDOWS_DEPS_DIR} is missing: run scripts/fetch_windows_deps.sh")
endif()

# SQLite, built from the amalgamation without run-time extension loading.
add_library(brisel_sqlite3 STATIC "${BRISEL_WINDOWS_DEPS_DIR}/sqlite/sqlite3.c")
target_include_directories(brisel_sqlite3 SYSTEM PUBLIC "${BRISEL_WINDOWS_DEPS_DIR}/sqlite")
target_compile_definitions(brisel_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
set_source_files_properties("${BRISEL_WINDOWS_DEPS_DIR}/sqlite/sqlite3.c" PROPERTIES
  COMPILE_OPTIONS "-w")

add_library(brisel_deps INTERFACE)
target_include_directories(brisel_deps SYSTEM INTERFACE "${BRISEL_WINDOWS_DEPS_DIR}/include")
# Windows 10 is the oldest system served (cpp-httplib's Winsock use, GetTickCount64, ...).
target_compile_definitions(brisel_deps INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(brisel_deps INTERFACE brisel_httplib brisel_sqlite3
  ws2_32 winhttp crypt32 setupapi advapi32 shell32 shlwapi ole32 user32 iphlpapi)
# One self-contained program each: the compiler runtime and winpthreads linked statically.
target_link_options(brisel_deps INTERFACE -static -static-libgcc -static-libstdc++)
