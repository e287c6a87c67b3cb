/*
 * Provides raw memory handling, plus a random step and an integer arctangent that stand apart from
 * it. Arenas hand out aligned pieces of a block the caller supplies and take them back only all at
 * once. A stream is one buffer with two positions: writes append at size and reads consume from
 * read. Growth goes through one helper that may move the buffer, which ends the life of pointers
 * into it. Typed reads and writes wrap the raw ones and swap bytes when the stream is not native.
 */
#include "engine/mem.h"

#include <cstdlib>
#include <cstring>

void* mem_alloc(uint64_t size) { return std::malloc(size); }
void* mem_realloc(void* block, uint64_t size) { return std::realloc(block, size); }
void mem_free(void* block) { std::free(block); }
void mem_zero(void* block, uint64_t length) {
    if (block && length) std::memset(block, 0, length);
}

char* mem_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

namespace {
// Aligns the absolute address, not the offset, so the base itself may be unaligned. With the base
// at 0x1008, used 4 and alignment 16, address 0x100C leaves remainder 12 and gives pad 4.
// Alignment 0 means no padding.
uint64_t arena_pad(const mem_arena_t* arena, uint64_t alignment) {
    uint64_t at = reinterpret_cast<uintptr_t>(arena->base) + arena->used;
    uint64_t rem = alignment ? at % alignment : 0;
    return rem ? alignment - rem : 0;
}
}  // namespace

void mem_arena_init(mem_arena_t* arena, void* base, uint64_t size) {
    arena->base = static_cast<uint8_t*>(base);
    arena->size = size;
    arena->used = 0;
}

void* mem_arena_alloc(mem_arena_t* arena, uint64_t size, uint64_t alignment) {
    uint64_t pad = arena_pad(arena, alignment);
    // Compares by subtraction, since adding used, pad and a huge size could wrap. The pad test
    // must come first, or the second subtraction would underflow.
    if (pad > arena->size - arena->used || size > arena->size - arena->used - pad) return nullptr;
    uint8_t* p = arena->base + arena->used + pad;
    arena->used += pad + size;
    return p;
}

uint64_t mem_arena_remaining(const mem_arena_t* arena, uint64_t alignment) {
    uint64_t pad = arena_pad(arena, alignment);
    uint64_t free_bytes = arena->size - arena->used;
    return pad > free_bytes ? 0 : free_bytes - pad;
}

void mem_arena_reset(mem_arena_t* arena) { arena->used = 0; }

// The bit shifted out decides whether the taps are mixed in: state 1 gives 0xB400, which is even
// and so gives 0x5A00 next.
uint16_t rnd_lfsr_next(rnd_lfsr_t* state) {
    uint16_t old = *state;
    uint16_t next = static_cast<uint16_t>(old >> 1);
    if (old & 1u) next ^= 0xB400u;
    *state = next;
    return next;
}

// --- byte stream ---

namespace {

bool stream_reserve(mem_stream_t* s, uint64_t extra) {
    if (extra <= s->capacity - s->size) return true;
    uint64_t need;
    if (__builtin_add_overflow(s->size, extra, &need)) return false;
    // Doubling keeps small appends from reallocating each time. With capacity 16, size 10 and
    // extra 8, need is 18 and the buffer grows to 32; from capacity 0 it grows to need.
    uint64_t grown = s->capacity * 2 > need ? s->capacity * 2 : need;
    // A stream over bytes it does not own is copied into a buffer of its own before it grows.
    uint8_t* data = s->owns_data ? static_cast<uint8_t*>(std::realloc(s->data, grown))
                                 : static_cast<uint8_t*>(std::malloc(grown));
    // A failed realloc keeps the old block and no field has changed yet, so the stream stays
    // usable as it was.
    if (!data) return false;
    if (!s->owns_data && s->size) std::memcpy(data, s->data, s->size);
    s->data = data;
    s->capacity = grown;
    s->owns_data = 1;
    if (s->size > s->capacity) s->size = s->capacity;
    if (s->read > s->size) s->read = s->size;
    return true;
}

template <typename T> T swap_bytes(T v) {
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
    else if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
    else return v;
}

template <typename T> void write_typed(mem_stream_t* s, T v) {
    if (s->byte_order != MEM_STREAM_NATIVE) v = swap_bytes(v);
    mem_stream_write(s, &v, sizeof v);
}

template <typename T> uint64_t read_typed(mem_stream_t* s, T* out) {
    T v{};
    uint64_t got = mem_stream_read(s, &v, sizeof v);
    // A short read skips the swap: with one byte 0x12 left, a 16-bit read gives 0x0012 in either
    // byte order and returns 1.
    if (got == sizeof v && s->byte_order != MEM_STREAM_NATIVE) v = swap_bytes(v);
    *out = v;
    return got;
}

uint64_t clamp_position(int64_t base, int64_t offset, uint64_t high) {
    // Saturating base + offset, clamped to [0, high].
    int64_t v;
    if (__builtin_add_overflow(base, offset, &v)) v = offset < 0 ? 0 : INT64_MAX;
    if (v < 0) return 0;
    return static_cast<uint64_t>(v) > high ? high : static_cast<uint64_t>(v);
}

}  // namespace

void mem_stream_init(mem_stream_t* s, uint64_t capacity, int32_t byte_order) {
    s->byte_order = byte_order == 0 ? MEM_STREAM_NATIVE : byte_order;
    s->data = capacity ? static_cast<uint8_t*>(std::malloc(capacity)) : nullptr;
    // After a failed allocation the stream is still valid, only empty, and the first write tries
    // to allocate again.
    s->capacity = s->data ? capacity : 0;
    s->size = 0;
    s->read = 0;
    s->owns_data = 1;
}

void mem_stream_create(mem_stream_t** out, uint64_t capacity, int32_t byte_order) {
    auto* s = static_cast<mem_stream_t*>(std::malloc(sizeof(mem_stream_t)));
    if (s) mem_stream_init(s, capacity, byte_order);
    *out = s;
}

// The bytes count as already written, so they can be read at once and a write lands after them.
// With owns set, the block must come from the malloc family, because release frees it and growth
// reallocates it.
void mem_stream_wrap(mem_stream_t* s, void* bytes, uint64_t length, int32_t byte_order, int32_t owns) {
    s->byte_order = byte_order == 0 ? MEM_STREAM_NATIVE : byte_order;
    s->data = static_cast<uint8_t*>(bytes);
    s->capacity = bytes ? length : 0;
    s->size = s->capacity;
    s->read = 0;
    s->owns_data = owns;
}

void mem_stream_release(mem_stream_t* s) {
    if (s->owns_data) std::free(s->data);
    s->data = nullptr;
    s->capacity = s->size = s->read = 0;
}

// Only for streams from mem_stream_create, because the struct itself is freed too.
void mem_stream_destroy(mem_stream_t** s) {
    if (!s || !*s) return;
    mem_stream_release(*s);
    std::free(*s);
    *s = nullptr;
}


void mem_stream_compact(mem_stream_t* s) {
    if (s->read == 0) return;
    std::memmove(s->data, s->data + s->read, s->size - s->read);
    s->size -= s->read;
    s->read = 0;
}

void mem_stream_seek(mem_stream_t* s, int64_t offset, int32_t mode) {
    const int64_t cap = static_cast<int64_t>(s->capacity);
    switch (mode) {
    case MEM_SEEK_SET: s->read = clamp_position(0, offset, s->size); break;
    case MEM_SEEK_CUR: s->read = clamp_position(static_cast<int64_t>(s->read), offset, s->size); break;
    // Counts from the capacity but stops at the size: with capacity 100 and size 40, offset -70
    // gives 30 and offset -10 gives 40.
    case MEM_SEEK_END_CAPACITY: s->read = clamp_position(cap, offset, s->size); break;
    case MEM_SEEK_SIZE_SET: s->size = clamp_position(0, offset, s->capacity); break;
    case MEM_SEEK_SIZE_CUR: s->size = clamp_position(static_cast<int64_t>(s->size), offset, s->capacity); break;
    case MEM_SEEK_SIZE_END: s->size = clamp_position(cap, offset, s->capacity); break;
    default: return;
    }
    if (s->read > s->size) s->read = s->size;
}

void mem_stream_write_grow(mem_stream_t* s, const void* bytes, uint64_t count) {
    if (count == 0 || !bytes || !stream_reserve(s, count)) return;
    std::memcpy(s->data + s->size, bytes, count);
    s->size += count;
}

uint8_t* mem_stream_append_grow(mem_stream_t* s, uint64_t count) {
    if (!stream_reserve(s, count)) return nullptr;
    uint8_t* at = s->data + s->size;
    s->size += count;
    return at;
}

void mem_stream_write_u8(mem_stream_t* s, uint8_t v) { mem_stream_write(s, &v, 1); }
void mem_stream_write_u16(mem_stream_t* s, uint16_t v) { write_typed(s, v); }
void mem_stream_write_u32(mem_stream_t* s, uint32_t v) { write_typed(s, v); }
void mem_stream_write_u64(mem_stream_t* s, uint64_t v) { write_typed(s, v); }

// Copies through a local of the right width, so value needs no alignment. Widths other than 1, 2,
// 4 and 8 write nothing.
void mem_stream_write_value(mem_stream_t* s, const void* value, int32_t width) {
    switch (width) {
    case 1: mem_stream_write_u8(s, *static_cast<const uint8_t*>(value)); break;
    case 2: { uint16_t v; std::memcpy(&v, value, 2); mem_stream_write_u16(s, v); break; }
    case 4: { uint32_t v; std::memcpy(&v, value, 4); mem_stream_write_u32(s, v); break; }
    case 8: { uint64_t v; std::memcpy(&v, value, 8); mem_stream_write_u64(s, v); break; }
    default: break;
    }
}

uint64_t mem_stream_read(mem_stream_t* s, void* destination, uint64_t count) {
    uint64_t n = count < mem_stream_remaining(s) ? count : mem_stream_remaining(s);
    if (n) std::memcpy(destination, s->data + s->read, n);
    if (n < count) std::memset(static_cast<uint8_t*>(destination) + n, 0, count - n);
    s->read += n;
    return n;
}

uint64_t mem_stream_read_u8(mem_stream_t* s, uint8_t* d) { return mem_stream_read(s, d, 1); }
uint64_t mem_stream_read_u16(mem_stream_t* s, uint16_t* d) { return read_typed(s, d); }
uint64_t mem_stream_read_u32(mem_stream_t* s, uint32_t* d) { return read_typed(s, d); }
uint64_t mem_stream_read_u64(mem_stream_t* s, uint64_t* d) { return read_typed(s, d); }

uint64_t mem_stream_read_value(mem_stream_t* s, void* destination, int32_t width) {
    switch (width) {
    case 1: return mem_stream_read_u8(s, static_cast<uint8_t*>(destination));
    case 2: { uint16_t v; uint64_t n = mem_stream_read_u16(s, &v); std::memcpy(destination, &v, 2); return n; }
    case 4: { uint32_t v; uint64_t n = mem_stream_read_u32(s, &v); std::memcpy(destination, &v, 4); return n; }
    case 8: { uint64_t v; uint64_t n = mem_stream_read_u64(s, &v); std::memcpy(destination, &v, 8); return n; }
    default: return 0;
    }
}

uint16_t math_atan2(int16_t y, int16_t x) {
    // Equal components are settled first, which also removes the zero vector, so the division
    // below never has a zero divisor.
    if (y == x) {
        if (y > 0) return 8192;
        if (y < 0) return 40960;
        return 0;
    }
    const int32_t ax = x < 0 ? -int32_t(x) : x;
    const int32_t ay = y < 0 ? -int32_t(y) : y;
    const bool x_major = ax > ay;
    // Smaller component over the larger in units of 1/32768, so its size is at most 32768 and the
    // products fit 32 bits.
    const int32_t r = x_major ? (int32_t(y) * 32768) / x : (int32_t(x) * 32768) / y;
    const int32_t ar = r < 0 ? -r : r;
    // Approximates the arctangent as ratio * (11039 - 2847 * ratio), which meets 8192 at 45
    // degrees. For x = 2, y = 1 the ratio is 16384, a is 9616 and t is 4808, about 26.4 degrees.
    const int32_t a = 11039 - ((ar * 2847) >> 15);
    int32_t t = (ar * a) >> 15;
    if (r < 0) t = -t;
    int32_t result;
    // The y-major case measures from the y axis, so t is subtracted: x = -1, y = 1 has t = -8192
    // and gives 24576, or 135 degrees.
    if (x_major) result = x > 0 ? t : t + 32768;
    else result = y > 0 ? 16384 - t : 49152 - t;
    return static_cast<uint16_t>(result & 0xFFFF);
}
