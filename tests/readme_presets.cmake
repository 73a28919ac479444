# The README's table of the factory presets must be what the preset writer
# prints from engine/presets.h ("preset_writer table"), markers included, so
# that the README never names a preset, value or idea the build does not ship.
#   -DWRITER=preset_writer -DREADME=README.md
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
