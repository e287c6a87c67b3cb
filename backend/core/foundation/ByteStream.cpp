/*
 * Implements the in-memory buffer behind both message streams and the stream operations that are
 * not inline. Written bytes are copied in at the write position, after the buffer has grown where
 * it may and must; reads copy from a separate read position in the same memory. Inline fixed-width
 * writes leave the read end behind, so reads, seeks and bulk writes bring it up first. The buffer
 * reports a shortfall as a smaller count, which the streams' write and read turn into state bits.
 * Growth moves the memory, so a pointer taken before a write must be fetched again after it.
 */
#include "foundation/ByteStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Galewind {

namespace {

using traits = std::char_traits<uint8_t>;
// Marks a seek that moved neither position; real offsets start at 0.
const std::streamsize NoPosition = -1;

}  // namespace

bytestreambuf::bytestreambuf()
{
    setg(nullptr, nullptr, nullptr);
}

bytestreambuf::bytestreambuf(uint8_t* buffer, std::streamsize length, bool growable)
{
    // Without Growable such a buffer keeps a capacity of 0 and every write to it takes nothing.
    if (buffer == nullptr || length <= 0) {
        _mode = Readable | Writable | OwnsBuffer | (growable ? Growable : 0u);
        setg(nullptr, nullptr, nullptr);
        return;
    }
    length = std::min(length, MaxCapacity);
    _mode = Readable | Writable | (growable ? Growable : 0u);
    _start = buffer;
    _writePos = buffer;
    _capacityEnd = buffer + length;
    // The whole range counts as readable until the first write, which is what lets an input stream
    // read it. The first write then pulls the read end to the write position: with 10 bytes
    // wrapped and 4 written, 4 are readable, not 10.
    setg(buffer, buffer, buffer + length);
}

bytestreambuf::~bytestreambuf()
{
    release();
}

// Keeps the read position and moves only the read end. A buffer that had no read position starts
// reading at its first byte.
void bytestreambuf::catchUpRead()
{
    if (_readBehind) {
        _readBehind = false;
        if ((_mode & Readable) != 0) {
            setg(_start, gptr() ? gptr() : _start, _writePos);
        }
    }
}

// Frees only memory the buffer allocated itself; a caller's buffer is just let go. The mode is
// left as it was, so setbuf sets it anew afterwards.
void bytestreambuf::release()
{
    _readBehind = false;
    if ((_mode & OwnsBuffer) != 0 && _start != nullptr) {
        delete[] _start;
    }
    _start = nullptr;
    _writePos = nullptr;
    _capacityEnd = nullptr;
    setg(nullptr, nullptr, nullptr);
}

// `need` is the total capacity wanted, not the extra bytes. Capacity doubles from its present
// size, or from 32 when there is none: a need of 100 on an empty buffer goes 32, 64, 128. Above
// half of MaxCapacity the next step is MaxCapacity itself, so doubling cannot overshoot it.
bool bytestreambuf::grow(std::streamsize need)
{
    if (need <= 0 || (_mode & Growable) == 0 || need > MaxCapacity) {
        return false;
    }
    const std::streamsize oldCapacity = capacity();
    std::streamsize newCapacity = oldCapacity > 0 ? oldCapacity : 32;
    while (newCapacity < need) {
        newCapacity = newCapacity > MaxCapacity / 2 ? MaxCapacity : newCapacity * 2;
    }
    // Allocated before any member changes, so a throwing allocation leaves the old buffer usable.
    // It is zero-filled, so new room skipped by a forward seek reads as 0.
    uint8_t* grown = new uint8_t[newCapacity]();
    // The full old capacity is copied, not just the part before the write position: after a seek
    // back, or in a wrapped buffer not yet written, readable bytes lie beyond it.
    if (oldCapacity > 0) {
        std::memcpy(grown, _start, static_cast<std::size_t>(oldCapacity));
    }
    // Both positions are kept as offsets, taken before the old memory is freed.
    const std::streamsize writeOffset = _writePos ? _writePos - _start : 0;
    // A buffer that had no read position reads from its start, so that what is written can be
    // read back.
    const std::streamsize readOffset = gptr() ? gptr() - eback() : 0;
    // A caller's buffer is not freed. From here on the stream works in its own copy, and later
    // writes no longer reach the caller's memory.
    if ((_mode & OwnsBuffer) != 0 && _start != nullptr) {
        delete[] _start;
    }
    _mode |= OwnsBuffer;
    _start = grown;
    _writePos = grown + writeOffset;
    _capacityEnd = grown + newCapacity;
    // The read end sits at the capacity end only for now; advance pulls it back to the write
    // position.
    setg(grown, grown + readOffset, _capacityEnd);
    return true;
}

// Returns the room there is, which may be less than `count`. With 7 of 10 bytes used in a buffer
// that may not grow, asking for 5 gives 3, and xsputn then copies those 3.
std::streamsize bytestreambuf::makeRoom(std::streamsize count)
{
    std::streamsize room = (_start && _writePos && _capacityEnd) ? _capacityEnd - _writePos : 0;
    if (count > room && (_mode & Growable) != 0) {
        const std::streamsize written = _writePos ? _writePos - _start : 0;
        // A write past the 32-bit capacity cannot be taken whole; the caller sees the shortfall.
        if (count <= MaxCapacity - written && grow(written + count)) {
            room = _capacityEnd - _writePos;
        }
    }
    return room;
}

std::streamsize bytestreambuf::xsputn(const uint8_t* source, std::streamsize count)
{
    catchUpRead();
    if (source == nullptr || count <= 0 || (_mode & Writable) == 0) {
        return 0;
    }
    const std::streamsize taken = std::min(count, makeRoom(count));
    if (taken <= 0) {
        return 0;
    }
    std::memcpy(_writePos, source, static_cast<std::size_t>(taken));
    advance(taken);
    return taken;
}

// All or nothing, unlike xsputn: a partial room gives null. The write position stays put until
// advance is called.
uint8_t* bytestreambuf::room(std::streamsize count)
{
    if (count <= 0 || (_mode & Writable) == 0) {
        return nullptr;
    }
    return makeRoom(count) >= count ? _writePos : nullptr;
}

// Does not check `count` against the capacity; callers pass no more than makeRoom or room granted.
// The read end follows the write position even backwards: after a seek back from 10 to 4, writing
// 2 bytes leaves 6 readable.
void bytestreambuf::advance(std::streamsize count)
{
    catchUpRead();
    _writePos += count;
    if (readableAndWritable()) {
        setg(_start, gptr() ? gptr() : _start, _writePos);
    }
}

bytestreambuf::int_type bytestreambuf::overflow(int_type c)
{
    catchUpRead();
    if ((_mode & Writable) == 0) {
        return traits::eof();
    }
    if (_writePos != nullptr && _writePos < _capacityEnd && !traits::eq_int_type(c, traits::eof())) {
        *_writePos = traits::to_char_type(c);
    }
    if (readableAndWritable() && _start != nullptr) {
        setg(_start, gptr() ? gptr() : _start, _writePos);
    }
    return traits::eof();
}

std::streamsize bytestreambuf::xsgetn(uint8_t* destination, std::streamsize count)
{
    catchUpRead();
    if (destination == nullptr || (_mode & Readable) == 0) {
        return 0;
    }
    // showmanyc may give -1, which the test below turns into a read of 0 bytes.
    const std::streamsize taken = std::min(count, showmanyc());
    if (taken <= 0) {
        return 0;
    }
    std::memcpy(destination, gptr(), static_cast<std::size_t>(taken));
    setg(eback(), gptr() + taken, egptr());
    return taken;
}

// The base class calls this once the read area it knows is used up. Catching up may uncover bytes
// written since; the byte is returned without moving past it.
bytestreambuf::int_type bytestreambuf::underflow()
{
    catchUpRead();
    if ((_mode & Readable) != 0 && readable() > 0) {
        return traits::to_int_type(*gptr());
    }
    return traits::eof();
}

bytestreambuf::int_type bytestreambuf::uflow()
{
    catchUpRead();
    if ((_mode & Readable) != 0 && readable() > 0) {
        const uint8_t c = *gptr();
        setg(eback(), gptr() + 1, egptr());
        return traits::to_int_type(c);
    }
    return traits::eof();
}

std::streamsize bytestreambuf::showmanyc()
{
    catchUpRead();
    if ((_mode & Readable) == 0) {
        return -1;
    }
    const std::streamsize count = readable();
    // An empty but writable buffer answers 0, since more may still be written; -1 would mean that
    // no byte can follow.
    if (count != 0 || (_mode & Writable) != 0) {
        return count;
    }
    return -1;
}

// Steps the read position back by one. With eof as `c` the old byte stays; another value replaces
// it if the buffer is writable. After reading 5 and 7, putting back 9 makes 9 the next byte read.
bytestreambuf::int_type bytestreambuf::pbackfail(int_type c)
{
    catchUpRead();
    if ((_mode & Readable) == 0 || gptr() == nullptr || gptr() == eback()) {
        return traits::eof();
    }
    uint8_t* previous = gptr() - 1;
    if (!traits::eq_int_type(c, traits::eof())) {
        const uint8_t byte = traits::to_char_type(c);
        if ((_mode & Writable) != 0) {
            // Putting back the same byte leaves the memory unwritten.
            if (*previous != byte) {
                *previous = byte;
            }
        } else if (*previous != byte) {
            return traits::eof();
        }
    }
    // not_eof turns an eof argument into some other value, so that success is not taken for
    // failure.
    setg(eback(), previous, egptr());
    return traits::not_eof(c);
}

bytestreambuf::pos_type bytestreambuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                               std::ios_base::openmode which)
{
    catchUpRead();
    const pos_type failure = pos_type(off_type(-1));
    const bool input = (which & std::ios_base::in) != 0;
    const bool output = (which & std::ios_base::out) != 0;
    // The read and write positions are independent, so one offset from "current" has no single
    // meaning for both.
    if (input && output && direction == std::ios_base::cur) {
        return failure;
    }
    off_type result = NoPosition;
    if (input && (_mode & Readable) != 0) {
        if (gptr() == nullptr) {
            return failure;
        }
        const off_type end = egptr() - eback();
        off_type reference = 0;
        if (direction == std::ios_base::cur) {
            reference = gptr() - eback();
        } else if (direction == std::ios_base::end) {
            reference = end;
        }
        const off_type target = reference + offset;
        if (target < 0 || target > end) {
            return failure;
        }
        setg(eback(), eback() + target, egptr());
        result = target;
    }
    if (output && (_mode & Writable) != 0) {
        if (_writePos == nullptr) {
            return failure;
        }
        // For output the end is the capacity, while for input it is the read end. With 10 bytes
        // written into a capacity of 32, an offset of -2 from the end puts reading at 8 but
        // writing at 30.
        const off_type end = _capacityEnd - _start;
        off_type reference = 0;
        if (direction == std::ios_base::cur) {
            reference = _writePos - _start;
        } else if (direction == std::ios_base::end) {
            reference = end;
        }
        const off_type target = reference + offset;
        if (target < 0 || target > end) {
            return failure;
        }
        _writePos = _start + target;
        result = target;
    }
    return result == NoPosition ? failure : pos_type(result);
}

// Absolute form of seekoff with the same limits: the read end for input, the capacity for output.
bytestreambuf::pos_type bytestreambuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    catchUpRead();
    const pos_type failure = pos_type(off_type(-1));
    const off_type target = off_type(position);
    bool moved = false;
    if ((_mode & Readable) != 0 && (which & std::ios_base::in) != 0) {
        if (gptr() == nullptr || target < 0 || target > egptr() - eback()) {
            return failure;
        }
        setg(eback(), eback() + target, egptr());
        moved = true;
    }
    if ((_mode & Writable) != 0 && (which & std::ios_base::out) != 0) {
        if (_writePos == nullptr || target < 0 || target > _capacityEnd - _start) {
            return failure;
        }
        _writePos = _start + target;
        moved = true;
    }
    return moved ? position : failure;
}

std::basic_streambuf<uint8_t>* bytestreambuf::setbuf(uint8_t* data, std::streamsize length)
{
    release();
    // Neither Growable nor OwnsBuffer: the new range is the caller's and stays at its size. Null
    // or an empty length leaves a buffer that holds nothing and takes no writes.
    _mode = Readable | Writable;
    if (data != nullptr && length > 0) {
        length = std::min(length, MaxCapacity);
        _start = data;
        _writePos = data;
        _capacityEnd = data + length;
        setg(data, data, data + length);
    }
    return this;
}

// --- obytestream ---

obytestream::obytestream() : std::basic_ostream<uint8_t>(nullptr)
{
    // The base is built with a null buffer because `_buffer` does not exist yet at that point, and
    // that sets badbit. rdbuf attaches the buffer and clears the state, so the stream starts good.
    rdbuf(&_buffer);
}

obytestream::obytestream(uint8_t* buffer, std::streamsize length, bool growable)
    : std::basic_ostream<uint8_t>(nullptr), _buffer(buffer, length, growable)
{
    rdbuf(&_buffer);
}

obytestream::~obytestream() = default;

obytestream& obytestream::write(const uint8_t* bytes, std::streamsize count)
{
    if (!good()) {
        setstate(std::ios_base::badbit);
        return *this;
    }
    if (count < 1) {
        return *this;
    }
    std::streamsize taken = 0;
    try {
        taken = _buffer.sputn(bytes, count);
    } catch (...) {
        // Allocation failure while growing: the stream goes bad; the exception passes on only when
        // the stream's exception mask asks for it.
        if ((exceptions() & std::ios_base::badbit) != 0) {
            // setstate throws its own failure when badbit is in the exception mask. That one is
            // swallowed so that the `throw` below passes on the original exception.
            try {
                setstate(std::ios_base::badbit);
            } catch (...) {
            }
            throw;
        }
        setstate(std::ios_base::badbit);
        return *this;
    }
    // The bytes that did fit stay in the buffer.
    if (taken < count) {
        setstate(std::ios_base::badbit);
    }
    return *this;
}

obytestream& obytestream::operator<<(const std::vector<uint8_t>& bytes)
{
    // Tested here so that a stream that is not good keeps its state bits as they are; write would
    // add badbit.
    if (good()) {
        write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return *this;
}

// Copies straight from the input's memory, then moves the input's read position separately. If 5
// bytes are unread and the output has room for 3 and cannot grow, 3 are copied, the output goes
// bad and the input keeps 2.
obytestream& obytestream::operator<<(ibytestream& input)
{
    const std::streamsize count = input.available();
    std::streamsize taken = 0;
    if (count > 0) {
        const std::streamsize before = currentPosition();
        write(input.currentPtr(), count);
        // The input moves past what was taken only, so a failed write loses nothing.
        taken = good() ? count : std::max<std::streamsize>(0, currentPosition() - before);
    }
    // Only eofbit is dropped, even when nothing was copied; failbit and badbit stay.
    input.clear(input.rdstate() & ~std::ios_base::eofbit);
    if (taken > 0 && input.rdbuf()->pubseekoff(taken, std::ios_base::cur, std::ios_base::in) == std::streampos(-1)) {
        input.setstate(std::ios_base::failbit);
    }
    return *this;
}

std::vector<uint8_t> obytestream::bytes()
{
    if (!good() || _buffer.start() == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(_buffer.start(), _buffer.writePosition());
}

uint8_t* obytestream::reserve(std::streamsize count)
{
    if (!good()) {
        return nullptr;
    }
    try {
        return _buffer.room(count);
    } catch (...) {
        // The write that follows meets the same failure and reports it as writes do.
        return nullptr;
    }
}

void obytestream::commit(std::streamsize count)
{
    if (count > 0) {
        _buffer.advance(count);
    }
}

std::streamsize obytestream::currentPosition() const
{
    return _buffer.start() ? _buffer.writePosition() - _buffer.start() : 0;
}

std::streamsize obytestream::available() const
{
    return _buffer.readable();
}

// Measures to the read end, not to the write position. A wrapped 10-byte buffer reports 10 before
// its first write, while currentPosition is 0.
std::streamsize obytestream::size() const
{
    if ((_buffer.mode() & bytestreambuf::Writable) == 0 || _buffer.start() == nullptr) {
        return 0;
    }
    return _buffer.readEnd() - _buffer.start();
}

// --- ibytestream ---

ibytestream::ibytestream() : std::basic_istream<uint8_t>(nullptr)
{
    rdbuf(&_buffer);
}

// The const is cast away because the buffer class is shared with the output stream. Growable is
// off, so this buffer does not allocate.
ibytestream::ibytestream(const uint8_t* buffer, std::streamsize length)
    : std::basic_istream<uint8_t>(nullptr), _buffer(const_cast<uint8_t*>(buffer), length, false)
{
    rdbuf(&_buffer);
}

ibytestream::~ibytestream() = default;

ibytestream& ibytestream::read(uint8_t* destination, std::streamsize count)
{
    readCounted(destination, count);
    return *this;
}

// With 3 bytes left, a read of 4 copies 3, returns 3 and sets eofbit and failbit; readFixedSlow
// lays those 3 over the old value. Reading exactly to the end sets no bit.
std::streamsize ibytestream::readCounted(uint8_t* destination, std::streamsize count)
{
    if (!good()) {
        setstate(std::ios_base::failbit);
        return 0;
    }
    if (count <= 0) {
        return 0;
    }
    std::streamsize taken = 0;
    try {
        taken = _buffer.sgetn(destination, count);
    } catch (...) {
        setstate(std::ios_base::badbit);
        return 0;
    }
    if (taken < count) {
        setstate(std::ios_base::eofbit | std::ios_base::failbit);
    }
    return taken;
}

ibytestream& ibytestream::operator>>(std::vector<uint8_t>& rest)
{
    const std::streamsize count = available();
    if (count > 0) {
        // Earlier contents are replaced, not appended to. The size is what is available, so on a
        // good stream the read is not short and sets no eofbit.
        rest.resize(static_cast<std::size_t>(count));
        read(rest.data(), count);
    }
    return *this;
}

std::vector<uint8_t> ibytestream::bytes()
{
    if (!good() || _buffer.start() == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(_buffer.start(), _buffer.readEnd());
}

std::streamsize ibytestream::available()
{
    const std::streamsize count = _buffer.readable();
    if (count > 0) {
        return count;
    }
    // in_avail may answer -1, so the result is held at 0 or more and callers can use it as a
    // count.
    return std::max<std::streamsize>(0, _buffer.in_avail());
}

std::streamsize ibytestream::currentPosition() const
{
    return _buffer.readPosition() ? _buffer.readPosition() - _buffer.start() : 0;
}

void ibytestream::reset(const uint8_t* buffer, std::streamsize length)
{
    // Reading restarts at offset 0 of the new range, which is used in place and must outlive its
    // use here.
    _buffer.pubsetbuf(const_cast<uint8_t*>(buffer), length);
    clear();
}

}  // namespace Galewind
