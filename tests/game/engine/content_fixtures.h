// Builders of small content files for the texture, sprite-set and sequence-set tests.
#pragma once

#include <lz4frame.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

using bytes_t = std::string;

inline void put16(bytes_t& b, uint16_t v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8)); }
inline void put32(bytes_t& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }
// Overwrites four bytes in place, in the host's byte order; b must already reach at + 4.
inline void set32(bytes_t& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A DDS with the given FourCC (and DXGI format for "DX10") and one level of 4 x 4 blocks.
inline bytes_t dds(uint32_t w, uint32_t h, const char* cc = "DXT5", uint32_t dxgi = 77) {
    // The 4-byte magic and the 124-byte header; "DX10" adds a 20-byte extension that starts with
    // the DXGI format.
    bytes_t b(128, '\0');
    std::memcpy(&b[0], "DDS ", 4);
    set32(b, 4, 124);
    set32(b, 12, h);
    set32(b, 16, w);
    set32(b, 76, 32);
    set32(b, 80, 4);
    std::memcpy(&b[84], cc, 4);
    if (std::strcmp(cc, "DX10") == 0) {
        b.resize(148, '\0');
        set32(b, 128, dxgi);
    }
    // Sizes round up to whole blocks: 5 x 4 pixels take 2 blocks, 32 bytes. A block is 16 bytes
    // here whatever the FourCC.
    size_t blocks = size_t((w + 3) / 4) * ((h + 3) / 4);
    for (size_t i = 0; i < blocks * 16; ++i) b.push_back(char(i * 7));
    return b;
}

// An LZ4 frame that records its content size.
inline bytes_t lz4(const bytes_t& content, bool record_size = true) {
    LZ4F_preferences_t prefs{};
    // LZ4 takes a content size of 0 as unknown and leaves the field out of the header.
    prefs.frameInfo.contentSize = record_size ? content.size() : 0;
    bytes_t out(LZ4F_compressFrameBound(content.size(), &prefs), '\0');
    size_t n = LZ4F_compressFrame(out.data(), out.size(), content.data(), content.size(), &prefs);
    out.resize(LZ4F_isError(n) ? 0 : n);
    return out;
}

// Rewrites the content size of a frame made by lz4() and mends its header checksum.
inline bytes_t lz4_with_size(bytes_t frame, uint64_t size) {
    // The size field follows the 4-byte magic and two descriptor bytes, and the checksum at byte
    // 14 covers bytes 4 to 13. The frame must have been made with record_size on, or these offsets
    // hit other data.
    std::memcpy(&frame[6], &size, 8);
    frame[14] = char((XXH32(frame.data() + 4, 10, 0) >> 8) & 0xFF);
    return frame;
}

struct image_rec {
    uint32_t hash;
    uint8_t page;
    uint16_t x, y, w, h;
    int16_t hot_x, hot_y;
};

// A 12-byte header, then 20 bytes per image in the order given; negative hot spots are stored as
// their two's complement bits.
inline bytes_t spr(uint16_t pw, uint16_t ph, uint16_t pages, const std::vector<image_rec>& images) {
    bytes_t b = "PSFM";
    put16(b, pw), put16(b, ph), put16(b, pages), put16(b, uint16_t(images.size()));
    for (const image_rec& r : images) {
        put32(b, r.hash);
        b.push_back(char(r.page)), b.push_back(0);
        put16(b, r.x), put16(b, r.y), put16(b, r.w), put16(b, r.h);
        put16(b, uint16_t(r.hot_x)), put16(b, uint16_t(r.hot_y)), put16(b, 0);
    }
    return b;
}

struct frame_rec {
    uint32_t image;
    uint16_t end;
    int16_t x = 0, y = 0;
};

// The frame count and loop_start are written as single bytes, so a sequence can hold at most 255
// frames.
struct seq_rec {
    uint32_t hash;
    uint8_t flags;
    uint8_t loop_start;
    std::vector<frame_rec> frames;
};

// kind 0: 16 bytes per frame, kind 1: 24 (attachment records after the frames).
inline bytes_t seq(uint16_t kind, const std::vector<seq_rec>& seqs, uint16_t box_sets = 0) {
    bytes_t b;
    put32(b, 0);
    put16(b, kind), put16(b, uint16_t(seqs.size())), put16(b, box_sets), put16(b, 0);
    for (uint16_t i = 0; i < box_sets * 30; ++i) b.push_back(char(i));
    for (const seq_rec& s : seqs) {
        put32(b, s.hash);
        b.push_back(char(s.flags)), b.push_back(0), b.push_back(char(s.frames.size())), b.push_back(char(s.loop_start));
        b.append(8, '\0');
        for (const frame_rec& f : s.frames) {
            put32(b, f.image), put32(b, 0), put16(b, f.end), put16(b, uint16_t(f.x)), put16(b, uint16_t(f.y)), put16(b, 0);
        }
        // The 8-byte attachment records follow all of a sequence's frames rather than alternating
        // with them, which makes up the 24 bytes per frame.
        if (kind == 1)
            for (size_t i = 0; i < s.frames.size(); ++i) put16(b, uint16_t(i)), put16(b, 0), put32(b, 0);
    }
    return b;
}

}  // namespace fixtures
