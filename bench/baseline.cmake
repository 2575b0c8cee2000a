# The plain single-threaded comparison program of the end-to-end benchmark.
# It takes the runtime-free units (grid mesh, snapping, marker geometry)
# from their sources and nothing from the runtime, the bridge or the scene.
add_executable(quadrel_baseline
  ${CMAKE_CURRENT_SOURCE_DIR}/baseline/baseline.cpp
  ${PROJECT_SOURCE_DIR}/scene/grid-mesh.cpp
  ${PROJECT_SOURCE_DIR}/scene/marker-shaders.cpp
  ${PROJECT_SOURCE_DIR}/pointer/snapping.cpp
  ${PROJECT_SOURCE_DIR}/pointer/marker-geometry.cpp
)
target_include_directories(quadrel_baseline PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quadrel_baseline PRIVATE glfw OpenGL::GL)
