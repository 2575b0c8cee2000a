# make uninstall: removes every file that the last cmake --install of the
# build tree put in place, as its manifest lists them (without DESTDIR),
# provided that install went to the same PREFIX; DESTDIR must be the same as
# well, which the manifest cannot tell. The folders stay: they may have been
# there before, and may hold other programs' files.
#
#   cmake -D MANIFEST=build-release/install_manifest.txt -D PREFIX=/usr/local
#         [-D DESTDIR=...] -P cmake/uninstall.cmake

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: there is no ${MANIFEST}: nothing was installed from this tree (make install writes it)")
endif()
string(REGEX REPLACE "/+$" "" prefix "${PREFIX}")
file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  string(FIND "${file}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "uninstall: the last make install put ${file}, outside ${prefix}/: "
                        "run make uninstall with the PREFIX of that install")
  endif()
endforeach()

set(removed 0)
foreach(installed IN LISTS files)
  set(file "${DESTDIR}${installed}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "uninstall: could not remove ${file}")
    endif()
    message(STATUS "Removed: ${file}")
    math(EXPR removed "${removed} + 1")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
list(LENGTH files listed)
message(STATUS "uninstall: removed ${removed} of the ${listed} files installed in ${DESTDIR}${prefix}")
