# The window's own icon (what the window library sets as _NET_WM_ICON on
# X11), compiled into the program so that it reads no file at run time:
# data/quadrel.svg rendered to PNGs at the sizes below, and those turned
# into a header of pixel data (cmake/window-icon-header.cmake, with
# gdk-pixbuf-csource). Included from bridge/CMakeLists.txt, whose
# glfw-export.cpp includes the header.
#
# Sets, here and in the parent scope (the end-to-end test compares the
# window's icon with the PNGs):
#   QUADREL_WINDOW_ICON_SIZES   the sizes, in pixels (square images)
#   QUADREL_WINDOW_ICON_DIR     where the PNGs (<size>x<size>.png) and
#                               window-icon.hpp are written
#   QUADREL_WINDOW_ICON_HEADER  the header

include(${PROJECT_SOURCE_DIR}/cmake/render-icon.cmake)
find_program(QUADREL_GDK_PIXBUF_CSOURCE gdk-pixbuf-csource REQUIRED)

# The sizes that task bars and window switchers ask for most. All of them go
# to the X server in one property, about 14 KB here.
set(QUADREL_WINDOW_ICON_SIZES 16 32 48)
set(QUADREL_WINDOW_ICON_DIR ${PROJECT_BINARY_DIR}/window-icon)
set(QUADREL_WINDOW_ICON_HEADER ${QUADREL_WINDOW_ICON_DIR}/window-icon.hpp)

set(quadrel_window_icon_pngs)
foreach(size IN LISTS QUADREL_WINDOW_ICON_SIZES)
  set(png ${QUADREL_WINDOW_ICON_DIR}/${size}x${size}.png)
  quadrel_render_icon(${size} ${png} "window icon")
  list(APPEND quadrel_window_icon_pngs ${png})
endforeach()

string(JOIN "," quadrel_window_icon_size_list ${QUADREL_WINDOW_ICON_SIZES})
add_custom_command(OUTPUT ${QUADREL_WINDOW_ICON_HEADER}
  COMMAND ${CMAKE_COMMAND} -D CSOURCE=${QUADREL_GDK_PIXBUF_CSOURCE} -D DIR=${QUADREL_WINDOW_ICON_DIR}
          -D SIZES=${quadrel_window_icon_size_list} -D OUTPUT=${QUADREL_WINDOW_ICON_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/window-icon-header.cmake
  DEPENDS ${quadrel_window_icon_pngs} ${PROJECT_SOURCE_DIR}/cmake/window-icon-header.cmake
  COMMENT "Compiling the window icon's pixels into a header"
  VERBATIM)

foreach(variable IN ITEMS QUADREL_WINDOW_ICON_SIZES QUADREL_WINDOW_ICON_DIR QUADREL_WINDOW_ICON_HEADER)
  set(${variable} "${${variable}}" PARENT_SCOPE)
endforeach()
