// Little-endian fields of the content files, read from bytes in memory: the one set of field
// readers every file reader uses. The plain readers read at a place the caller has checked; the
// cursor checks each field against the bytes it holds and fails from the first short read on.
#pragma once

#include <cstdint>

inline uint16_t le_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t le_i16(const uint8_t* p) { return static_cast<int16_t>(le_u16(p)); }
inline uint32_t le_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// A four-character code as le_u32 reads it from a file ("DDS " and the like).
inline uint32_t le_fourcc(const char* code) { return le_u32(reinterpret_cast<const uint8_t*>(code)); }

// Reads fields one after another from `size` bytes; `ok` turns false at the first field that does
// not fit, and every read from then on gives 0 (or null) and moves nothing.
struct le_cursor_t {
    const uint8_t* bytes;
    uint64_t size;
    uint64_t at;
    bool ok;
};

inline le_cursor_t le_cursor(const uint8_t* bytes, uint64_t size) { return {bytes, size, 0, bytes != nullptr}; }
inline uint64_t le_left(const le_cursor_t* c) { return c->ok ? c->size - c->at : 0; }
// The next `count` bytes in place, or null when fewer are left.
inline const uint8_t* le_take(le_cursor_t* c, uint64_t count) {
    if (!c->ok || count > c->size - c->at) {
        c->ok = false;
        return nullptr;
    }
    const uint8_t* p = c->bytes + c->at;
    c->at += count;
    return p;
}
inline uint32_t le_take_u32(le_cursor_t* c) {
    const uint8_t* p = le_take(c, 4);
    return p ? le_u32(p) : 0u;
}
