// Arenas, the random generator, the byte stream and the integer atan2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/mem.h"

namespace {

TEST(Arena, AlignedAllocationAndLimits) {
    alignas(64) static uint8_t block[256];
    mem_arena_t a;
    mem_arena_init(&a, block, sizeof block);
    ASSERT_EQ(mem_arena_alloc(&a, 1, 1), block);
    EXPECT_EQ(mem_arena_alloc(&a, 1, 16), block + 16);  // from used = 1 at alignment 16
    EXPECT_EQ(a.used, 17u);
    EXPECT_EQ(mem_arena_remaining(&a, 16), 256u - 32u);
    EXPECT_EQ(mem_arena_alloc(&a, 256 - 32, 16), block + 32);  // exactly fills the arena
    EXPECT_EQ(mem_arena_remaining(&a, 1), 0u);
    EXPECT_EQ(mem_arena_alloc(&a, 1, 1), nullptr);  // never past the end
    EXPECT_EQ(a.used, 256u);
    mem_arena_reset(&a);
    EXPECT_EQ(a.used, 0u);
    EXPECT_EQ(mem_arena_alloc(&a, 300, 1), nullptr);
    EXPECT_EQ(a.used, 0u);
    EXPECT_EQ(mem_arena_alloc(&a, UINT64_MAX, 8), nullptr);  // no wrap-around
}

TEST(Lfsr, StepsAndPeriod) {
    struct Case { uint16_t from, to; };
    for (Case c : {Case{1, 0xB400}, Case{0xB400, 0x5A00}, Case{0, 0}, Case{2, 1}, Case{3, 0xB401}}) {
        rnd_lfsr_t s = c.from;
        EXPECT_EQ(rnd_lfsr_next(&s), c.to) << c.from;
        EXPECT_EQ(s, c.to);
    }
    for (uint16_t start : {uint16_t(1), uint16_t(0xACE1), uint16_t(0xFFFF)}) {
        rnd_lfsr_t s = start;
        uint32_t steps = 0;
        do { rnd_lfsr_next(&s); ++steps; } while (s != start && steps < 70000);
        EXPECT_EQ(steps, 65535u) << start;
    }
}

TEST(Atan2, TableAndLargestError) {
    struct Case { int16_t y, x; uint16_t angle; };
    const Case cases[] = {
        {0, 0, 0}, {100, 100, 8192}, {-100, -100, 40960}, {0, 100, 0}, {100, 0, 16384},
        {0, -100, 32768}, {-100, 0, 49152}, {-32768, -32768, 40960},
    };
    for (const auto& c : cases) EXPECT_EQ(math_atan2(c.y, c.x), c.angle) << c.y << "," << c.x;
    // Over a grid the error stays near 40 units (0.22 degrees).
    int worst = 0;
    for (int y = -32768; y <= 32767; y += 257) {
        for (int x = -32768; x <= 32767; x += 263) {
            double exact = std::atan2(double(y), double(x)) * 32768.0 / M_PI;
            int diff = (int(math_atan2(int16_t(y), int16_t(x))) - int(std::lround(exact))) & 0xFFFF;
            if (diff > 32768) diff = 65536 - diff;
            worst = std::max(worst, diff);
        }
    }
    EXPECT_LE(worst, 48);
}

TEST(Stream, GrowthByteOrderAndReads) {
    mem_stream_t s;
    mem_stream_init(&s, 0, 0);
    EXPECT_EQ(s.byte_order, 1);  // 0 becomes the machine's order
    mem_stream_write(&s, "abcde", 5);
    EXPECT_EQ(s.capacity, 5u);
    mem_stream_write_u8(&s, 'f');
    EXPECT_EQ(s.capacity, 10u);
    mem_stream_release(&s);

    struct Case { int32_t order; uint8_t bytes[4]; };
    for (Case c : {Case{2, {1, 2, 3, 4}}, Case{1, {4, 3, 2, 1}}}) {
        mem_stream_t t;
        mem_stream_init(&t, 2, c.order);
        mem_stream_write_u32(&t, 0x01020304u);
        EXPECT_EQ(std::memcmp(t.data, c.bytes, 4), 0) << c.order;
        uint32_t back = 0;
        EXPECT_EQ(mem_stream_read_u32(&t, &back), 4u);
        EXPECT_EQ(back, 0x01020304u);
        mem_stream_release(&t);
    }
}

TEST(Stream, ReadsNeverPassTheSize) {
    mem_stream_t s;
    mem_stream_init(&s, 16, 1);
    mem_stream_write_u16(&s, 0xBEEF);
    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(mem_stream_read_u32(&s, &v), 2u);  // a short read takes what is there
    EXPECT_EQ(mem_stream_remaining(&s), 0u);
    uint8_t buf[8];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(mem_stream_read(&s, buf, 8), 0u);
    EXPECT_EQ(buf[0], 0);  // the rest is zero-filled, not left as it was
    uint64_t w;
    EXPECT_EQ(mem_stream_read_value(&s, &w, 3), 0u);  // other widths read nothing
    mem_stream_release(&s);
}

TEST(Stream, SeeksAreClamped) {
    mem_stream_t s;
    mem_stream_init(&s, 32, 1);
    mem_stream_write(&s, "0123456789", 10);
    struct Case { int64_t offset; int32_t mode; uint64_t read, size; };
    const Case cases[] = {
        {4, 0, 4, 10},              // to
        {3, 1, 7, 10},              // by
        {100, 1, 10, 10},           // by, past the size: clamped
        {-1000, 1, 0, 10},          // before the start: clamped
        {-30, 2, 2, 10},            // capacity + offset
        {INT64_MAX, 1, 10, 10},     // no overflow
        {5, 3, 5, 5},               // size to 5 pulls the read position with it
        {100, 4, 5, 32},            // size by: clamped to the capacity
        {-40, 5, 0, 0},             // capacity + offset, clamped at 0
        {3, 6, 0, 0},               // mode 6 does nothing
    };
    for (const auto& c : cases) {
        mem_stream_seek(&s, c.offset, c.mode);
        EXPECT_EQ(s.read, c.read) << c.offset << " mode " << c.mode;
        EXPECT_EQ(s.size, c.size) << c.offset << " mode " << c.mode;
        EXPECT_LE(s.read, s.size);
        EXPECT_LE(s.size, s.capacity);
    }
    mem_stream_release(&s);
}

TEST(Stream, AppendHandsOutTheGrownBytes) {
    mem_stream_t s;
    mem_stream_init(&s, 4, 1);
    mem_stream_write(&s, "ab", 2);
    uint8_t* at = mem_stream_append(&s, 5);  // past the capacity: the stream grows first
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, s.data + 2);
    std::memcpy(at, "cdefg", 5);
    EXPECT_EQ(s.size, 7u);
    EXPECT_GE(s.capacity, 7u);
    EXPECT_EQ(std::memcmp(s.data, "abcdefg", 7), 0);
    // A count that wraps the needed size past zero is refused, not taken for a small one.
    const uint8_t* data = s.data;
    EXPECT_EQ(mem_stream_append(&s, ~uint64_t(0) - 1), nullptr);
    EXPECT_EQ(s.size, 7u);
    EXPECT_EQ(s.data, data);
    mem_stream_release(&s);

    uint8_t borrowed[3] = {1, 2, 3};
    mem_stream_t w;
    mem_stream_wrap(&w, borrowed, sizeof borrowed, 1, 0);
    at = mem_stream_append(&w, 1);  // a borrowed buffer is copied, never written past its end
    ASSERT_NE(at, nullptr);
    *at = 4;
    EXPECT_NE(w.data, borrowed);
    EXPECT_EQ(std::memcmp(w.data, "\x01\x02\x03\x04", 4), 0);
    mem_stream_release(&w);
}

TEST(Stream, WrapCompactAndDestroy) {
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    mem_stream_t s;
    mem_stream_wrap(&s, bytes, sizeof bytes, 2, 0);
    uint16_t v;
    mem_stream_read_u16(&s, &v);
    EXPECT_EQ(v, 0x0102);
    mem_stream_compact(&s);
    EXPECT_EQ(s.size, 4u);
    EXPECT_EQ(s.read, 0u);
    // Growing a stream over borrowed bytes copies them; the caller's buffer is never reallocated.
    mem_stream_write(&s, "xyz", 3);
    EXPECT_NE(s.data, bytes);
    EXPECT_EQ(std::memcmp(s.data, "\x03\x04\x05\x06xyz", 7), 0);
    mem_stream_release(&s);

    mem_stream_t* heap = nullptr;
    mem_stream_create(&heap, 4, 1);
    ASSERT_NE(heap, nullptr);
    mem_stream_write_u64(heap, 42);
    mem_stream_destroy(&heap);
    EXPECT_EQ(heap, nullptr);
}

}  // namespace
