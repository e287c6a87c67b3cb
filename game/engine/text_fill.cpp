#include "engine/text_fill.h"

namespace {

struct out_t {
    char* text;
    size_t size;     // capacity, the zero included
    size_t length;
    bool full;
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Appends a run of bytes; once one does not fit, the text ends at the last whole character.
void append(out_t& o, const char* s, size_t n) {
    if (o.full) return;
    if (o.length + n < o.size) {
        for (size_t i = 0; i < n; ++i) o.text[o.length++] = s[i];
        return;
    }
    for (size_t i = 0; o.length + 1 < o.size; ++i) o.text[o.length++] = s[i];
    // Back off a character cut short: drop trailing continuation bytes and the lead byte before
    // them when the sequence it starts is longer than what is left.
    size_t end = o.length;
    while (end > 0 && is_continuation(static_cast<unsigned char>(o.text[end - 1]))) --end;
    if (end > 0) {
        const unsigned char lead = static_cast<unsigned char>(o.text[end - 1]);
        const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (want > o.length - (end - 1)) o.length = end - 1;
    }
    o.full = true;
}

size_t length_of(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

size_t text_fill(char* out, size_t out_size, const char* format, const char* const* fills, size_t fill_count) {
    if (!out || out_size == 0) return 0;
    out_t o{out, out_size, 0, false};
    size_t used = 0;
    const char* run = format ? format : "";
    const char* p = run;
    while (*p && !o.full) {
        if (p[0] == '%' && p[1] == 's' && used < fill_count) {
            append(o, run, static_cast<size_t>(p - run));
            const char* fill = fills[used++];
            if (fill) append(o, fill, length_of(fill));
            p += 2;
            run = p;
            continue;
        }
        ++p;
    }
    append(o, run, static_cast<size_t>(p - run));
    out[o.length] = '\0';
    return o.length;
}
