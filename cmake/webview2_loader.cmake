# Our own WebView2Loader.dll (Windows only). It sits beside the module in every
# bundle, where the editor host loads it from:
#   build/windows/bundles/brume-vexo.vst3/Contents/x86_64-win/WebView2Loader.dll
#   build/windows/bundles/brume-vexo.lv2/WebView2Loader.dll
#   build/windows/bundles/brume-vexo/WebView2Loader.dll  (beside brume-vexo.clap)
# Built into the VST3 bundle and copied into the others after each link.
add_library(vexo_webview2_loader SHARED ui/webview2_loader/webview2_loader.cpp
                                        ui/webview2_loader/webview2_loader.def)
target_include_directories(vexo_webview2_loader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vexo_webview2_loader PRIVATE ole32)
set_target_properties(vexo_webview2_loader PROPERTIES
  OUTPUT_NAME WebView2Loader
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${VEXO_VST3_BUNDLE}/Contents/${VEXO_VST3_ARCH})
add_custom_command(TARGET vexo_webview2_loader POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXO_LV2_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vexo_webview2_loader> ${VEXO_LV2_BUNDLE}/
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXO_CLAP_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vexo_webview2_loader> ${VEXO_CLAP_BUNDLE}/
  VERBATIM)
set(VEXO_WEBVIEW2_LOADER_DIR ${VEXO_VST3_BUNDLE}/Contents/${VEXO_VST3_ARCH})
