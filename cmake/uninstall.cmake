# make uninstall: removes every file that the last cmake --install of the
# build tree put in place, as its manifest lists them (without DESTDIR),
# provided that install went to the same PREFIX; DESTDIR must be the same as
# well, which the manifest cannot tell. Then it removes the folders that the
# installs to this DESTDIR and PREFIX created, as install_folders.txt beside
# the manifest lists them (cmake/install-folders.cmake), where they are empty
# again; the other folders stay: they were there before, or hold other files
# (such as a desktop's cache) now.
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

get_filename_component(tree "${MANIFEST}" DIRECTORY)
set(record "${tree}/install_folders.txt")
if(NOT EXISTS "${record}")
  return()
endif()
string(REGEX REPLACE "/+$" "" destdir "${DESTDIR}")
file(STRINGS "${record}" lines)
list(FILTER lines EXCLUDE REGEX "^#")
list(SUBLIST lines 0 2 header)
if(NOT header STREQUAL "destdir=${destdir};prefix=${prefix}")
  message(STATUS "uninstall: ${record} lists the folders of an install elsewhere (${header}): the folders stay")
  return()
endif()
list(SUBLIST lines 2 -1 folders)
# Deepest first: in descending order a folder comes before those above it.
list(SORT folders ORDER DESCENDING)
set(removed 0)
set(kept)
foreach(folder IN LISTS folders)
  set(path "${destdir}${folder}")
  if(NOT IS_DIRECTORY "${path}")
    continue()
  endif()
  # rmdir removes a folder only if it is empty.
  execute_process(COMMAND rmdir -- "${path}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(STATUS "Removed folder: ${path}")
    math(EXPR removed "${removed} + 1")
  else()
    list(APPEND kept "${path}")
  endif()
endforeach()
file(REMOVE "${record}")
list(LENGTH folders listed)
message(STATUS "uninstall: removed ${removed} of the ${listed} folders that the install created")
foreach(path IN LISTS kept)
  message(STATUS "Kept, not empty: ${path}")
endforeach()
