# The factory presets (engine/presets.h) as hosts list them, written at build
# time by buildtools/preset_writer.cpp from that table and the plug-in's own state
# writer:
#   LV2:  the bundle's manifest.ttl (the text cmake/lv2.cmake configured,
#         followed by a pset:Preset declaration per preset) and presets.ttl
#   VST3: build/<target>/presets/<vendor>/<plug-in>/<name>.vstpreset, the
#         state this platform's component saves (installed by
#         cmake/install.cmake: ~/.vst3/presets/ on Linux, "VST3 Presets" in
#         the Windows zip)
#
# The program runs on the build machine (cmake/build_tool.cmake). The
# Windows build's copy compiles the state writer's sources itself, with the
# build machine's platform layer (Linux), which satisfies the state writer's
# link: the preset writer names its platform explicitly. It never writes
# anything but these files.
set(VEXO_VST3_PRESETS_DIR ${CMAKE_BINARY_DIR}/presets)
set(VEXO_VST3_PRESETS_STAMP ${CMAKE_BINARY_DIR}/presets.stamp)
set(VEXO_LV2_PRESET_FILES ${VEXO_LV2_BUNDLE}/manifest.ttl ${VEXO_LV2_BUNDLE}/presets.ttl)
if(WIN32)
  set(vexo_preset_platform windows)
else()
  set(vexo_preset_platform linux)
endif()
vexo_build_tool(VEXO_PRESET_WRITER preset_writer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/buildtools/preset_writer.cpp
  CROSS_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/state/state_archive.cpp ${CMAKE_CURRENT_SOURCE_DIR}/state/state_map.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/state/tar.cpp ${CMAKE_CURRENT_SOURCE_DIR}/state/state_alloc.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/engine/params.cpp ${CMAKE_CURRENT_SOURCE_DIR}/platform/platform_posix.cpp
  CROSS_LINK -ldl
  HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/engine/presets.h ${CMAKE_CURRENT_SOURCE_DIR}/engine/params.h
          ${CMAKE_CURRENT_SOURCE_DIR}/state/state_archive.h ${CMAKE_CURRENT_SOURCE_DIR}/state/state_map.h
          ${CMAKE_CURRENT_SOURCE_DIR}/state/tar.h ${CMAKE_CURRENT_SOURCE_DIR}/state/state_alloc.h
          ${CMAKE_CURRENT_SOURCE_DIR}/platform/platform.h ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_factory_table.h
          ${CMAKE_CURRENT_SOURCE_DIR}/vst3/vst3_abi.h ${CMAKE_CURRENT_SOURCE_DIR}/buildtools/tool_text.h
  NATIVE_LIBS vexo_state vexo_state_heap vexo_engine vexo_version)

add_custom_command(
  OUTPUT ${VEXO_LV2_PRESET_FILES}
  COMMAND ${VEXO_PRESET_WRITER} lv2 ${VEXO_LV2_MANIFEST_TEXT} ${VEXO_LV2_BUNDLE}
  DEPENDS ${VEXO_PRESET_WRITER_DEPENDS} ${VEXO_LV2_MANIFEST_TEXT}
  COMMENT "Writing the LV2 bundle's manifest.ttl and presets.ttl"
  VERBATIM)
# The folder is written anew, so that a preset left out of the table leaves
# no file behind.
add_custom_command(
  OUTPUT ${VEXO_VST3_PRESETS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VEXO_VST3_PRESETS_DIR}
  COMMAND ${VEXO_PRESET_WRITER} vst3 ${vexo_preset_platform} ${VEXO_VST3_PRESETS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VEXO_VST3_PRESETS_STAMP}
  DEPENDS ${VEXO_PRESET_WRITER_DEPENDS}
  COMMENT "Writing the VST3 factory presets into ${VEXO_VST3_PRESETS_DIR}"
  VERBATIM)
add_custom_target(vexo_lv2_presets ALL DEPENDS ${VEXO_LV2_PRESET_FILES})
add_custom_target(vexo_vst3_presets ALL DEPENDS ${VEXO_VST3_PRESETS_STAMP})
# Whatever builds a module (a test, a bundle, scripts/install.sh) gets its
# presets too.
add_dependencies(vexo_lv2 vexo_lv2_presets)
add_dependencies(vexo_vst3_module vexo_vst3_presets)
