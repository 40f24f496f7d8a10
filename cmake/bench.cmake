# In-process benchmark (Google Benchmark), built only where the library is
# installed and never part of ctest. bench/run builds it and runs it after the
# whole-process figures.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(meridex_bench bench/meridex_bench.cc)
  target_link_libraries(meridex_bench PRIVATE meridex_driver benchmark::benchmark)
endif()
