# Hardening for every build, the flags of Debian's dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, written out here rather than read
# from dpkg-buildflags at configure time: its answer varies with the dpkg
# release and with the directory it runs in (it adds a prefix map of its
# working directory), and it is missing off Debian; a fixed list gives the
# same binary from the same source.
#
#   -fstack-protector-strong        canaries in functions with local arrays
#   -fstack-clash-protection        probes every page of a large stack frame
#   -fcf-protection                 marks indirect branch targets (x86 only)
#   -D_FORTIFY_SOURCE=2             checked libc calls; needs optimisation,
#                                   so not in Debug builds, and not under the
#                                   sanitizers, whose interceptors clash with it
#   -Wformat -Werror=format-security
#   -Wl,-z,relro -Wl,-z,now         read-only relocations, bound at start
#   PIE                             CMAKE_POSITION_INDEPENDENT_CODE, with
#                                   check_pie_supported() for the link

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "QUADREL_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(-Wformat -Werror=format-security)
if(NOT QUADREL_SANITIZE)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The program cannot be linked as a position-independent executable: ${pie_message}")
endif()
