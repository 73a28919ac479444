// Turns a text from the plug-in into a JavaScript string literal that the
// helper can put into a script for the page. The literal is plain ASCII in
// double quotes: quotes and backslashes escaped, every other character
// outside printable ASCII (control characters, U+2028, U+2029, anything
// non-ASCII) written as \uXXXX, characters above U+FFFF as a surrogate
// pair. Bytes that are not valid UTF-8 become U+FFFD, one for each maximal
// ill-formed sequence, as the browsers' own UTF-8 decoder does.
//   bytes  a"\<LF>é   ->   "a\"\\\u000a\u00e9"
//
// Whatever the bytes, the result is exactly one string literal: the page
// can never receive code from this path. No GTK, no system calls.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

// Appends the literal for `bytes` (`len` bytes, NULs included) to `out`.
void append_js_string_literal(std::string* out, const char* bytes, size_t len);

}  // namespace vexo
