// stb_image: decode PNGs made here (by stb_image_write), exact pixels back; broken files refused.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;

// A w x h RGBA picture whose every pixel differs, so a swapped row or channel shows.
Pixels make_picture(int w, int h) {
    Pixels p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            // Red and green stay distinct only up to 16 columns and rows: x = 15 gives 240, while
            // x = 16 would wrap to 0. Keep test pictures within 16 x 16.
            px[0] = static_cast<uint8_t>(x * 16);
            px[1] = static_cast<uint8_t>(y * 16);
            px[2] = static_cast<uint8_t>(255 - x - y);
            // The diagonal is fully transparent but keeps its colour, so a codec step that cleared
            // or premultiplied such pixels would show.
            px[3] = static_cast<uint8_t>(x == y ? 0 : 255);
        }
    return p;
}

// The writer hands its output to the callback, which appends, so the result is right however many
// pieces arrive. The last argument is the row stride in bytes, w * 4 with no padding.
std::string encode_png(const Pixels& p, int w, int h) {
    std::string png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &png, w, h, 4, p.data(), w * 4);
    return png;
}

struct Decoded {
    // Pixels from stb_image must be released with its own free function. The pointer stays null
    // when decoding fails.
    std::unique_ptr<uint8_t, decltype(&stbi_image_free)> data{nullptr, &stbi_image_free};
    int w = 0, h = 0, channels = 0;
};

// The buffer holds want_channels bytes a pixel, whereas channels reports what the file itself
// stores; the two can differ.
Decoded decode(const std::string& file, int want_channels) {
    Decoded d;
    d.data.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()),
                                       &d.w, &d.h, &d.channels, want_channels));
    return d;
}

TEST(StbImage, DecodesPngExactly) {
    const int w = 13, h = 7;  // odd sizes: no row padding assumptions
    const Pixels in = make_picture(w, h);
    const std::string png = encode_png(in, w, h);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    const Decoded d = decode(png, 4);
    ASSERT_NE(d.data, nullptr) << stbi_failure_reason();
    EXPECT_EQ(d.w, w);
    EXPECT_EQ(d.h, h);
    EXPECT_EQ(d.channels, 4);
    // Compares 13 * 7 * 4 = 364 bytes. The null check above must stay fatal, as this line reads
    // through the pointer.
    EXPECT_EQ(Pixels(d.data.get(), d.data.get() + in.size()), in);
}

TEST(StbImage, ConvertsToRequestedChannels) {
    const Pixels in = make_picture(4, 4);
    const Decoded d = decode(encode_png(in, 4, 4), 3);
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.channels, 4);  // what the file holds
    // Pixel 2 * 4 + 3 = 11 starts at byte 33. With four bytes a pixel it would be 44, so a buffer
    // left as RGBA fails the checks below.
    const uint8_t* px = d.data.get() + (2 * 4 + 3) * 3;  // row 2, column 3, packed RGB
    EXPECT_EQ(px[0], 3 * 16);
    EXPECT_EQ(px[1], 2 * 16);
    EXPECT_EQ(px[2], 255 - 5);
}

// A PNG IHDR chunk with the given size; CRC is not checked by the decoder, so it is left zero.
std::string ihdr_png(uint32_t w, uint32_t h) {
    std::string f = "\x89PNG\r\n\x1a\n";
    // The chunk is 25 bytes: length 13, the type, then big-endian width and height, bit depth 8,
    // colour type 6 (RGBA), three zero settings and four CRC bytes. With the signature the file is
    // 33 bytes long and ends there.
    const uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                            uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                            8, 6, 0, 0, 0, 0, 0, 0, 0};
    f.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
    return f;
}

TEST(StbImage, BrokenFilesRefused) {
    const std::string png = encode_png(make_picture(16, 16), 16, 16);
    std::string corrupt = png;
    // Byte 41 follows the 8-byte signature, the 25-byte IHDR chunk and the 8 bytes of length and
    // type that open the data chunk. The last 12 bytes are the closing IEND chunk and stay intact,
    // so the picture data alone is damaged.
    for (size_t i = 41; i < 60 && i < corrupt.size() - 12; ++i) corrupt[i] ^= 0x55;  // inside the image data
    struct Case {
        const char* name;
        std::string file;
    };
    // Each row breaks the file at a later stage or in another way; the name tells which one was
    // accepted when a check fails.
    const Case cases[] = {
        {"empty", std::string()},
        {"signature only", png.substr(0, 8)},
        {"cut in the header", png.substr(0, 20)},
        {"cut in the data", png.substr(0, png.size() / 2)},
        {"corrupt data", corrupt},
        {"not a picture", std::string(64, 'x')},
        {"huge claimed size, no data", ihdr_png(0x7FFFFFFF, 0x7FFFFFFF)},
        {"zero size", ihdr_png(0, 16)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.file, 4).data, nullptr) << c.name;
    }
}

}  // namespace
