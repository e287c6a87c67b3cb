// xxHash: published vectors for XXH32 and XXH64, and the streaming state agreeing with one call.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <string>

namespace {

struct Xxh32Vector {
    const char* input;
    uint32_t seed;
    uint32_t expected;
};

constexpr Xxh32Vector kXxh32Vectors[] = {
    {"", 0, 0x02CC5D05u},
    {"", 1, 0x0B2CB792u},
    {"a", 0, 0x550D7456u},
    {"abc", 0, 0x32D153FFu},
    {"Nobody inspects the spammish repetition", 0, 0xE2293B2Fu},
};

TEST(XxHash, Xxh32KnownVectors) {
    for (const auto& v : kXxh32Vectors) {
        const std::string in = v.input;
        EXPECT_EQ(XXH32(in.data(), in.size(), v.seed), v.expected) << "input \"" << in << "\" seed " << v.seed;
    }
}

TEST(XxHash, Xxh64KnownVectors) {
    EXPECT_EQ(XXH64("", 0, 0), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(XXH64("a", 1, 0), 0xD24EC4F1A98C6E5Bull);
    EXPECT_EQ(XXH64("abc", 3, 0), 0x44BC2CF5AD770999ull);
}

// Feeding a long input in uneven pieces must give the one-call digest (the state buffers partial stripes).
TEST(XxHash, StreamingMatchesOneShot) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 31 + 7));
    XXH32_state_t* state = XXH32_createState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(XXH32_reset(state, 42), XXH_OK);
    size_t pos = 0;
    for (size_t piece = 1; pos < data.size(); piece = piece * 3 % 17 + 1) {
        const size_t n = std::min(piece, data.size() - pos);
        ASSERT_EQ(XXH32_update(state, data.data() + pos, n), XXH_OK);
        pos += n;
    }
    EXPECT_EQ(XXH32_digest(state), XXH32(data.data(), data.size(), 42));
    XXH32_freeState(state);
}

}  // namespace
