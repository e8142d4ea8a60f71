# Warning and code-generation flags shared by every target of ours.
add_library(brisel_warnings INTERFACE)
option(BRISEL_WERROR "Treat compiler warnings as errors (the test build)" ${BRISEL_TESTING})
if(MSVC)
  target_compile_options(brisel_warnings INTERFACE /W4)
else()
  # No fused multiply-add: the expected-value search must round exactly as written.
  target_compile_options(brisel_warnings INTERFACE -Wall -Wextra -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12's optimiser reports impossible sizes and overlaps in inlined std::string copies
    # (bounds near 2^63 in char_traits.h): the known GCC 12 regressions in -Warray-bounds,
    # -Wstringop-overflow, -Wstringop-overread and -Wrestrict (GCC bugs 105329 and 105651
    # among them) that later releases no longer show. Those checks are off for GCC 12 only,
    # so that real warnings stay visible; the rest of -Wall -Wextra stays on.
    target_compile_options(brisel_warnings INTERFACE
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
  if(BRISEL_WERROR)
    target_compile_options(brisel_warnings INTERFACE -Werror)
  endif()
endif()
if(BRISEL_SANITIZE)
  target_compile_options(brisel_warnings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brisel_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(BRISEL_FUZZ)
  # Coverage hooks for libFuzzer in every object; the fuzz targets link the fuzzer itself.
  target_compile_options(brisel_warnings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brisel_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(BRISEL_TSAN)
  target_compile_options(brisel_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brisel_warnings INTERFACE -fsanitize=thread)
endif()
