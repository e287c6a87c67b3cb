// Byte streams: growth, raw machine-order values, short reads and writes, seeks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ByteStream.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;

TEST(ByteStream, DefaultOutputGrowsByDoubling)
{
    obytestream out;
    EXPECT_EQ(out.startPtr(), nullptr);
    EXPECT_EQ(out.currentPosition(), 0);
    const Bytes five = {1, 2, 3, 4, 5};
    out << five;
    EXPECT_EQ(out.currentPosition(), 5);
    EXPECT_EQ(out.bytes(), five);
    EXPECT_EQ(out.capacity(), 32);
    EXPECT_EQ(out.size(), 5);
    EXPECT_EQ(out.available(), 5);
    for (int i = 5; i < 32; ++i) {
        EXPECT_EQ(out.startPtr()[i], 0) << "zero-filled beyond the data";
    }
    out << Bytes(30, 9);
    EXPECT_EQ(out.capacity(), 64);
    EXPECT_EQ(out.currentPosition(), 35);

    obytestream big;
    big << Bytes(100, 7);
    EXPECT_EQ(big.capacity(), 128);
    EXPECT_TRUE(big.good());
}

TEST(ByteStream, ValuesAreRawMachineOrder)
{
    obytestream out;
    out << uint16_t(0x1234) << 1.0 << int8_t(-2) << uint32_t(0xA1B2C3D4) << true << -1.5f << int64_t(-2);
    Bytes expected = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFE, 0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0, 0, 0xC0, 0xBF};
    for (int i = 0; i < 8; ++i) {
        expected.push_back(i == 0 ? 0xFE : 0xFF);
    }
    EXPECT_EQ(out.bytes(), expected);

    const Bytes written = out.bytes();
    ibytestream in(written.data(), static_cast<std::streamsize>(written.size()));
    uint16_t a = 0;
    double b = 0;
    int8_t c = 0;
    uint32_t d = 0;
    bool e = false;
    float f = 0;
    int64_t g = 0;
    in >> a >> b >> c >> d >> e >> f >> g;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 1.0);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0xA1B2C3D4u);
    EXPECT_TRUE(e);
    EXPECT_EQ(f, -1.5f);
    EXPECT_EQ(g, -2);
    EXPECT_EQ(in.available(), 0);
}

TEST(ByteStream, FixedBufferOverflowGoesBad)
{
    uint8_t buffer[4] = {0, 0, 0, 0};
    obytestream out(buffer, 4, false);
    EXPECT_EQ(out.size(), 4);  // before any write: the whole caller's buffer
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    out.write(six, 6);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(out.bytes().empty());
    out << uint8_t(9);  // a bad stream writes nothing more
    EXPECT_EQ(out.currentPosition(), 4);

    // Null buffer or no length: an empty buffer; not growable means the first write fails.
    for (std::streamsize length : {std::streamsize(0), std::streamsize(-3)}) {
        obytestream fixed(buffer, length, false);
        fixed << uint8_t(1);
        EXPECT_TRUE(fixed.bad());
    }
    obytestream nullFixed(nullptr, 8, false);
    nullFixed << uint8_t(1);
    EXPECT_TRUE(nullFixed.bad());
    obytestream nullGrowable(nullptr, 8, true);
    nullGrowable << uint8_t(1);
    EXPECT_TRUE(nullGrowable.good());
    EXPECT_EQ(nullGrowable.bytes(), Bytes{1});

    // A caller's buffer that may grow is copied into an owned one and never freed by the stream.
    uint8_t small[2] = {0, 0};
    obytestream growable(small, 2, true);
    growable << uint32_t(0x01020304);
    EXPECT_TRUE(growable.good());
    EXPECT_EQ(growable.bytes(), (Bytes{4, 3, 2, 1}));
    EXPECT_NE(growable.startPtr(), small);
}

// Room reserved for bytes filled in place (a cipher's output) is written only once committed; the
// buffer grows for it as for a write, and room that cannot be had changes nothing.
TEST(ByteStream, ReservedRoomIsWrittenOnlyWhenCommitted)
{
    obytestream out;
    out << uint16_t(0x0201);
    uint8_t* room = out.reserve(40);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room, out.startPtr() + 2);
    EXPECT_EQ(out.capacity(), 64);
    std::memset(room, 7, 40);
    EXPECT_EQ(out.currentPosition(), 2) << "nothing written before the commit";
    out.commit(40);
    out << uint8_t(9);
    Bytes expected = {1, 2};
    expected.insert(expected.end(), 40, 7);
    expected.push_back(9);
    EXPECT_EQ(out.bytes(), expected);
    EXPECT_EQ(out.available(), 43) << "the read end follows the committed bytes";
    ibytestream back(out.startPtr(), out.currentPosition());
    Bytes read;
    back >> read;
    EXPECT_EQ(read, expected);

    // A caller's buffer: room within it only. Refused room leaves the stream good; the write of
    // those bytes then fails as writes do.
    uint8_t storage[4] = {};
    obytestream fixed(storage, 4, false);
    EXPECT_EQ(fixed.reserve(5), nullptr);
    EXPECT_TRUE(fixed.good());
    ASSERT_EQ(fixed.reserve(4), storage);
    fixed.commit(3);
    EXPECT_EQ(fixed.currentPosition(), 3);
    EXPECT_EQ(fixed.reserve(2), nullptr);
    EXPECT_EQ(fixed.reserve(0), nullptr);
    EXPECT_EQ(fixed.currentPosition(), 3);
    fixed.write(storage, 2);
    EXPECT_TRUE(fixed.bad());
    EXPECT_EQ(fixed.reserve(1), nullptr) << "a stream that is not good gives no room";

    obytestream huge;
    EXPECT_EQ(huge.reserve(std::streamsize(1) << 31), nullptr);
    EXPECT_TRUE(huge.good());
    EXPECT_EQ(huge.startPtr(), nullptr);
}

// Capacities are 32-bit: a write that would pass 2^31 - 1 bytes ends with the stream bad, and the
// buffer neither wraps nor overflows (the source is only read as far as the room left).
TEST(ByteStream, WritesBeyondTheCapacityLimitGoBad)
{
    const uint8_t source[64] = {1};
    obytestream fresh;
    fresh.write(source, std::streamsize(1) << 31);
    EXPECT_TRUE(fresh.bad());
    EXPECT_EQ(fresh.currentPosition(), 0);

    obytestream started;
    started.write(source, 5);
    started.write(source, bytestreambuf::MaxCapacity);
    EXPECT_TRUE(started.bad());
    EXPECT_EQ(started.capacity(), 32);
    EXPECT_EQ(started.currentPosition(), 32);
}

TEST(ByteStream, ShortReadsKeepTheRestOfTheDestination)
{
    const Bytes source = {0x01, 0x02, 0x03};
    ibytestream in(source.data(), 3);
    uint8_t value[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    uint32_t word;
    std::memcpy(&word, value, 4);
    in >> word;
    std::memcpy(value, &word, 4);
    EXPECT_EQ(Bytes(value, value + 4), (Bytes{0x01, 0x02, 0x03, 0xDD}));
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
    uint8_t untouched = 0x5A;
    in >> untouched;
    EXPECT_EQ(untouched, 0x5A);
    uint8_t raw[2] = {7, 7};
    in.read(raw, 2);
    EXPECT_EQ(raw[0], 7);

    // Null buffer or no length: nothing to read.
    for (const uint8_t* buffer : {static_cast<const uint8_t*>(nullptr), source.data()}) {
        ibytestream empty(buffer, 0);
        uint16_t v = 0x1111;
        empty >> v;
        EXPECT_EQ(v, 0x1111);
        EXPECT_TRUE(empty.fail());
        EXPECT_EQ(empty.available(), 0);
    }
}

TEST(ByteStream, RestBytesAndCopies)
{
    const Bytes source = {1, 2, 3, 4, 5};
    ibytestream in(source.data(), 5);
    uint8_t first = 0;
    in >> first;
    Bytes rest = {9, 9, 9, 9, 9, 9, 9};
    in >> rest;
    EXPECT_EQ(rest, (Bytes{2, 3, 4, 5}));
    Bytes kept = {8};
    in >> kept;
    EXPECT_EQ(kept, Bytes{8});  // nothing left: the vector keeps its contents
    EXPECT_EQ(in.bytes(), source);  // the whole buffer, bytes already read included
    EXPECT_EQ(in.currentPosition(), 5);

    ibytestream partly(source.data(), 5);
    uint16_t skipped;
    partly >> skipped;
    obytestream out;
    out << uint8_t(0xEE) << partly;
    EXPECT_EQ(out.bytes(), (Bytes{0xEE, 3, 4, 5}));
    EXPECT_EQ(partly.available(), 0);
    EXPECT_FALSE(partly.eof());

    // A copy into a full fixed buffer: the input keeps what was not taken.
    ibytestream pending(source.data(), 5);
    uint8_t two[2];
    obytestream tight(two, 2, false);
    tight << pending;
    EXPECT_TRUE(tight.bad());
    EXPECT_EQ(pending.available(), 3);
    EXPECT_EQ(pending.currentPosition(), 2);

    // An input at its end after a short read: nothing to copy, its eofbit is cleared.
    ibytestream drained(source.data(), 1);
    uint16_t tooWide = 0;
    drained >> tooWide;
    ASSERT_TRUE(drained.eof());
    obytestream sink;
    sink << drained;
    EXPECT_FALSE(drained.eof());
    EXPECT_TRUE(sink.good());
    EXPECT_EQ(sink.currentPosition(), 0);

    // Re-pointing at another range, for example the rest of another stream.
    ibytestream view;
    view.reset(in.startPtr() + 3, 2);
    uint16_t tail = 0;
    view >> tail;
    EXPECT_EQ(tail, 0x0504);
    EXPECT_TRUE(view.good());
}

TEST(ByteStream, Seeks)
{
    obytestream out;
    out << Bytes(40, 1);
    bytestreambuf* buffer = out.buffer();
    EXPECT_EQ(buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out), std::streampos(-1));
    // End of the output side is the end of the capacity, not of the data written.
    EXPECT_EQ(buffer->pubseekoff(0, std::ios_base::end, std::ios_base::out), std::streampos(64));
    EXPECT_EQ(out.currentPosition(), 64);
    EXPECT_EQ(buffer->pubseekoff(1, std::ios_base::end, std::ios_base::out), std::streampos(-1));
    EXPECT_EQ(buffer->pubseekpos(10, std::ios_base::out), std::streampos(10));
    EXPECT_EQ(buffer->pubseekpos(65, std::ios_base::out), std::streampos(-1));

    const Bytes source = {1, 2, 3, 4};
    ibytestream in(source.data(), 4);
    bytestreambuf* input = in.buffer();
    EXPECT_EQ(input->pubseekoff(3, std::ios_base::beg, std::ios_base::in), std::streampos(3));
    EXPECT_EQ(input->pubseekoff(-1, std::ios_base::cur, std::ios_base::in), std::streampos(2));
    EXPECT_EQ(input->pubseekoff(0, std::ios_base::end, std::ios_base::in), std::streampos(4));
    EXPECT_EQ(input->pubseekoff(1, std::ios_base::end, std::ios_base::in), std::streampos(-1));
    EXPECT_EQ(input->pubseekoff(-5, std::ios_base::end, std::ios_base::in), std::streampos(-1));
    EXPECT_EQ(in.currentPosition(), 4);  // failures move nothing
    EXPECT_EQ(input->pubseekpos(1, std::ios_base::in), std::streampos(1));
    uint8_t b = 0;
    in >> b;
    EXPECT_EQ(b, 2);

    ibytestream none;
    EXPECT_EQ(none.buffer()->pubseekoff(0, std::ios_base::cur, std::ios_base::in), std::streampos(-1));
    EXPECT_EQ(none.buffer()->pubseekpos(0, std::ios_base::in), std::streampos(-1));
}

// A buffer that is readable and writable reads what fixed-width writes put there through every
// read path, however the writes and reads interleave and whether the buffer is the stream's own
// or the caller's (whose read end is its whole length until the first write).
TEST(ByteStream, FixedWritesAreReadableAtOnceThroughEveryReadPath)
{
    struct Path {
        const char* what;
        std::function<void(bytestreambuf*, std::streamsize)> check;
    };
    const Path paths[] = {
        {"readable and read end", [](bytestreambuf* b, std::streamsize n) {
             EXPECT_EQ(b->readable(), n);
             EXPECT_EQ(b->readEnd(), b->writePosition());
             EXPECT_EQ(b->readPosition(), b->start());
         }},
        {"sgetn", [](bytestreambuf* b, std::streamsize n) {
             Bytes got(size_t(n) + 4, 0);
             EXPECT_EQ(b->sgetn(got.data(), n + 4), n);
             EXPECT_EQ(got[0], 0x44);
             EXPECT_EQ(got[size_t(n) - 1], 0x77);
         }},
        {"sbumpc to the end", [](bytestreambuf* b, std::streamsize n) {
             for (std::streamsize i = 0; i < n; ++i) EXPECT_NE(b->sbumpc(), std::char_traits<uint8_t>::eof());
             EXPECT_EQ(b->sgetc(), std::char_traits<uint8_t>::eof());
         }},
        {"seek to the input end", [](bytestreambuf* b, std::streamsize n) {
             EXPECT_EQ(b->pubseekoff(0, std::ios_base::end, std::ios_base::in), std::streampos(n));
         }},
        {"output seek back keeps what was readable", [](bytestreambuf* b, std::streamsize n) {
             EXPECT_EQ(b->pubseekpos(1, std::ios_base::out), std::streampos(1));
             EXPECT_EQ(b->readable(), n);
             EXPECT_EQ(b->in_avail(), n);
         }},
    };
    for (const bool own : {true, false}) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(path.what) + (own ? ", own buffer" : ", caller's buffer"));
            Bytes storage(64, 0);
            std::unique_ptr<obytestream> out = own ? std::make_unique<obytestream>()
                                                   : std::make_unique<obytestream>(storage.data(), 64, false);
            bytestreambuf* b = out->buffer();
            // Fixed writes, a bulk write between them, then fixed writes after a read of the first.
            *out << uint32_t(0x11223344) << uint16_t(0x5566);
            EXPECT_EQ(b->sgetc(), 0x44);
            out->write(Bytes{1, 2}.data(), 2);
            *out << uint8_t(0x77);
            EXPECT_TRUE(out->good());
            path.check(b, 9);
        }
        // Fixed reads and writes taking turns on one buffer.
        Bytes storage(64, 0);
        std::unique_ptr<obytestream> out = own ? std::make_unique<obytestream>()
                                               : std::make_unique<obytestream>(storage.data(), 64, false);
        bytestreambuf* b = out->buffer();
        for (uint32_t i = 0; i < 8; ++i) {
            *out << uint32_t(i * 3) << uint8_t(i);
            uint32_t value = 99;
            uint8_t byte = 99;
            ASSERT_TRUE(b->getFixed(&value, 4)) << i;
            ASSERT_TRUE(b->getFixed(&byte, 1)) << i;
            EXPECT_EQ(value, i * 3);
            EXPECT_EQ(byte, i);
            EXPECT_FALSE(b->getFixed(&byte, 1)) << "nothing more written";
        }
    }
}

TEST(ByteStream, StandardCharacterOperations)
{
    const Bytes source = {10, 20, 30};
    ibytestream in(source.data(), 3);
    EXPECT_EQ(in.peek(), 10u);
    EXPECT_EQ(in.get(), 10u);
    EXPECT_EQ(in.get(), 20u);
    in.unget();
    EXPECT_EQ(in.get(), 20u);
    EXPECT_TRUE(in.putback(20).good());
    EXPECT_EQ(in.get(), 20u);
    EXPECT_EQ(in.get(), 30u);
    in.get();
    EXPECT_TRUE(in.eof());
    // Nothing before the start to put back.
    ibytestream fresh(source.data(), 3);
    fresh.unget();
    EXPECT_TRUE(fresh.bad() || fresh.fail());

    // A single character write never enlarges the buffer (and fails).
    obytestream out;
    out.put(1);
    EXPECT_TRUE(out.bad());
}

// Values written or read together give what the same values one by one give, at every room
// around their size: all of them fitting, exactly full, one byte short (a short write or read of
// the last value), and a stream that is already failed.
TEST(ByteStream, ValuesTogetherActAsValuesOneByOne)
{
    const uint8_t a = 0xA1;
    const uint16_t b = 0xB2B3;
    const uint32_t c = 0xC4C5C6C7;
    const double d = -2.5;
    constexpr std::streamsize total = 1 + 2 + 4 + 8;
    for (const bool growable : {false, true}) {
        for (std::streamsize room = total - 5; room <= total + 1; ++room) {
            SCOPED_TRACE("room " + std::to_string(room) + (growable ? " growable" : " fixed"));
            Bytes together(static_cast<std::size_t>(room), 0xEE);
            Bytes oneByOne = together;
            obytestream first(together.data(), room, growable);
            obytestream second(oneByOne.data(), room, growable);
            first << uint8_t(7);
            second << uint8_t(7);
            first.writeValues(a, b, c, d);
            second << a << b << c << d;
            EXPECT_EQ(first.rdstate(), second.rdstate());
            EXPECT_EQ(first.currentPosition(), second.currentPosition());
            EXPECT_EQ(first.bytes(), second.bytes());
            EXPECT_EQ(together, oneByOne);
            EXPECT_EQ(first.good(), growable || room >= total + 1);
        }
    }
    uint8_t buffer[32] = {};
    obytestream failed(buffer, sizeof buffer, false);
    failed.setstate(std::ios_base::failbit);
    failed.writeValues(a, b);
    EXPECT_EQ(failed.currentPosition(), 0);

    obytestream source;
    source << a << b << c << d;
    const Bytes written = source.bytes();
    for (std::streamsize length = total - 5; length <= total; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        ibytestream first(written.data(), length);
        ibytestream second(written.data(), length);
        // Set beforehand: a short read keeps the bytes it did not take, an untouched value all.
        uint8_t a1 = 1, a2 = 1;
        uint16_t b1 = 0x0101, b2 = 0x0101;
        uint32_t c1 = 0x01010101, c2 = 0x01010101;
        double d1 = 1, d2 = 1;
        first.readValues(a1, b1, c1, d1);
        second >> a2 >> b2 >> c2 >> d2;
        EXPECT_EQ(first.rdstate(), second.rdstate());
        EXPECT_EQ(first.currentPosition(), second.currentPosition());
        EXPECT_EQ(a1, a2);
        EXPECT_EQ(b1, b2);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0);
        if (length == total) {
            EXPECT_TRUE(first.good());
            EXPECT_EQ(std::make_tuple(a1, b1, c1, d1), std::make_tuple(a, b, c, d));
        }
    }
    ibytestream failedIn(written.data(), total);
    failedIn.setstate(std::ios_base::failbit);
    uint8_t untouched = 5;
    failedIn.readValues(untouched);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(failedIn.currentPosition(), 0);
}

}  // namespace
