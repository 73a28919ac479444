# Installing the bundles, and the Windows zip.
#
# Linux: "cmake --install build/linux" copies the three bundles whole into
# the user's folders, ~/.lv2/brume-vexo.lv2/, ~/.vst3/brume-vexo.vst3/ and
# ~/.clap/brume-vexo/, where LV2, VST3 and CLAP hosts look. --prefix DIR puts
# them into DIR/.lv2/, DIR/.vst3/ and DIR/.clap/; VEXO_LV2_INSTALL_DIR,
# VEXO_VST3_INSTALL_DIR and VEXO_CLAP_INSTALL_DIR (relative to the prefix, or
# absolute) choose other folders, e.g. lib/lv2, lib/vst3 and lib/clap under
# /usr/local for all users.
#
# The VST3 factory presets (cmake/presets.cmake) go where hosts look for a
# plug-in's presets, as <vendor>/<plug-in>/<name>.vstpreset: on Linux into
# presets/ under the VST3 folder (~/.vst3/presets/Brumeworks/Vexo/);
# VEXO_VST3_PRESET_INSTALL_DIR chooses another folder, e.g. share/vst3/presets
# under /usr/local for all users.
#
# Windows: the same rules lay the bundles out as LV2/, VST3/ and CLAP/ under
# the prefix, the layout of %COMMONPROGRAMFILES%, and the presets as
# "VST3 Presets/", the folder in the user's Documents. The build installs them
# into a staging folder beside an install note and packs it as
# build/windows/brume-vexo-<version>-windows-x64.zip.
if(WIN32)
  set(vexo_lv2_dir LV2)
  set(vexo_vst3_dir VST3)
  set(vexo_clap_dir CLAP)
else()
  set(vexo_lv2_dir .lv2)
  set(vexo_vst3_dir .vst3)
  set(vexo_clap_dir .clap)
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix: the bundles go to .lv2/, .vst3/ and .clap/ under it" FORCE)
  endif()
endif()
set(VEXO_LV2_INSTALL_DIR ${vexo_lv2_dir} CACHE STRING "Folder for the LV2 bundle, relative to the install prefix")
set(VEXO_VST3_INSTALL_DIR ${vexo_vst3_dir} CACHE STRING "Folder for the VST3 bundle, relative to the install prefix")
set(VEXO_CLAP_INSTALL_DIR ${vexo_clap_dir} CACHE STRING "Folder for the CLAP plug-in's folder, relative to the install prefix")
set(VEXO_VST3_PRESET_INSTALL_DIR "" CACHE STRING
    "Folder for the VST3 presets' <vendor>/<plug-in> folders, relative to the install prefix; empty: presets/ in the VST3 folder (Linux), \"VST3 Presets\" (Windows)")
if(VEXO_VST3_PRESET_INSTALL_DIR)
  set(vexo_vst3_preset_dir ${VEXO_VST3_PRESET_INSTALL_DIR})
elseif(WIN32)
  set(vexo_vst3_preset_dir "VST3 Presets")
else()
  set(vexo_vst3_preset_dir ${VEXO_VST3_INSTALL_DIR}/presets)
endif()

install(DIRECTORY ${VEXO_LV2_BUNDLE} DESTINATION ${VEXO_LV2_INSTALL_DIR} USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${VEXO_VST3_BUNDLE} DESTINATION ${VEXO_VST3_INSTALL_DIR} USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${VEXO_CLAP_BUNDLE} DESTINATION ${VEXO_CLAP_INSTALL_DIR} USE_SOURCE_PERMISSIONS)
# The contents of the presets folder: its <vendor>/<plug-in> folders.
install(DIRECTORY ${VEXO_VST3_PRESETS_DIR}/ DESTINATION ${vexo_vst3_preset_dir})

if(WIN32)
  set(VEXO_ZIP_NAME brume-vexo-${PROJECT_VERSION}-windows-x64)
  set(VEXO_ZIP ${CMAKE_BINARY_DIR}/${VEXO_ZIP_NAME}.zip)
  set(stage ${CMAKE_BINARY_DIR}/package/${VEXO_ZIP_NAME})
  configure_file(cmake/windows-install.txt.in ${CMAKE_BINARY_DIR}/package/INSTALL.txt @ONLY)
  file(GLOB_RECURSE vexo_bundle_files CONFIGURE_DEPENDS ${VEXO_LV2_BUNDLE}/*.ttl ${VEXO_LV2_BUNDLE}/*.html
       ${VEXO_LV2_BUNDLE}/*.js ${VEXO_LV2_BUNDLE}/*.css)
  add_custom_command(OUTPUT ${VEXO_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${VEXO_ZIP}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/package/INSTALL.txt ${stage}/INSTALL.txt
    COMMAND ${CMAKE_COMMAND} -E tar cf ${VEXO_ZIP} --format=zip ${VEXO_ZIP_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
    DEPENDS vexo_lv2 vexo_vst3_module vexo_clap vexo_webview2_loader ${CMAKE_BINARY_DIR}/package/INSTALL.txt
            ${vexo_bundle_files} ${VEXO_LV2_PRESET_FILES} ${VEXO_VST3_PRESETS_STAMP}
    COMMENT "Packing ${VEXO_ZIP_NAME}.zip"
    VERBATIM)
  add_custom_target(vexo_windows_zip ALL DEPENDS ${VEXO_ZIP})
endif()
