# Installation and the Debian package.
#
#   cmake --install build-release [--prefix DIR]   (make install; DESTDIR is honoured)
#   cpack --config build-release/CPackConfig.cmake   (make package)
#
# build-release/ is the program-only build (-DBUILD_TESTING=OFF) of the
# Makefile; any build tree of the project installs and packages the same.
#
# Installs the program, its launcher, its icon in the hicolor theme (the SVG
# source and the PNGs of QUADREL_HICOLOR_ICON_SIZES, rendered from it by
# cmake/icons.cmake), its manual page and, in the package, the Debian
# changelog and NEWS as the upstream one. The maintainer of record is a
# cache variable, for whoever publishes the package.

include(GNUInstallDirs)

set(QUADREL_MAINTAINER "Quadrel developers <quadrel@example.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
set(QUADREL_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(QUADREL_DEB_VERSION "${PROJECT_VERSION}-${QUADREL_DEB_RELEASE}")

set(quadrel_data ${PROJECT_SOURCE_DIR}/data)
set(quadrel_generated ${PROJECT_BINARY_DIR}/data)

find_program(QUADREL_GZIP gzip REQUIRED)

# Compressed the way Debian wants them: best compression, no name or time
# stamp, so that the same source gives the same bytes.
function(quadrel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${QUADREL_GZIP} ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

quadrel_gzip(${quadrel_data}/quadrel.1 ${quadrel_generated}/quadrel.1.gz)
configure_file(${quadrel_data}/changelog.Debian.in ${quadrel_generated}/changelog.Debian @ONLY)
quadrel_gzip(${quadrel_generated}/changelog.Debian ${quadrel_generated}/changelog.Debian.gz)
quadrel_gzip(${PROJECT_SOURCE_DIR}/NEWS ${quadrel_generated}/changelog.gz)
set(quadrel_generated_files ${quadrel_generated}/quadrel.1.gz ${quadrel_generated}/changelog.Debian.gz
    ${quadrel_generated}/changelog.gz)

add_custom_target(quadrel_data ALL DEPENDS ${quadrel_generated_files})

# Every folder that a file below goes into, so that the install creates it
# 0755 whatever the umask and make uninstall can remove it once empty
# (cmake/install-folders.cmake).
set(quadrel_install_folders
    ${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    ${CMAKE_INSTALL_MANDIR}/man1)
foreach(size IN LISTS QUADREL_HICOLOR_ICON_SIZES)
  list(APPEND quadrel_install_folders ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# The same folders, for make install to check before it installs anything
# that the user may write there (scripts/check-install-rights).
list(JOIN quadrel_install_folders "\n" quadrel_destinations)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install_destinations.txt
     CONTENT "# The folders that make install puts files into, under the prefix\n${quadrel_destinations}\n")
set(quadrel_folder_record ${PROJECT_BINARY_DIR}/install_folders.txt)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-folders.cmake ALL_COMPONENTS)
install(CODE "quadrel_make_folders(\"${quadrel_folder_record}\" \"${quadrel_install_folders}\")")
install(CODE "quadrel_make_folders(\"${quadrel_folder_record}\" \"${CMAKE_INSTALL_DOCDIR};${CMAKE_INSTALL_DATADIR}/lintian/overrides\")"
        COMPONENT debian EXCLUDE_FROM_ALL)

# Every file of a whole install (not the package's own, below), one line
# each, "destination<TAB>source", in install_files.txt: make install checks
# that each source is built before it copies anything
# (scripts/check-install-rights), and after a copy that failed part way it
# lists the ones it put in place for make uninstall (scripts/install-tree).
set(quadrel_install_files "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quadrel>\t$<TARGET_FILE:quadrel>")
function(quadrel_install_file source folder name)
  install(FILES ${source} DESTINATION ${folder} RENAME ${name})
  set(quadrel_install_files ${quadrel_install_files} "${folder}/${name}\t${source}" PARENT_SCOPE)
endfunction()

install(TARGETS quadrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
quadrel_install_file(${quadrel_data}/quadrel.desktop ${CMAKE_INSTALL_DATADIR}/applications quadrel.desktop)
quadrel_install_file(${quadrel_data}/quadrel.svg ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps quadrel.svg)
foreach(size IN LISTS QUADREL_HICOLOR_ICON_SIZES)
  quadrel_install_file(${QUADREL_ICON_DIR}/${size}x${size}.png
                       ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps quadrel.png)
endforeach()
quadrel_install_file(${quadrel_generated}/quadrel.1.gz ${CMAKE_INSTALL_MANDIR}/man1 quadrel.1.gz)
list(JOIN quadrel_install_files "\n" quadrel_install_lines)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install_files.txt
     CONTENT "# make install's files under the prefix: destination<TAB>source\n${quadrel_install_lines}\n")
# Only the package carries the Debian changelog and, as Debian has it, the
# upstream one (NEWS).
install(FILES ${quadrel_generated}/changelog.Debian.gz ${quadrel_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${quadrel_data}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quadrel
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quadrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ormet")
set(CPACK_PACKAGE_CONTACT "${QUADREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pointer tracker on a fine grid")
set(CPACK_PACKAGE_DESCRIPTION [=[
Quadrel opens a white window with a fine black grid drawn with OpenGL
and follows the mouse with a small marker square, snapped to a grid
intersection whose two lines both pass within 7 pixels of the
pointer: blue while the left button goes down, red on motion and
release.

Each motion over the window (and outside it during a drag) and each
press and release of the left button also writes one line on standard
output, 'mouse moved', 'mouse clicked' or 'mouse released', flushed at
once, so that another program can follow the pointer through a pipe.]=])
# (Double quotes would not survive CPack's line-by-line formatting.)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package the same bytes whatever the builder's umask: its folders
# 0755, its ar members' modes 0644 (see the files).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-folder-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-package-modes.cmake)

# One package of everything: the default component and the changelog.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUADREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUADREL_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package's time stamps (see the file).
file(STRINGS ${quadrel_data}/changelog.Debian.in quadrel_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" QUADREL_CHANGELOG_DATE "${quadrel_trailer}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-project-config.cmake.in
               ${PROJECT_BINARY_DIR}/cpack-project-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project-config.cmake)

include(CPack)
