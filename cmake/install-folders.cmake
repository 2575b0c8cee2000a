# Read by the install script (the install rules of cmake/packaging.cmake)
# before any file is installed. quadrel_make_folders() creates the folders
# that the files go into, and the missing folders above them, 0755 whatever
# the umask of whoever installs or packages (cmake sets the files' own modes:
# 0644, the program 0755); folders that are there already are left as they
# are.
#
# A whole install (make install, cmake --install; not a component's, as
# cpack does) also lists the folders it creates in install_folders.txt
# beside its manifest, before it creates any, for make uninstall to remove
# once they are empty again (cmake/uninstall.cmake), also after an install
# that stopped part way. Another install to the same DESTDIR and
# PREFIX adds to the list; one to another place starts it afresh.

# The install script sets no policies of its own.
cmake_policy(VERSION 3.25)

function(quadrel_make_folders record)
  set(destdir "$ENV{DESTDIR}")
  string(REGEX REPLACE "/+$" "" destdir "${destdir}")
  set(missing)
  foreach(folder IN LISTS ARGN)
    if(IS_ABSOLUTE "${folder}")
      set(path "${folder}")
    else()
      set(path "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    cmake_path(NORMAL_PATH path)
    string(REPLACE "/" ";" parts "${path}")
    set(partial "")
    foreach(part IN LISTS parts)
      if(part STREQUAL "")
        continue()
      endif()
      string(APPEND partial "/${part}")
      if(NOT IS_DIRECTORY "${destdir}${partial}")
        list(APPEND missing "${partial}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES missing)

  # The record first, so that it names every folder that this install may
  # have created even if it stops before it has made them all.
  if(NOT CMAKE_INSTALL_COMPONENT)
    set(header "destdir=${destdir}" "prefix=${CMAKE_INSTALL_PREFIX}")
    set(folders)
    if(EXISTS "${record}")
      file(STRINGS "${record}" lines)
      list(FILTER lines EXCLUDE REGEX "^#")
      list(SUBLIST lines 0 2 old_header)
      if(old_header STREQUAL header)
        list(SUBLIST lines 2 -1 folders)
      endif()
    endif()
    list(APPEND folders ${missing})
    list(REMOVE_DUPLICATES folders)
    set(text "# The folders that make install created, for make uninstall to remove once empty\n")
    foreach(line IN LISTS header folders)
      string(APPEND text "${line}\n")
    endforeach()
    file(WRITE "${record}" "${text}")
  endif()

  # Above before below: the list runs from the top down.
  foreach(partial IN LISTS missing)
    if(NOT IS_DIRECTORY "${destdir}${partial}")
      file(MAKE_DIRECTORY "${destdir}${partial}")
      file(CHMOD "${destdir}${partial}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
