# Installed bundles are complete and an LV2 host finds them.
#   -DMODE=install -DBUILD=dir -DWORK=dir   cmake --install BUILD --prefix WORK;
#                                           the bundles must be in WORK/.lv2 and WORK/.vst3
#   -DMODE=zip -DZIP=file -DWORK=dir        unpack the Windows zip into WORK; the bundles
#                                           must be in its LV2 and VST3 folders
# Every file of each built bundle (BUNDLES/brume-vexo.*) must be there with the
# same bytes, and lv2ls with LV2_PATH at the installed LV2 folder must list the
# plug-in.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(MODE STREQUAL "install")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK} RESULT_VARIABLE rc)
  set(lv2_dir ${WORK}/.lv2)
  set(vst3_dir ${WORK}/.vst3)
elseif(MODE STREQUAL "zip")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  get_filename_component(name ${ZIP} NAME_WLE)
  set(lv2_dir ${WORK}/${name}/LV2)
  set(vst3_dir ${WORK}/${name}/VST3)
  if(NOT EXISTS ${WORK}/${name}/INSTALL.txt)
    message(FATAL_ERROR "the zip holds no ${name}/INSTALL.txt")
  endif()
else()
  message(FATAL_ERROR "MODE must be install or zip")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MODE} failed (${rc})")
endif()

foreach(pair IN ITEMS "brume-vexo.lv2|${lv2_dir}" "brume-vexo.vst3|${vst3_dir}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 bundle)
  list(GET pair 1 dest)
  file(GLOB_RECURSE files RELATIVE ${BUNDLES}/${bundle} ${BUNDLES}/${bundle}/*)
  list(LENGTH files count)
  if(count LESS 3)
    message(FATAL_ERROR "the built bundle ${BUNDLES}/${bundle} holds only ${count} files")
  endif()
  foreach(f IN LISTS files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUNDLES}/${bundle}/${f} ${dest}/${bundle}/${f}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${dest}/${bundle}/${f} is missing or differs from the built bundle")
    endif()
  endforeach()
  message("${dest}/${bundle}: ${count} files, as built")
endforeach()

set(ENV{LV2_PATH} ${lv2_dir})
execute_process(COMMAND lv2ls OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc)
message("lv2ls with LV2_PATH=${lv2_dir}: ${listed}${errors}")
if(NOT rc EQUAL 0 OR NOT listed MATCHES "(^|\n)https://brume-audio.org/plugins/vexo\n" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "lv2ls did not list the plug-in cleanly")
endif()
