# The LV2 module and its bundle folder: build/<target>/bundles/brume-vexo.lv2/
# holds the module (brume-vexo.so or brume-vexo.dll) beside manifest.ttl and
# vexo.ttl, ready to copy into ~/.lv2 or %COMMONPROGRAMFILES%\LV2.

# The LV2 headers come from Debian's lv2-dev. The cross build must not see the
# rest of /usr/include, so it gets a folder holding only a link to them.
find_path(VEXO_LV2_HEADERS lv2/core/lv2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VEXO_LV2_INCLUDE ${CMAKE_BINARY_DIR}/lv2-include)
file(MAKE_DIRECTORY ${VEXO_LV2_INCLUDE})
file(CREATE_LINK ${VEXO_LV2_HEADERS}/lv2 ${VEXO_LV2_INCLUDE}/lv2 SYMBOLIC)

set(VEXO_BUNDLES_DIR ${CMAKE_BINARY_DIR}/bundles)
set(VEXO_LV2_BUNDLE ${VEXO_BUNDLES_DIR}/brume-vexo.lv2)

add_library(vexo_lv2 MODULE lv2/vexo_lv2.cpp lv2/lv2_state.cpp lv2/lv2_ui.cpp)
target_include_directories(vexo_lv2 PRIVATE ${VEXO_LV2_INCLUDE})
target_link_libraries(vexo_lv2 PRIVATE vexo_state vexo_state_heap vexo_engine vexo_platform vexo_ui)
set_target_properties(vexo_lv2 PROPERTIES
  OUTPUT_NAME brume-vexo
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${VEXO_LV2_BUNDLE}
  RUNTIME_OUTPUT_DIRECTORY ${VEXO_LV2_BUNDLE})
if(WIN32)
  set(VEXO_LV2_BINARY brume-vexo.dll)
  target_sources(vexo_lv2 PRIVATE lv2/exports.def)
else()
  set(VEXO_LV2_BINARY brume-vexo.so)
  target_link_options(vexo_lv2 PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/lv2/exports.map)
  set_target_properties(vexo_lv2 PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lv2/exports.map)
endif()

# The editor UI lives in the same module: a Windows UI (WebView2 on a thread
# of its own), or an X11 UI whose page runs in the bundle's helper program
# and which the host must drive through the idle interface. Both take the
# host's window (ui:parent), report gestures with ui:touch, read the filter
# state from the instance (instance-access), follow the host's resizes and
# take its display scale (the ui:scaleFactor option).
if(WIN32)
  set(VEXO_LV2_UI_CLASS ui:WindowsUI)
  set(VEXO_LV2_UI_IDLE "lv2:optionalFeature ui:idleInterface ;")
else()
  set(VEXO_LV2_UI_CLASS ui:X11UI)
  set(VEXO_LV2_UI_IDLE "lv2:requiredFeature ui:idleInterface ;")
endif()
set(VEXO_LV2_UI_MANIFEST "
<https://brume-audio.org/plugins/vexo>
    ui:ui <https://brume-audio.org/plugins/vexo#ui> .

<https://brume-audio.org/plugins/vexo#ui>
    a ${VEXO_LV2_UI_CLASS} ;
    ui:binary <${VEXO_LV2_BINARY}> ;
    ${VEXO_LV2_UI_IDLE}
    lv2:optionalFeature ui:parent , ui:touch , ui:resize , <http://lv2plug.in/ns/ext/instance-access> ,
        <http://lv2plug.in/ns/ext/options#options> , <http://lv2plug.in/ns/ext/urid#map> ;
    <http://lv2plug.in/ns/ext/options#supportedOption> ui:scaleFactor ;
    lv2:extensionData ui:idleInterface , ui:resize , <http://lv2plug.in/ns/ext/options#interface> .
")
# The configured manifest goes to an intermediate file: the bundle's
# manifest.ttl is this text followed by the factory presets' declarations,
# which the preset writer adds at build time (cmake/presets.cmake).
set(VEXO_LV2_MANIFEST_TEXT ${CMAKE_BINARY_DIR}/lv2-manifest/manifest.ttl)
configure_file(resources/brume-vexo.lv2/manifest.ttl.in ${VEXO_LV2_MANIFEST_TEXT} @ONLY)
# The LV2 minor and micro version come from the plug-in's version (1.2.5.1
# gives 2 and 5; LV2 hosts take an odd minor version for a development
# release).
configure_file(resources/brume-vexo.lv2/vexo.ttl ${VEXO_LV2_BUNDLE}/vexo.ttl @ONLY)
