# vexo_build_tool(<var> <name> SOURCES ... [CROSS_SOURCES ...] [CROSS_LINK ...]
#                 [HEADERS ...] [NATIVE_LIBS ...])
#
# A program that the build runs on the build machine to write files into the
# bundles (moduleinfo.json, the presets). The native build makes it as an
# ordinary target, vexo_<name>, linking NATIVE_LIBS; the Windows build
# compiles SOURCES and CROSS_SOURCES (what the libraries would give) with the
# build machine's own C++ compiler into build-machine/<name>, since a MinGW
# program would need Wine; HEADERS are what that command depends on besides.
# Sets <var> to the program to run and <var>_DEPENDS to what a command that
# runs it must depend on.
function(vexo_build_tool var name)
  cmake_parse_arguments(TOOL "" "" "SOURCES;CROSS_SOURCES;CROSS_LINK;HEADERS;NATIVE_LIBS" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    find_program(VEXO_BUILD_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(program ${CMAKE_BINARY_DIR}/build-machine/${name})
    add_custom_command(
      OUTPUT ${program}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/build-machine
      COMMAND ${VEXO_BUILD_CXX} -std=c++20 -O1 -ffp-contract=off -fno-fast-math -Wall -Wextra
              -Werror=missing-field-initializers -I${CMAKE_CURRENT_SOURCE_DIR} -I${VEXO_GENERATED_INCLUDE}
              ${TOOL_SOURCES} ${TOOL_CROSS_SOURCES} -o ${program} ${TOOL_CROSS_LINK}
      DEPENDS ${TOOL_SOURCES} ${TOOL_CROSS_SOURCES} ${TOOL_HEADERS} ${VEXO_GENERATED_INCLUDE}/vexo_version.h
      COMMENT "Building ${name} for the build machine"
      VERBATIM)
    set(${var} ${program} PARENT_SCOPE)
    set(${var}_DEPENDS ${program} PARENT_SCOPE)
  else()
    add_executable(vexo_${name} ${TOOL_SOURCES})
    set_target_properties(vexo_${name} PROPERTIES OUTPUT_NAME ${name})
    target_include_directories(vexo_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(vexo_${name} PRIVATE ${TOOL_NATIVE_LIBS})
    set(${var} $<TARGET_FILE:vexo_${name}> PARENT_SCOPE)
    set(${var}_DEPENDS vexo_${name} PARENT_SCOPE)
  endif()
endfunction()
