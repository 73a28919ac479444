# Contents/Resources/moduleinfo.json in the VST3 bundle: hosts read it to list
# the module's classes without loading the module. A small program compiled
# from the factory's own constants (vst3/vst3_factory_table.h) writes it, so
# the file cannot say anything the factory does not.
#
# The program runs on the build machine (cmake/build_tool.cmake).
set(VEXO_MODULEINFO_JSON ${VEXO_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)
get_target_property(VEXO_VST3_MODULE_NAME vexo_vst3_module OUTPUT_NAME)
vexo_build_tool(VEXO_MODULEINFO_WRITER moduleinfo_writer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/buildtools/moduleinfo_writer.cpp
  HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_factory_table.h ${CMAKE_CURRENT_SOURCE_DIR}/buildtools/tool_text.h
          ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_abi.h
  NATIVE_LIBS vexo_version)

add_custom_command(
  OUTPUT ${VEXO_MODULEINFO_JSON}
  COMMAND ${VEXO_MODULEINFO_WRITER} ${VEXO_VST3_MODULE_NAME} ${VEXO_MODULEINFO_JSON}
  DEPENDS ${VEXO_MODULEINFO_WRITER_DEPENDS}
  COMMENT "Writing ${VEXO_MODULEINFO_JSON}"
  VERBATIM)
add_custom_target(vexo_vst3_moduleinfo ALL DEPENDS ${VEXO_MODULEINFO_JSON})
# Whatever builds the module (a test, a bundle) gets the whole bundle.
add_dependencies(vexo_vst3_module vexo_vst3_moduleinfo)
