# The pointer path: snapping, marker geometry, handlers, the event thread
# and the start-up wiring.

quadrel_test(pointer_geometry_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/pointer/snapping-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/pointer/marker-geometry-test.cpp
  LIBS quadrel_pointer
  LABELS pointer)

quadrel_test(pointer_intake_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/pointer/handlers-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/pointer/event-thread-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/pointer/wiring-test.cpp
  LIBS quadrel_pointer quadrel_threads quadrel_bridge
  LABELS pointer)
