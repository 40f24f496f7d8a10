# The libFuzzer target: clang only, with AddressSanitizer and
# UndefinedBehaviorSanitizer on the library it drives.
option(MERIDEX_FUZZ "Build the libFuzzer target" OFF)
if(MERIDEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz target needs clang++ (use the fuzz preset)")
  endif()
  set(MERIDEX_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(meridex_core PRIVATE -fsanitize=fuzzer-no-link ${MERIDEX_FUZZ_FLAGS})
  add_executable(meridex_fuzz fuzz/fuzz_run.cc)
  target_link_libraries(meridex_fuzz PRIVATE meridex_core)
  target_compile_options(meridex_fuzz PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})
  target_link_options(meridex_fuzz PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})
endif()
