/*
 * Turns UTF-8 text into code points one call at a time, and passes player-supplied text through an
 * optional filter. The decoder keeps no state besides the caller's pointer; the installed filter
 * is a single file-wide pointer.
 */
#include "engine/text.h"

namespace {
text_filter_fn installed_filter = nullptr;
}

uint32_t text_utf8_next(const char** text) {
    const auto* p = reinterpret_cast<const uint8_t*>(*text);
    uint32_t lead = p[0];
    if (lead == 0) return 0;
    if (lead < 0x80) {
        *text += 1;
        return lead;
    }
    if (lead < 0xC0) {
        *text += 1;
        return TEXT_STRAY;
    }
    int extra;
    uint32_t code;
    if (lead < 0xE0) {
        extra = 1;
        code = lead & 0x1F;
    } else if (lead < 0xF0) {
        extra = 2;
        code = lead & 0x0F;
    } else if (lead < 0xF8) {
        extra = 3;
        code = lead & 0x07;
    } else {
        *text += 1;
        return TEXT_REPLACEMENT;
    }
    for (int i = 1; i <= extra; ++i) {
        uint32_t b = p[i];
        if ((b & 0xC0) != 0x80) {  // also the terminating zero: stop in front of it
            *text += i;
            return TEXT_REPLACEMENT;
        }
        // Each continuation byte adds six bits: for E2 82 AC the code starts as 0x02, becomes 0x82
        // and ends as 0x20AC.
        code = (code << 6) | (b & 0x3F);
    }
    *text += 1 + extra;
    return code ? code : TEXT_REPLACEMENT;  // an over-long zero must not read as the end
}

const char* text_filter(const char* text) { return installed_filter ? installed_filter(text) : text; }

void text_filter_install(text_filter_fn filter) { installed_filter = filter; }
