quadrel_test(threads_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/threads/scheduler-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/threads/mailbox-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/threads/failure-test.cpp
  LIBS quadrel_threads
  LABELS unit)
target_include_directories(threads_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
