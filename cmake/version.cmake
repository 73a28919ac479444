# The plug-in's version is defined once, by project(VERSION) in
# CMakeLists.txt. The code reads it from the generated header vexo_version.h
# (target vexo_version); the LV2 description gets its minor and micro
# version from it when the bundle is configured (cmake/lv2.cmake).
set(VEXO_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
configure_file(cmake/version.h.in ${VEXO_GENERATED_INCLUDE}/vexo_version.h @ONLY)
add_library(vexo_version INTERFACE)
target_include_directories(vexo_version INTERFACE ${VEXO_GENERATED_INCLUDE})
# The factory's table, which tests and tools read too, names the version.
include_directories(${VEXO_GENERATED_INCLUDE})
