// LZ4 frame format: round trip through a decompression context, and truncated, corrupt and oversized
// frames rejected instead of returning partial data.
#include <gtest/gtest.h>
#include <lz4frame.h>

#include <memory>
#include <optional>
#include <string>

namespace {

std::string lz4_pack(const std::string& in) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    std::string out(LZ4F_compressFrameBound(in.size(), &prefs), '\0');
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &prefs);
    if (LZ4F_isError(n)) return {};
    out.resize(n);
    return out;
}

using DctxPtr = std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)>;

// Decodes one whole frame; nothing when the frame is broken, incomplete or decodes to more than max_out.
std::optional<std::string> lz4_unpack(const std::string& frame, size_t max_out) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return std::nullopt;
    DctxPtr dctx(raw, &LZ4F_freeDecompressionContext);
    std::string out;
    char chunk[4096];
    size_t pos = 0;
    size_t hint = 1;
    // Each call consumes input or produces output, so the loop ends; the bound guards a library fault.
    for (int guard = 0; hint != 0 && guard < 1'000'000; ++guard) {
        size_t in_size = frame.size() - pos;
        size_t out_size = sizeof chunk;
        hint = LZ4F_decompress(dctx.get(), chunk, &out_size, frame.data() + pos, &in_size, nullptr);
        if (LZ4F_isError(hint)) return std::nullopt;
        pos += in_size;
        if (out_size > max_out - out.size()) return std::nullopt;
        out.append(chunk, out_size);
        if (hint != 0 && in_size == 0 && out_size == 0) return std::nullopt;  // input ran out mid-frame
    }
    if (hint != 0 || pos != frame.size()) return std::nullopt;  // unfinished frame or trailing bytes
    return out;
}

std::string sample_text() {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "tile " + std::to_string(i % 97) + ";";
    return s;
}

TEST(Lz4Frame, RoundTrip) {
    for (const std::string& in : {std::string(), std::string("x"), sample_text()}) {
        const std::string frame = lz4_pack(in);
        ASSERT_FALSE(frame.empty());
        const auto out = lz4_unpack(frame, 1 << 20);
        ASSERT_TRUE(out.has_value()) << "input of " << in.size() << " bytes";
        EXPECT_EQ(*out, in);
    }
    EXPECT_LT(lz4_pack(sample_text()).size(), sample_text().size() / 3);  // repetitive text compresses
}

TEST(Lz4Frame, TruncatedFrameRejected) {
    const std::string frame = lz4_pack(sample_text());
    for (size_t len : {size_t{0}, size_t{3}, size_t{7}, frame.size() / 2, frame.size() - 4, frame.size() - 1}) {
        EXPECT_FALSE(lz4_unpack(frame.substr(0, len), 1 << 20).has_value()) << "cut at " << len;
    }
}

TEST(Lz4Frame, CorruptFrameRejected) {
    const std::string frame = lz4_pack(sample_text());
    std::string bad_magic = frame;
    bad_magic[0] ^= 0x01;
    EXPECT_FALSE(lz4_unpack(bad_magic, 1 << 20).has_value());
    std::string bad_body = frame;
    bad_body[frame.size() / 2] ^= 0x40;  // caught by the block decoder or the content checksum
    EXPECT_FALSE(lz4_unpack(bad_body, 1 << 20).has_value());
    EXPECT_FALSE(lz4_unpack(frame + "junk", 1 << 20).has_value());
}

TEST(Lz4Frame, OutputLimitEnforced) {
    const std::string in = sample_text();
    const std::string frame = lz4_pack(in);
    EXPECT_TRUE(lz4_unpack(frame, in.size()).has_value());
    EXPECT_FALSE(lz4_unpack(frame, in.size() - 1).has_value());
}

}  // namespace
