# The same source gives the same program and package wherever it is built:
# the compiler writes the source and build folders into debug information,
# assertion messages and so the build ID as fixed names (the last prefix map
# that matches wins, so the build folder, often inside the source one,
# comes second). The time stamps of the package are handled in
# cmake/cpack-project-config.cmake.in.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
