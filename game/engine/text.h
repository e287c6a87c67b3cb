// Text helpers shared by the font layouts: the UTF-8 decoder and the filter for player-supplied
// strings (online names).
#pragma once

#include <cstdint>

enum : uint32_t {
    TEXT_REPLACEMENT = 0xFFFD,     // what a broken sequence decodes to
    TEXT_STRAY = 0xFFFFFFFFu,      // a continuation byte where a character should start
};

// Decodes the character at *text (1 to 4 bytes) and moves *text past it.
// Returns 0 at the terminating zero without moving. A sequence cut short by the zero or by a byte
// that is not a continuation gives one TEXT_REPLACEMENT and stops before that byte, so the zero
// is never passed. A continuation byte where a character starts gives TEXT_STRAY and moves one byte.
uint32_t text_utf8_next(const char** text);

// Player-supplied text as it is shown: the installed filter's result, or the text itself.
using text_filter_fn = const char* (*)(const char* text);
const char* text_filter(const char* text);
void text_filter_install(text_filter_fn filter);  // null removes it; nothing installs one
