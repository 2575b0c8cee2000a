add_executable(runtime_bench ${CMAKE_CURRENT_SOURCE_DIR}/runtime-bench.cpp)
target_link_libraries(runtime_bench PRIVATE quadrel_threads benchmark::benchmark)
