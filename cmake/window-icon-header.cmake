# Writes the header of the window's icon (cmake/window-icon.cmake runs it):
# the pixels of each <size>x<size>.png of DIR as gdk-pixbuf-csource gives
# them (8-bit red, green, blue and alpha, not premultiplied, row by row from
# the top left: the layout that the window library takes), and the table
# quadrel::windowIcon::images of the images in the order of SIZES.
#
#   cmake -D CSOURCE=gdk-pixbuf-csource -D DIR=... -D SIZES=16,32,48 \
#         -D OUTPUT=.../window-icon.hpp -P cmake/window-icon-header.cmake

string(REPLACE "," ";" sizes "${SIZES}")

set(pixels "")
set(table "")
foreach(size IN LISTS sizes)
  set(png ${DIR}/${size}x${size}.png)
  # Macros ICON<size>_WIDTH, _HEIGHT, _ROWSTRIDE, _BYTES_PER_PIXEL and
  # _PIXEL_DATA, the last a string of the raw pixels.
  execute_process(COMMAND ${CSOURCE} --macros --raw --name=icon${size} ${png}
                  OUTPUT_VARIABLE part ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT part MATCHES "#define ICON${size}_PIXEL_DATA")
    message(FATAL_ERROR "gdk-pixbuf-csource could not read ${png}: ${error}")
  endif()
  string(APPEND pixels "\n${part}"
    "static_assert(ICON${size}_WIDTH == ${size} && ICON${size}_HEIGHT == ${size}, \"the ${size} px image\");\n"
    "static_assert(ICON${size}_BYTES_PER_PIXEL == 4 && ICON${size}_ROWSTRIDE == 4 * ${size},\n"
    "              \"the ${size} px image has alpha and no padding\");\n")
  string(APPEND table "    {ICON${size}_WIDTH, ICON${size}_HEIGHT, ICON${size}_PIXEL_DATA},\n")
endforeach()

file(WRITE ${OUTPUT}.partial
  "// The window's icon. Generated at build time by cmake/window-icon-header.cmake;\n"
  "// do not edit.\n"
  "#pragma once\n\n"
  "namespace quadrel::windowIcon {\n\n"
  "// The pixel type that gdk-pixbuf-csource's macros name.\n"
  "using guint8 = unsigned char;\n"
  "${pixels}\n"
  "// Width and height, then width x height pixels of red, green, blue and\n"
  "// alpha. The pixels are string literals: read-only, though not const\n"
  "// here, as the window library takes them.\n"
  "struct Image {\n"
  "  int width;\n"
  "  int height;\n"
  "  unsigned char* pixels;\n"
  "};\n\n"
  "const Image images[] = {\n"
  "${table}"
  "};\n\n"
  "}  // namespace quadrel::windowIcon\n")
# Renamed once whole, so that a failed run leaves no half-written header.
file(RENAME ${OUTPUT}.partial ${OUTPUT})
