# ThreadSanitizer build of the tests that run threads against shared state: the connection
# pool and its clients, the HTTP frame, the traffic ring and the stores under concurrent
# use. Only the folders these tests need are compiled (scripts/run_tsan.sh, build/tsan).
set(BRISEL_TSAN_FOLDERS platform util request modbus connection_pool register_data store profile_store
  device_catalog ai_settings)
set(BRISEL_TSAN_CORE_SOURCES)
foreach(f IN LISTS BRISEL_CORE_SOURCES)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
  string(REGEX MATCH "^[^/]+" folder ${rel})
  if(folder IN_LIST BRISEL_TSAN_FOLDERS OR rel MATCHES
     "^app/(app|http_server|dispatcher|request_rules|body_reader|answers|static_files|routes_shell|update_check)\\.cc$")
    list(APPEND BRISEL_TSAN_CORE_SOURCES ${f})
  endif()
endforeach()
set(BRISEL_TSAN_TEST_SOURCES)
foreach(f IN LISTS BRISEL_TEST_SOURCES)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
  if(rel MATCHES "^testing/" OR rel MATCHES "^connection_pool/(connection_pool|shared_client[a-z_]*)_test\\.cc$"
     OR rel MATCHES "^app/app_test\\.cc$" OR rel MATCHES "^device_catalog/device_catalog_store_test\\.cc$"
     OR rel MATCHES "traffic[a-z_]*_test\\.cc$")
    list(APPEND BRISEL_TSAN_TEST_SOURCES ${f})
  endif()
endforeach()
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
add_library(brisel_tsan_core STATIC ${BRISEL_TSAN_CORE_SOURCES})
target_include_directories(brisel_tsan_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(brisel_tsan_core PUBLIC
  BRISEL_APP_VERSION="${PROJECT_VERSION}"
  BRISEL_DEFAULT_UPDATE_URL="${BRISEL_UPDATE_URL}"
  BRISEL_TEST_ROUTES=1)
target_link_libraries(brisel_tsan_core PUBLIC brisel_warnings brisel_deps)
target_precompile_headers(brisel_tsan_core PUBLIC
  <nlohmann/json.hpp> <string> <vector> <map> <functional> <mutex> <optional>)
add_executable(brisel_tsan_tests ${BRISEL_TSAN_TEST_SOURCES})
target_link_libraries(brisel_tsan_tests PRIVATE brisel_tsan_core GTest::gtest GTest::gtest_main GTest::gmock)
target_compile_definitions(brisel_tsan_tests PRIVATE BRISEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_precompile_headers(brisel_tsan_tests REUSE_FROM brisel_tsan_core)
add_dependencies(brisel_tsan_tests brisel_resources)
