# The libFuzzer target: clang only, with AddressSanitizer and
# UndefinedBehaviorSanitizer on the library it drives.
option(MERIDEX_FUZZ "Build the libFuzzer target" OFF)
if(MERIDEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz target needs clang++ (use the fuzz preset)")
  endif()
  set(MERIDEX_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  foreach(library IN LISTS MERIDEX_LIBRARIES)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link ${MERIDEX_FUZZ_FLAGS})
  endforeach()
  add_executable(meridex_fuzz_run fuzz/fuzz_run.cc)
  target_link_libraries(meridex_fuzz_run PRIVATE meridex_driver)
  target_compile_options(meridex_fuzz_run PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})
  target_link_options(meridex_fuzz_run PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})

  # The template pass against the byte-at-a-time reference kept with the tests.
  add_executable(meridex_fuzz_pass fuzz/fuzz_pass.cc tests/reference_scanner.cc)
  target_link_libraries(meridex_fuzz_pass PRIVATE meridex_driver)
  target_include_directories(meridex_fuzz_pass PRIVATE tests)
  target_compile_options(meridex_fuzz_pass PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})
  target_link_options(meridex_fuzz_pass PRIVATE -fsanitize=fuzzer ${MERIDEX_FUZZ_FLAGS})
endif()
