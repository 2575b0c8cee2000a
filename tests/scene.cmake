# Scene and the window and drawing bridges.

quadrel_test(grid-mesh-test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scene/grid-mesh-test.cpp
  LIBS quadrel_scene
  LABELS unit)

quadrel_test(gles3-export-test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge/gles3-export-test.cpp
  LIBS quadrel_bridge
  LABELS unit)

# The scene's sequencing against a recording stand-in for both bridges and
# for the pointer wiring: the scene's sources are built in, not the real
# bridge.
quadrel_test(scene-sequence-test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/scene/fake-bridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/scene/draw-layers-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/scene/frame-loop-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/scene/startup-test.cpp
    ${PROJECT_SOURCE_DIR}/scene/grid-mesh.cpp
    ${PROJECT_SOURCE_DIR}/scene/draw-layers.cpp
    ${PROJECT_SOURCE_DIR}/scene/marker-shaders.cpp
    ${PROJECT_SOURCE_DIR}/scene/frame-loop.cpp
    ${PROJECT_SOURCE_DIR}/scene/startup.cpp
  LIBS quadrel_threads
  LABELS unit)

# With a real window and OpenGL driver: these need an X display.
quadrel_test(bridge-gl-test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/glfw-export-gl-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/gles3-export-gl-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/gl-test-window.cpp
  LIBS quadrel_bridge
  LABELS gl)

quadrel_test(scene-gl-test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/scene/scene-gl-test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/gl-test-window.cpp
  LIBS quadrel_scene
  LABELS gl)
