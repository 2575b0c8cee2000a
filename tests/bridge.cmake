quadrel_test(glfw_input_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge/glfw-input-test.cpp
  LIBS quadrel_bridge quadrel_threads
  LABELS unit)
target_include_directories(glfw_input_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
