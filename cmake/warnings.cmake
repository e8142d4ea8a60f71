# Warning and code-generation flags shared by every target of ours.
add_library(brisel_warnings INTERFACE)
if(MSVC)
  target_compile_options(brisel_warnings INTERFACE /W4)
else()
  # No fused multiply-add: the expected-value search must round exactly as written.
  target_compile_options(brisel_warnings INTERFACE -Wall -Wextra -ffp-contract=off)
endif()
if(BRISEL_SANITIZE)
  target_compile_options(brisel_warnings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brisel_warnings INTERFACE -fsanitize=address,undefined)
endif()
