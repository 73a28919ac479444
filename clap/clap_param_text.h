// Parameter values as text, in the words of the editor page: the step with
// what it means in real units, and back. Plain code with no CLAP in it, so
// that the tests can check every step directly.
//
//   Cutoff            "8 · 675 Hz"    the step and its cutoff frequency
//   LFO Amount        "±102"          the swing of the 8-bit cutoff ("off" at 0)
//   LFO Speed         "3.12 Hz"       the LFO rate
//   Modulated Cutoff  "136 · 675 Hz"  the 8-bit cutoff and its frequency
#pragma once

#include <cstdint>

namespace vexo {

// Writes the text of `value` (snapped and limited to row `row`'s steps, as
// every value from a host is) into `out`, terminated within `capacity`.
// False for an unknown row, a null buffer or a text that does not fit.
bool param_value_text(uint32_t row, double value, char* out, uint32_t capacity);

// Reads one of the texts param_value_text writes for row `row` (spaces
// around it allowed), or a plain decimal number ("7", "-2", "7.4"), into a
// snapped and limited value. False for anything else, leaving `out` alone.
bool param_text_value(uint32_t row, const char* text, double* out);

}  // namespace vexo
