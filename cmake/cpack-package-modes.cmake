# Run by cpack once it has built the package, before it copies it into the
# build tree. The .deb is an ar archive whose member headers carry each
# member's file mode, which cpack takes from files that it wrote under the
# builder's umask (0600 under umask 077): they are set to 0644 here, in
# place, as are the package file's own mode, so that the package is the same
# bytes under any umask.
#
# An ar member header is 60 bytes of text: name (16), time (12), owner (6),
# group (6), mode in octal (8), size (10), "`\n"; the member's data follows,
# padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${package}" total)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(at 8)
  while(at LESS total)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT end STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$0\" bs=1 seek=$1 conv=notrunc status=none"
                              "${package}" ${mode_at}
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${package}: could not set the mode of the member at byte ${at}")
      endif()
    endif()
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
  file(CHMOD "${package}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
