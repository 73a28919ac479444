# Installed bundles are complete and an LV2 host finds them.
#   -DMODE=install -DBUILD=dir -DWORK=dir   cmake --install BUILD --prefix WORK;
#                                           the bundles must be in WORK/.lv2, WORK/.vst3
#                                           and WORK/.clap
#   -DMODE=zip -DZIP=file -DWORK=dir        unpack the Windows zip into WORK; the bundles
#                                           must be in its LV2, VST3 and CLAP folders
# Every file of each built bundle (BUNDLES/brume-vexo.lv2, brume-vexo.vst3 and
# the CLAP folder brume-vexo) must be there with the
# same bytes, and lv2ls with LV2_PATH at the installed LV2 folder must list the
# plug-in. The VST3 factory presets the build wrote (PRESETS, by default the
# presets folder beside BUNDLES: <vendor>/<plug-in>/<name>.vstpreset) must be
# in WORK/.vst3/presets (install) or the zip's "VST3 Presets" folder, all of
# them with the same bytes and nothing else.
if(NOT DEFINED PRESETS)
  get_filename_component(PRESETS ${BUNDLES}/../presets ABSOLUTE)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(MODE STREQUAL "install")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK} RESULT_VARIABLE rc)
  set(lv2_dir ${WORK}/.lv2)
  set(vst3_dir ${WORK}/.vst3)
  set(clap_dir ${WORK}/.clap)
  set(preset_dir ${WORK}/.vst3/presets)
elseif(MODE STREQUAL "zip")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  get_filename_component(name ${ZIP} NAME_WLE)
  set(lv2_dir ${WORK}/${name}/LV2)
  set(vst3_dir ${WORK}/${name}/VST3)
  set(clap_dir ${WORK}/${name}/CLAP)
  set(preset_dir "${WORK}/${name}/VST3 Presets")
  if(NOT EXISTS ${WORK}/${name}/INSTALL.txt)
    message(FATAL_ERROR "the zip holds no ${name}/INSTALL.txt")
  endif()
else()
  message(FATAL_ERROR "MODE must be install or zip")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MODE} failed (${rc})")
endif()

foreach(pair IN ITEMS "brume-vexo.lv2|${lv2_dir}" "brume-vexo.vst3|${vst3_dir}" "brume-vexo|${clap_dir}")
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
# Hosts search the CLAP folder recursively: exactly one plug-in file there.
file(GLOB_RECURSE clap_files ${clap_dir}/*.clap)
list(LENGTH clap_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${clap_dir} holds ${count} .clap files (${clap_files}), not one")
endif()

file(GLOB_RECURSE built RELATIVE ${PRESETS} ${PRESETS}/*)
file(GLOB_RECURSE installed RELATIVE ${preset_dir} ${preset_dir}/*)
list(FILTER built INCLUDE REGEX "[.]vstpreset$")
list(LENGTH built count)
if(count EQUAL 0)
  message(FATAL_ERROR "the build wrote no .vstpreset files into ${PRESETS}")
endif()
list(SORT built)
list(SORT installed)
if(NOT built STREQUAL installed)
  message(FATAL_ERROR "${preset_dir} holds [${installed}], the build wrote [${built}]")
endif()
foreach(f IN LISTS built)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PRESETS}/${f} ${preset_dir}/${f} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${preset_dir}/${f} differs from the built preset")
  endif()
endforeach()
message("${preset_dir}: ${count} presets, as built: ${built}")

set(ENV{LV2_PATH} ${lv2_dir})
execute_process(COMMAND lv2ls OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc)
message("lv2ls with LV2_PATH=${lv2_dir}: ${listed}${errors}")
if(NOT rc EQUAL 0 OR NOT listed MATCHES "(^|\n)https://brume-audio.org/plugins/vexo\n" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "lv2ls did not list the plug-in cleanly")
endif()
