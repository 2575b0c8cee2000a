# The end-to-end benchmark: the swap shim preloaded into both programs, and
# the driver that runs them in turn on a private Xvfb display.
add_library(quadrel_swap_shim SHARED ${CMAKE_CURRENT_SOURCE_DIR}/e2e/swap-shim.cpp)
target_link_libraries(quadrel_swap_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(quadrel_swap_shim PROPERTIES CXX_VISIBILITY_PRESET hidden)

# The program as it is, built to write the peak lengths of its pointer
# path's mailboxes to standard error at exit, for the burst.
add_executable(quadrel_mailbox_peaks ${PROJECT_SOURCE_DIR}/main.cpp)
target_compile_definitions(quadrel_mailbox_peaks PRIVATE QUADREL_REPORT_MAILBOX_PEAKS)
target_link_libraries(quadrel_mailbox_peaks PRIVATE quadrel_scene quadrel_pointer quadrel_bridge quadrel_threads)

add_executable(e2e_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e-bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/measured-run.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/report.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/swap-log-file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/timed-process.cpp
)
target_link_libraries(e2e_bench PRIVATE quadrel_e2e_harness)
target_compile_definitions(e2e_bench PRIVATE
  QUADREL_BENCH_PROGRAM="$<TARGET_FILE:quadrel>"
  QUADREL_BENCH_BASELINE="$<TARGET_FILE:quadrel_baseline>"
  QUADREL_BENCH_MAILBOX_PEAKS="$<TARGET_FILE:quadrel_mailbox_peaks>"
  QUADREL_BENCH_SHIM="$<TARGET_FILE:quadrel_swap_shim>")
add_dependencies(e2e_bench quadrel quadrel_baseline quadrel_mailbox_peaks quadrel_swap_shim)

# A short run of the whole driver: both programs start, answer pointer
# motions with their lines and the square, take a burst and close. Not in
# sanitizer builds, where the driver's figures mean nothing and the swap
# shim would take the place of the sanitizer's own preloaded library.
if(NOT QUADREL_SANITIZE)
  add_test(NAME e2e_bench_smoke
    COMMAND e2e_bench --pairs 1 --fps-seconds 0.25 --startups 1 --motions 8 --picture-motions 4 --burst 200 --peak-runs 1)
  set_tests_properties(e2e_bench_smoke PROPERTIES LABELS "bench;e2e" TIMEOUT 120)
endif()
