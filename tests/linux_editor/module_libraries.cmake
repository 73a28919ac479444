cmake_minimum_required(VERSION 3.22)
# The plug-in modules must load into any host, GTK2 ones such as Ardour
# included: their DT_NEEDED lists may name no GTK, GDK, GLib, WebKit or
# other toolkit library (the editor's helper program links those), only the
# C and C++ runtimes and libX11.
#   cmake -DMODULES="a.so;b.so" -P module_libraries.cmake
set(allowed "^(libX11\\.so\\.6|libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1|ld-linux-x86-64\\.so\\.2)$")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND readelf -d ${module} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf could not read ${module}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]*)\\]" entries "${dynamic}")
  set(needed "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" library "${entry}")
    list(APPEND needed ${library})
    if(NOT library MATCHES "${allowed}")
      message(SEND_ERROR "${module} needs ${library}, which a plug-in module must not link")
    endif()
  endforeach()
  if(NOT "libX11.so.6" IN_LIST needed)
    message(SEND_ERROR "${module} does not name libX11.so.6: is this the module with the editor?")
  endif()
  message(STATUS "${module}: ${needed}")
endforeach()
