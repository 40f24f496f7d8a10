# Benchmarks, never part of ctest; bench/run builds and runs them.
#
# The floor program: creates and writes a run's output files from finished
# bytes in memory. Built with the compiler and flags of meridex, so that the
# two differ only in the work meridex does.
add_executable(meridex_floor bench/floor.cc)

# In-process benchmark (Google Benchmark), built only where the library is
# installed. bench/run runs it after the whole-process figures.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(meridex_bench bench/meridex_bench.cc)
  target_link_libraries(meridex_bench PRIVATE meridex_driver benchmark::benchmark)
endif()
