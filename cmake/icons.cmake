# The program's icon in every size it is used at: data/quadrel.svg rendered
# once per size, to ${QUADREL_ICON_DIR}/<size>x<size>.png, with
# rsvg-convert. Two users take these same files: the window's own icon,
# compiled into the program (cmake/window-icon.cmake), and the PNGs that the
# install puts in the hicolor theme beside the SVG (cmake/packaging.cmake).
# Included once, from the top-level CMakeLists.txt, ahead of the folders, so
# that every folder sees what it sets:
#   QUADREL_ICON_DIR             where the PNGs are rendered
#   QUADREL_WINDOW_ICON_SIZES    the sizes that the window's icon takes
#   QUADREL_HICOLOR_ICON_SIZES   the sizes installed in the hicolor theme
#   QUADREL_WINDOW_ICON_DIR      the folder of window-icon.hpp, the header
#                                of the window's icon (an include folder)
# and the target quadrel_icons (in `all`), which makes the PNGs and the
# header; what includes the header depends on it.

find_program(QUADREL_RSVG_CONVERT rsvg-convert REQUIRED)

set(QUADREL_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(QUADREL_WINDOW_ICON_SIZES)
set(QUADREL_HICOLOR_ICON_SIZES)
set(quadrel_icon_pngs)

# quadrel_icon(SIZE [WINDOW] [HICOLOR]): renders the SIZE px image and hands
# it to the window's icon, the hicolor theme or both.
function(quadrel_icon size)
  cmake_parse_arguments(PARSE_ARGV 1 use "WINDOW;HICOLOR" "" "")
  if(use_UNPARSED_ARGUMENTS OR NOT (use_WINDOW OR use_HICOLOR))
    message(FATAL_ERROR "quadrel_icon(${size} ${ARGN}): say WINDOW, HICOLOR or both")
  endif()
  set(png ${QUADREL_ICON_DIR}/${size}x${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUADREL_ICON_DIR}
    COMMAND ${QUADREL_RSVG_CONVERT} --width ${size} --height ${size} --format png
            --output ${png} ${PROJECT_SOURCE_DIR}/data/quadrel.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/data/quadrel.svg
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  set(quadrel_icon_pngs ${quadrel_icon_pngs} ${png} PARENT_SCOPE)
  if(use_WINDOW)
    set(QUADREL_WINDOW_ICON_SIZES ${QUADREL_WINDOW_ICON_SIZES} ${size} PARENT_SCOPE)
  endif()
  if(use_HICOLOR)
    set(QUADREL_HICOLOR_ICON_SIZES ${QUADREL_HICOLOR_ICON_SIZES} ${size} PARENT_SCOPE)
  endif()
endfunction()

# Each size once. The window's icon: the sizes that task bars and window
# switchers ask for most, all of them in one property to the X server
# (about 14 KB). The hicolor theme: 48 px, the size that it must have, and
# 256 px for large views; other sizes the desktop scales from the SVG.
quadrel_icon(16 WINDOW)
quadrel_icon(32 WINDOW)
quadrel_icon(48 WINDOW HICOLOR)
quadrel_icon(256 HICOLOR)

include(${PROJECT_SOURCE_DIR}/cmake/window-icon.cmake)

add_custom_target(quadrel_icons ALL DEPENDS ${quadrel_icon_pngs} ${QUADREL_WINDOW_ICON_HEADER})
