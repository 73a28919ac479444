# The README's table of the factory presets must be what the preset writer
# prints from engine/presets.h ("preset_writer table"), markers included, so
# that the README never names a preset, value or idea the build does not ship.
#   -DWRITER=preset_writer -DREADME=README.md [-DVERSION=1.2.5.1]
execute_process(COMMAND ${WRITER} table OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR table STREQUAL "")
  message(FATAL_ERROR "${WRITER} table failed (${rc})")
endif()
file(READ ${README} text)
string(REGEX MATCH "^[^\n]*\n" begin "${table}")
string(FIND "${text}" "${begin}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no presets table (no line ${begin})")
endif()
string(LENGTH "${table}" length)
string(SUBSTRING "${text}" ${at} ${length} section)
if(NOT section STREQUAL table)
  message(FATAL_ERROR "the presets table in ${README} is stale; it must read:\n${table}")
endif()
message("${README}: the presets table is as the preset writer prints it")

# With -DVERSION=<project(VERSION)>, every version the README and the pages in
# docs/ name for a release file or for the project (Vexo-1.2.5.1-windows-x64-setup.exe,
# brume-vexo_1.2.5.1_amd64.deb, "Version: 1.2.5.1", ...) must be that one, so
# that names users copy from the README never go stale; the README must name
# at least one.
if(DEFINED VERSION)
  get_filename_component(root ${README} DIRECTORY)
  file(GLOB pages ${root}/docs/*.md)
  set(stale "")
  foreach(page ${README} ${pages})
    file(READ ${page} body)
    string(REGEX MATCHALL "(Vexo-|brume-vexo[-_]|[Vv]ersion\\**:? )[0-9]+(\\.[0-9]+)+" names "${body}")
    if(page STREQUAL "${README}")
      list(LENGTH names readme_count)
    endif()
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^(Vexo-|brume-vexo[-_]|[Vv]ersion\\**:? )" "" named "${name}")
      if(NOT named STREQUAL VERSION)
        string(APPEND stale "\n  ${page}: ${name}")
      endif()
    endforeach()
  endforeach()
  if(readme_count EQUAL 0)
    message(FATAL_ERROR "${README} names no release file with its version (${VERSION})")
  endif()
  if(NOT stale STREQUAL "")
    message(FATAL_ERROR "these name another version than ${VERSION}:${stale}")
  endif()
  message("${README} and docs/: ${readme_count} release names in the README, all versions ${VERSION}")
endif()
