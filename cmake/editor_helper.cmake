# The Linux editor helper: brume-vexo-editor, a program of its own (GTK 3,
# WebKitGTK 4.1, Xlib) that the plug-in starts to show the editor page inside
# the host's X11 window. It sits beside the module in every Linux bundle:
#   bundles/brume-vexo.lv2/brume-vexo-editor
#   bundles/brume-vexo.vst3/Contents/x86_64-linux/brume-vexo-editor
#   bundles/brume-vexo/brume-vexo-editor  (beside brume-vexo.clap)
# It is never linked into a plug-in module: a GTK2 host dies of GTK3 in its
# process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VEXO_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)

add_executable(vexo_editor_helper
  ui/linux_helper/editor_helper.cpp
  ui/linux_helper/helper_args.cpp
  ui/linux_helper/js_literal.cpp
  ui/helper_link.cpp)
target_include_directories(vexo_editor_helper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vexo_editor_helper PRIVATE PkgConfig::VEXO_WEBKIT)
set_target_properties(vexo_editor_helper PROPERTIES
  OUTPUT_NAME brume-vexo-editor
  RUNTIME_OUTPUT_DIRECTORY ${VEXO_LV2_BUNDLE})

# No sanitizers in the helper, even in sanitizer builds: GTK and WebKit are
# not built with them, LeakSanitizer reports their allocations at exit and
# turns the helper's status non-zero. The helper's own plain code (the
# protocol, the literal encoder, the command line) is tested in sanitized
# test programs instead.
if(VEXO_SANITIZE)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options vexo_editor_helper ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
      set_target_properties(vexo_editor_helper PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endif()

# The VST3 bundle and the CLAP folder get a copy of the same program.
add_custom_command(TARGET vexo_editor_helper POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXO_VST3_BUNDLE}/Contents/${VEXO_VST3_ARCH}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vexo_editor_helper>
          ${VEXO_VST3_BUNDLE}/Contents/${VEXO_VST3_ARCH}/$<TARGET_FILE_NAME:vexo_editor_helper>
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vexo_editor_helper>
          ${VEXO_CLAP_BUNDLE}/$<TARGET_FILE_NAME:vexo_editor_helper>
  VERBATIM)

# Building any bundle builds the helper.
add_dependencies(vexo_lv2 vexo_editor_helper)
add_dependencies(vexo_vst3_module vexo_editor_helper)
add_dependencies(vexo_clap vexo_editor_helper)
