// Small shared building blocks of the game core: heap wrappers, bump arenas carved out of the game
// memory block, the match's 16-bit random generator, a growable byte stream with a selectable byte
// order, and an integer atan2 that returns a 16-bit binary angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Heap wrappers.
void* mem_alloc(uint64_t size);
void* mem_realloc(void* block, uint64_t size);
void mem_free(void* block);
void mem_zero(void* block, uint64_t length);
char* mem_strdup(const char* text);

// A bump arena: allocation only moves `used` forward; reset empties it whole.
struct mem_arena_t {
    uint8_t* base;
    uint64_t size;
    uint64_t used;
};

void mem_arena_init(mem_arena_t* arena, void* base, uint64_t size);
// Returns null (and leaves the arena unchanged) when the block would pass the arena's end.
void* mem_arena_alloc(mem_arena_t* arena, uint64_t size, uint64_t alignment);
uint64_t mem_arena_remaining(const mem_arena_t* arena, uint64_t alignment);
void mem_arena_reset(mem_arena_t* arena);

// 16-bit Galois LFSR, taps 0xB400. Zero is a fixed point.
using rnd_lfsr_t = uint16_t;
uint16_t rnd_lfsr_next(rnd_lfsr_t* state);

// Growable byte stream. Invariant: 0 <= read <= size <= capacity.
enum { MEM_STREAM_NATIVE = 1, MEM_STREAM_SWAPPED = 2 };
struct mem_stream_t {
    int32_t byte_order;  // 1 = machine order (little-endian), anything else = byte-swapped
    uint8_t* data;
    uint64_t capacity;
    uint64_t size;
    uint64_t read;
    int32_t owns_data;
};

enum mem_seek_mode : int32_t {
    MEM_SEEK_SET = 0, MEM_SEEK_CUR = 1, MEM_SEEK_END_CAPACITY = 2,
    MEM_SEEK_SIZE_SET = 3, MEM_SEEK_SIZE_CUR = 4, MEM_SEEK_SIZE_END = 5,
};

void mem_stream_create(mem_stream_t** out, uint64_t capacity, int32_t byte_order);
void mem_stream_init(mem_stream_t* stream, uint64_t capacity, int32_t byte_order);
void mem_stream_wrap(mem_stream_t* stream, void* bytes, uint64_t length, int32_t byte_order, int32_t owns);
void mem_stream_release(mem_stream_t* stream);
void mem_stream_destroy(mem_stream_t** stream);
// The stream's positions, inline: the net-play codec and transport use them on every message.
inline void mem_stream_clear(mem_stream_t* stream) { stream->size = stream->read = 0; }
inline uint64_t mem_stream_remaining(const mem_stream_t* stream) { return stream->size - stream->read; }
inline uint64_t mem_stream_size(const mem_stream_t* stream) { return stream->size; }
inline uint8_t* mem_stream_read_ptr(mem_stream_t* stream) { return stream->data + stream->read; }
inline uint8_t* mem_stream_write_ptr(mem_stream_t* stream) { return stream->data + stream->size; }
void mem_stream_compact(mem_stream_t* stream);
// Modes 0..2 move the read position (to, by, capacity + offset); 3..5 the size. Results are
// clamped so the invariant holds; other modes do nothing.
void mem_stream_seek(mem_stream_t* stream, int64_t offset, int32_t mode);
// Appends count bytes (nothing for none or null bytes); inline while they fit the capacity.
void mem_stream_write_grow(mem_stream_t* stream, const void* bytes, uint64_t count);
inline void mem_stream_write(mem_stream_t* stream, const void* bytes, uint64_t count) {
    if (count == 0 || !bytes) return;
    if (count > stream->capacity - stream->size) return mem_stream_write_grow(stream, bytes, count);
    std::memcpy(stream->data + stream->size, bytes, count);
    stream->size += count;
}
void mem_stream_write_u8(mem_stream_t* stream, uint8_t value);
void mem_stream_write_u16(mem_stream_t* stream, uint16_t value);
void mem_stream_write_u32(mem_stream_t* stream, uint32_t value);
void mem_stream_write_u64(mem_stream_t* stream, uint64_t value);
void mem_stream_write_value(mem_stream_t* stream, const void* value, int32_t width);
// Grows the stream by count bytes and returns where they start, for the caller to fill (null,
// and the stream unchanged, when it cannot grow). Inline while the bytes fit the capacity.
uint8_t* mem_stream_append_grow(mem_stream_t* stream, uint64_t count);
inline uint8_t* mem_stream_append(mem_stream_t* stream, uint64_t count) {
    if (count > stream->capacity - stream->size) return mem_stream_append_grow(stream, count);
    uint8_t* at = stream->data + stream->size;
    stream->size += count;
    return at;
}
// Reads copy at most the remaining bytes; a short read zero-fills the rest of the destination.
// They return the count of bytes actually taken from the stream.
uint64_t mem_stream_read(mem_stream_t* stream, void* destination, uint64_t count);
uint64_t mem_stream_read_u8(mem_stream_t* stream, uint8_t* destination);
uint64_t mem_stream_read_u16(mem_stream_t* stream, uint16_t* destination);
uint64_t mem_stream_read_u32(mem_stream_t* stream, uint32_t* destination);
uint64_t mem_stream_read_u64(mem_stream_t* stream, uint64_t* destination);
uint64_t mem_stream_read_value(mem_stream_t* stream, void* destination, int32_t width);

// Binary angle (65536 per turn, 0 along +x, 16384 along +y) of the vector (x, y).
uint16_t math_atan2(int16_t y, int16_t x);
