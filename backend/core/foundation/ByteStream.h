// In-memory byte streams for messages. Fixed-width values are copied as raw bytes in machine order
// (little-endian here); nothing is swapped.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Galewind {

// One byte buffer serving both directions. A buffer that is readable and writable makes every
// write readable at once. Capacity is bounded by 2^31 - 1 bytes.
class bytestreambuf : public std::basic_streambuf<uint8_t> {
public:
    enum Mode : uint32_t {
        Readable = 1,
        Writable = 2,
        Growable = 4,
        OwnsBuffer = 8,
    };
    static constexpr std::streamsize MaxCapacity = 0x7fffffff;

    // No buffer yet; one is allocated on the first write.
    bytestreambuf();
    // The caller's buffer, readable and writable from its start; never copied, never freed.
    // A null buffer or a length of 0 or less gives an empty buffer that owns what it allocates.
    bytestreambuf(uint8_t* buffer, std::streamsize length, bool growable);
    ~bytestreambuf() override;
    bytestreambuf(const bytestreambuf&) = delete;
    bytestreambuf& operator=(const bytestreambuf&) = delete;

    uint32_t mode() const { return _mode; }
    uint8_t* start() const { return _start; }
    uint8_t* writePosition() const { return _writePos; }
    uint8_t* readPosition() const { return gptr() != nullptr || !readBehind() ? gptr() : _start; }
    uint8_t* readEnd() const { return readBehind() ? _writePos : egptr(); }
    std::streamsize capacity() const { return _start ? _capacityEnd - _start : 0; }
    // Readable bytes from the read position.
    std::streamsize readable() const { return readPosition() ? readEnd() - readPosition() : 0; }

    // Fast paths for small fixed-width values: the same effect as xsputn / xsgetn when the bytes
    // fit without growing; false (nothing done) otherwise.
    bool putFixed(const void* source, std::streamsize count)
    {
        uint8_t* const at = _writePos;
        if (!writeFits(at, count)) [[unlikely]] {
            return false;
        }
        _readBehind = true;
        std::memcpy(at, source, static_cast<std::size_t>(count));
        _writePos = at + count;
        return true;
    }
    bool getFixed(void* destination, std::streamsize count)
    {
        if (_readBehind) [[unlikely]] {
            catchUpRead();
        }
        const uint8_t* const at = gptr();
        if (!readFits(at, count)) [[unlikely]] {
            return false;
        }
        std::memcpy(destination, at, static_cast<std::size_t>(count));
        setReadCursor(at + count);
        return true;
    }

    // The pieces of those paths, for the streams' inline value operations, which carry the
    // position from the test to the store themselves (see obytestream::operator<<).
    // Each costs a few instructions, so only what can fail is tested: every buffer is made readable
    // and writable (the constructors and setbuf), and a missing buffer has null for both ends of
    // each area, which leaves no room.
    bool writeFits(const uint8_t* at, std::streamsize count) const { return _capacityEnd - at >= count; }
    // The read end is not moved by a fixed-width write (that would cost every write three pointer
    // stores and two loads): the write only marks it behind, and every read path brings it up to
    // the write position first.
    void markReadBehind() { _readBehind = true; }
    void setWritePosition(uint8_t* at) { _writePos = at; }
    const uint8_t* readCursor() const { return gptr(); }
    // False as well while writes left the read end behind: the slow path catches up first.
    bool readFits(const uint8_t* at, std::streamsize count) const
    {
        return !_readBehind && egptr() - at >= count;
    }
    void setReadCursor(const uint8_t* at) { gbump(static_cast<int>(at - gptr())); }

    // Room for `count` more bytes at the write position, the buffer grown as a write would grow
    // it (may throw what the allocation throws); null when that room cannot be had.
    uint8_t* room(std::streamsize count);
    // `count` bytes at the write position, filled through `room`, become written data.
    void advance(std::streamsize count);

protected:
    std::streamsize xsputn(const uint8_t* source, std::streamsize count) override;
    int_type overflow(int_type c) override;
    std::streamsize xsgetn(uint8_t* destination, std::streamsize count) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize showmanyc() override;
    int_type pbackfail(int_type c) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::basic_streambuf<uint8_t>* setbuf(uint8_t* data, std::streamsize length) override;
    void imbue(const std::locale&) override {}
    int sync() override { return 0; }

private:
    // The writable count from the write position after growing, when the buffer may grow, to
    // take `count` bytes.
    std::streamsize makeRoom(std::streamsize count);
    bool readableAndWritable() const { return (_mode & (Readable | Writable)) == (Readable | Writable); }
    bool readBehind() const { return _readBehind && (_mode & Readable) != 0; }
    // Moves the read end to the write position after writes that left it behind, as each write
    // would have done.
    void catchUpRead();
    bool grow(std::streamsize need);
    void release();

    uint8_t* _start = nullptr;
    uint8_t* _writePos = nullptr;
    uint8_t* _capacityEnd = nullptr;
    uint32_t _mode = Readable | Writable | Growable | OwnsBuffer;
    bool _readBehind = false;
};

class ibytestream;

template <class T>
concept ByteStreamValue = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// Both streams are final: the compiler then knows where the stream state (in a virtual base)
// sits, and each fixed-width value tests it with one load instead of three.

class obytestream final : public std::basic_ostream<uint8_t> {
public:
    obytestream();
    // Over the caller's buffer; a buffer that may not grow fails (badbit) on overflow.
    obytestream(uint8_t* buffer, std::streamsize length, bool growable = false);
    ~obytestream() override;
    obytestream(const obytestream&) = delete;
    obytestream& operator=(const obytestream&) = delete;

    // Not good: badbit, nothing written. Fewer bytes taken than asked: badbit.
    obytestream& write(const uint8_t* bytes, std::streamsize count);

    // Raw bytes of a fixed-width value, only while the stream is good.
    // Both paths end by storing the write position, after the value's bytes (a byte store may
    // alias anything): the compiler then knows the position at the next value and keeps it in a
    // register instead of reloading what was just stored, which would chain every value to the
    // one before through memory.
    template <ByteStreamValue T>
    obytestream& operator<<(T value)
    {
        if (good()) {
            uint8_t* at = _buffer.writePosition();
            if (_buffer.writeFits(at, sizeof(T))) [[likely]] {
                _buffer.markReadBehind();
                std::memcpy(at, &value, sizeof(T));
                at += sizeof(T);
            } else {
                at = writeFixedSlow(value);
            }
            _buffer.setWritePosition(at);
        }
        return *this;
    }
    // Several fixed-width values in a row (a record, or a whole message of known size): the state
    // and the room are tested once for all of them, and the write position stored once. The
    // result is always that of writing them one by one with <<: when they do not all fit, that is
    // what is done.
    template <ByteStreamValue... T>
    obytestream& writeValues(T... values)
    {
        if (good()) {
            uint8_t* at = _buffer.writePosition();
            if (_buffer.writeFits(at, (std::streamsize(sizeof(T)) + ...))) [[likely]] {
                _buffer.markReadBehind();
                ((std::memcpy(at, &values, sizeof(T)), at += sizeof(T)), ...);
                _buffer.setWritePosition(at);
            } else {
                (*this << ... << values);
            }
        }
        return *this;
    }
    virtual obytestream& operator<<(const std::vector<uint8_t>& bytes);
    // Appends the unread rest of input; input is at its end afterwards.
    virtual obytestream& operator<<(ibytestream& input);

    // Bytes from the buffer start to the write position; empty when the stream is not good.
    virtual std::vector<uint8_t> bytes();

    // For a writer that fills its bytes in place (a cipher's output): room for `count` bytes at
    // the write position, the buffer grown as a write grows it. Null when the stream is not good,
    // `count` is below 1 or the room cannot be made; nothing changes then, and a write of those
    // bytes gives the usual result. The bytes are written only once committed.
    uint8_t* reserve(std::streamsize count);
    // Commits `count` bytes (at most those reserved) filled through `reserve`.
    void commit(std::streamsize count);

    uint8_t* startPtr() const { return _buffer.start(); }
    std::streamsize currentPosition() const;
    std::streamsize available() const;
    std::streamsize size() const;
    std::streamsize capacity() const { return _buffer.capacity(); }
    bytestreambuf* buffer() { return &_buffer; }

private:
    // The slow paths take the value by copy, so the caller's variable never has its address taken
    // and stays in a register on the fast path (a variable whose address escapes is stored to
    // memory, and that store makes every member be read again). Returns the write position after.
    template <ByteStreamValue T>
    uint8_t* writeFixedSlow(T value)
    {
        write(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
        return _buffer.writePosition();
    }

    bytestreambuf _buffer;
};

class ibytestream final : public std::basic_istream<uint8_t> {
public:
    ibytestream();
    // Reads the caller's buffer in place; nothing is copied. The caller keeps it alive.
    ibytestream(const uint8_t* buffer, std::streamsize length);
    ~ibytestream() override;
    ibytestream(const ibytestream&) = delete;
    ibytestream& operator=(const ibytestream&) = delete;

    // Not good: failbit, nothing read. Short read: the bytes left are copied, eofbit and failbit.
    ibytestream& read(uint8_t* destination, std::streamsize count);

    // Raw bytes of a fixed-width value. Not good: the destination is left untouched.
    // As for writes, both paths end by storing the read position, before the destination.
    template <ByteStreamValue T>
    ibytestream& operator>>(T& value)
    {
        if (good()) {
            const uint8_t* at = _buffer.readCursor();
            if (_buffer.readFits(at, sizeof(T))) [[likely]] {
                T taken;
                std::memcpy(&taken, at, sizeof(T));
                _buffer.setReadCursor(at + sizeof(T));
                value = taken;
            } else {
                const T taken = readFixedSlow(value);
                _buffer.setReadCursor(_buffer.readCursor());
                value = taken;
            }
        }
        return *this;
    }
    // Several fixed-width values in a row, the state and the readable bytes tested once for all of
    // them. The result is always that of reading them one by one with >>: when they are not all
    // there, that is what is done.
    template <ByteStreamValue... T>
    ibytestream& readValues(T&... values)
    {
        if (good()) {
            const uint8_t* at = _buffer.readCursor();
            if (_buffer.readFits(at, (std::streamsize(sizeof(T)) + ...))) [[likely]] {
                std::tuple<T...> taken;
                std::apply([&at](auto&... each) { ((std::memcpy(&each, at, sizeof(each)), at += sizeof(each)), ...); },
                           taken);
                _buffer.setReadCursor(at);
                std::tie(values...) = taken;
            } else {
                (*this >> ... >> values);
            }
        }
        return *this;
    }
    // The unread rest; with nothing left the vector keeps its contents.
    ibytestream& operator>>(std::vector<uint8_t>& rest);

    // The whole readable buffer from its first byte (bytes already read included).
    std::vector<uint8_t> bytes();

    std::streamsize available();
    const uint8_t* currentPtr() const { return _buffer.readPosition(); }
    const uint8_t* startPtr() const { return _buffer.start(); }
    std::streamsize currentPosition() const;
    // Points the stream at another byte range (for example the rest of another stream);
    // the state bits are cleared.
    void reset(const uint8_t* buffer, std::streamsize length);
    bytestreambuf* buffer() { return &_buffer; }

private:
    // `value` as read leaves it: the bytes taken over its first ones (a short read takes those
    // that were left), the others as they were. The value goes by its bytes, so its address never
    // escapes: the caller's variable stays in a register on the fast path.
    template <ByteStreamValue T>
    T readFixedSlow(const T& value)
    {
        uint8_t bytes[sizeof(T)];
        // Copying a variable's bytes is defined whatever it holds, even when it was never set;
        // the compiler warns about it all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        std::memcpy(bytes, &value, sizeof(T));
#pragma GCC diagnostic pop
        readCounted(bytes, sizeof(T));
        T result;
        std::memcpy(&result, bytes, sizeof(T));
        return result;
    }
    // read, returning how many bytes it copied.
    std::streamsize readCounted(uint8_t* destination, std::streamsize count);

    bytestreambuf _buffer;
};

}  // namespace Galewind
