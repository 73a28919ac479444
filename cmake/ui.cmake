# The editor host. The page protocol is plain code and builds everywhere; the
# editor itself is WebView2 on its own thread on Windows, and on Linux a
# helper process (cmake/editor_helper.cmake) that the host starts and joins
# with a socket. The plug-in modules link no GTK or WebKit: on Linux only
# libX11.
if(WIN32)
  add_library(vexo_ui STATIC ui/ui_protocol.cpp ui/ui_host_win32.cpp ui/webview2_glue.cpp)
  target_link_libraries(vexo_ui PUBLIC ole32 shell32 user32)
else()
  find_package(X11 REQUIRED)
  add_library(vexo_ui STATIC ui/ui_protocol.cpp ui/helper_link.cpp ui/ui_host_x11.cpp)
  target_link_libraries(vexo_ui PUBLIC X11::X11)
endif()
target_include_directories(vexo_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
