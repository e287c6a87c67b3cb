// Fills the "%s" places of a text from the text file with names (a control's name, a count). The
// text is content, so it is never used as a printf format: only "%s" is a place, the places are
// filled in order and at most as many as there are fills, and every other byte (a "%d", a "%n",
// a "%%", a "%s" beyond the fills) is copied as it stands.
#pragma once

#include <cstddef>

enum { TEXT_FILL_MAX = 256 };  // the filled texts' buffers, terminating zero included

// Writes the filled text into out (out_size bytes, zero-terminated whenever out_size > 0). A
// result that does not fit is cut at the last whole UTF-8 character that does. A null fill is
// empty. Returns the length written.
size_t text_fill(char* out, size_t out_size, const char* format, const char* const* fills, size_t fill_count);
