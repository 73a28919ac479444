# Contents/Resources/moduleinfo.json in the VST3 bundle: hosts read it to list
# the module's classes without loading the module. A small program compiled
# from the factory's own constants (vst3/vst3_factory_table.h) writes it, so
# the file cannot say anything the factory does not.
#
# The program runs on the build machine. The native build makes it as an
# ordinary target; the Windows build compiles the same source with the build
# machine's own C++ compiler, since a MinGW program would need Wine.
set(VEXO_MODULEINFO_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/vst3/moduleinfo_writer.cpp)
set(VEXO_MODULEINFO_JSON ${VEXO_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)
get_target_property(VEXO_VST3_MODULE_NAME vexo_vst3_module OUTPUT_NAME)

if(CMAKE_CROSSCOMPILING)
  find_program(VEXO_BUILD_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(VEXO_MODULEINFO_WRITER ${CMAKE_BINARY_DIR}/build-machine/moduleinfo_writer)
  add_custom_command(
    OUTPUT ${VEXO_MODULEINFO_WRITER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/build-machine
    COMMAND ${VEXO_BUILD_CXX} -std=c++20 -O1 -Wall -Wextra -Werror=missing-field-initializers
            -I${CMAKE_CURRENT_SOURCE_DIR}/vst3 -I${VEXO_GENERATED_INCLUDE} ${VEXO_MODULEINFO_SOURCE}
            -o ${VEXO_MODULEINFO_WRITER}
    DEPENDS ${VEXO_MODULEINFO_SOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_factory_table.h
            ${CMAKE_CURRENT_SOURCE_DIR}/vst3/quoted_string.h
            ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_abi.h ${VEXO_GENERATED_INCLUDE}/vexo_version.h
    COMMENT "Building moduleinfo_writer for the build machine"
    VERBATIM)
  set(VEXO_MODULEINFO_WRITER_DEPENDS ${VEXO_MODULEINFO_WRITER})
else()
  add_executable(vexo_moduleinfo_writer ${VEXO_MODULEINFO_SOURCE})
  set_target_properties(vexo_moduleinfo_writer PROPERTIES OUTPUT_NAME moduleinfo_writer)
  target_link_libraries(vexo_moduleinfo_writer PRIVATE vexo_version)
  set(VEXO_MODULEINFO_WRITER $<TARGET_FILE:vexo_moduleinfo_writer>)
  set(VEXO_MODULEINFO_WRITER_DEPENDS vexo_moduleinfo_writer)
endif()

add_custom_command(
  OUTPUT ${VEXO_MODULEINFO_JSON}
  COMMAND ${VEXO_MODULEINFO_WRITER} ${VEXO_VST3_MODULE_NAME} ${VEXO_MODULEINFO_JSON}
  DEPENDS ${VEXO_MODULEINFO_WRITER_DEPENDS}
  COMMENT "Writing ${VEXO_MODULEINFO_JSON}"
  VERBATIM)
add_custom_target(vexo_vst3_moduleinfo ALL DEPENDS ${VEXO_MODULEINFO_JSON})
# Whatever builds the module (a test, a bundle) gets the whole bundle.
add_dependencies(vexo_vst3_module vexo_vst3_moduleinfo)
