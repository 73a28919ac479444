# The editor host. The page protocol is plain code and builds everywhere; the
# editor itself is the Windows implementation, or one that reports "no
# editor" where there is none.
if(WIN32)
  add_library(vexo_ui STATIC ui/ui_protocol.cpp ui/ui_host_win32.cpp ui/webview2_glue.cpp)
  target_link_libraries(vexo_ui PUBLIC ole32 shell32 user32)
else()
  add_library(vexo_ui STATIC ui/ui_protocol.cpp ui/ui_host_none.cpp)
endif()
target_include_directories(vexo_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
