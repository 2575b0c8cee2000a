# Run by cpack between installing into its staging folder and building the
# package from it: every folder there is 0755, including the ones cpack
# made itself, so that the package is the same under any umask of its
# builder (the install script gives its own folders that mode as well, and
# cmake sets the files' modes).
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
