# The CLAP module and the folder it ships in:
#   build/<target>/bundles/brume-vexo/brume-vexo.clap
#   build/<target>/bundles/brume-vexo/brume-vexo-editor     (Linux: the editor's helper)
#   build/<target>/bundles/brume-vexo/WebView2Loader.dll    (Windows)
#   build/<target>/bundles/brume-vexo/Resources/            the editor page and LICENSE
# A CLAP plug-in is one file, but the editor needs its page and helper; the
# module finds them beside its own path. The folder is copied whole into a
# CLAP folder (~/.clap, /usr/lib/clap, %COMMONPROGRAMFILES%\CLAP), where
# hosts, searching it recursively, find the one .clap file.
set(VEXO_CLAP_BUNDLE ${VEXO_BUNDLES_DIR}/brume-vexo)

# Everything but the entry, so that tests can link the same code.
add_library(vexo_clap_code STATIC clap/clap_plugin.cpp clap/clap_gui.cpp clap/clap_param_text.cpp)
target_include_directories(vexo_clap_code PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vexo_clap_code PUBLIC vexo_state vexo_state_heap vexo_engine vexo_platform vexo_ui)

add_library(vexo_clap MODULE clap/clap_entry.cpp)
target_link_libraries(vexo_clap PRIVATE vexo_clap_code vexo_version)
set_target_properties(vexo_clap PROPERTIES
  OUTPUT_NAME brume-vexo
  PREFIX ""
  SUFFIX .clap
  LIBRARY_OUTPUT_DIRECTORY ${VEXO_CLAP_BUNDLE}
  RUNTIME_OUTPUT_DIRECTORY ${VEXO_CLAP_BUNDLE})
if(WIN32)
  target_sources(vexo_clap PRIVATE clap/exports.def)
else()
  target_link_options(vexo_clap PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/clap/exports.map)
  set_target_properties(vexo_clap PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/clap/exports.map)
endif()
file(MAKE_DIRECTORY ${VEXO_CLAP_BUNDLE}/Resources)
