# quadrel_render_icon(SIZE PNG WHAT): a build rule that renders the
# program's artwork, data/quadrel.svg, to PNG, a square image of SIZE
# pixels. WHAT names the image in the build's progress line. Included by the
# install rules (the icons of the hicolor theme) and by the window's own
# icon (cmake/window-icon.cmake).
include_guard(GLOBAL)

find_program(QUADREL_RSVG_CONVERT rsvg-convert REQUIRED)

function(quadrel_render_icon size png what)
  get_filename_component(folder ${png} DIRECTORY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${QUADREL_RSVG_CONVERT} --width ${size} --height ${size} --format png
            --output ${png} ${PROJECT_SOURCE_DIR}/data/quadrel.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/data/quadrel.svg
    COMMENT "Rendering the ${size} px ${what}"
    VERBATIM)
endfunction()
