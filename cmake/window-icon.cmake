# The window's own icon (what the window library sets as _NET_WM_ICON on
# X11), compiled into the program so that it reads no file at run time: the
# PNGs of QUADREL_WINDOW_ICON_SIZES that cmake/icons.cmake renders, turned
# into a header of pixel data (cmake/window-icon-header.cmake, with
# gdk-pixbuf-csource), in the order of the sizes. Included by
# cmake/icons.cmake; bridge/glfw-export.cpp includes the header.
#
# Sets QUADREL_WINDOW_ICON_DIR, the header's folder (nothing else is
# there), and QUADREL_WINDOW_ICON_HEADER, the header.

find_program(QUADREL_GDK_PIXBUF_CSOURCE gdk-pixbuf-csource REQUIRED)

set(QUADREL_WINDOW_ICON_DIR ${PROJECT_BINARY_DIR}/window-icon)
set(QUADREL_WINDOW_ICON_HEADER ${QUADREL_WINDOW_ICON_DIR}/window-icon.hpp)

set(quadrel_window_icon_pngs)
foreach(size IN LISTS QUADREL_WINDOW_ICON_SIZES)
  list(APPEND quadrel_window_icon_pngs ${QUADREL_ICON_DIR}/${size}x${size}.png)
endforeach()

string(JOIN "," quadrel_window_icon_size_list ${QUADREL_WINDOW_ICON_SIZES})
add_custom_command(OUTPUT ${QUADREL_WINDOW_ICON_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUADREL_WINDOW_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -D CSOURCE=${QUADREL_GDK_PIXBUF_CSOURCE} -D DIR=${QUADREL_ICON_DIR}
          -D SIZES=${quadrel_window_icon_size_list} -D OUTPUT=${QUADREL_WINDOW_ICON_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/window-icon-header.cmake
  DEPENDS ${quadrel_window_icon_pngs} ${PROJECT_SOURCE_DIR}/cmake/window-icon-header.cmake
  COMMENT "Compiling the window icon's pixels into a header"
  VERBATIM)
