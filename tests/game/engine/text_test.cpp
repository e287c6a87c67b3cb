// The UTF-8 decoder and the text filter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/text.h"

namespace {

std::vector<uint32_t> decode_all(const char* s, size_t* consumed = nullptr) {
    std::vector<uint32_t> out;
    const char* p = s;
    for (int guard = 0; guard < 64; ++guard) {
        uint32_t c = text_utf8_next(&p);
        if (c == 0) break;
        out.push_back(c);
    }
    if (consumed) *consumed = static_cast<size_t>(p - s);
    return out;
}

TEST(TextUtf8, DecodesAndStopsAtTheZero) {
    const uint32_t R = TEXT_REPLACEMENT, S = TEXT_STRAY;
    const struct {
        const char* bytes;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"Ab", {'A', 'b'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC!", {0x20AC, '!'}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"x\xC3", {'x', R}},               // a name that ends in a lead byte
        {"\xE2\x82", {R}},                  // cut inside a three-byte sequence
        {"\xF0\x9F\x98", {R}},
        {"\xE2" "A", {R, 'A'}},             // a bad continuation: one replacement, then the byte itself
        {"\xF0\x9F" "AB", {R, 'A', 'B'}},
        {"\x80" "A", {S, 'A'}},             // a stray continuation where a character starts
        {"\xF8" "A", {R, 'A'}},
        {"\xC0\x80" "A", {R, 'A'}},         // an over-long zero is not the end
    };
    for (const auto& c : cases) {
        size_t consumed = 0;
        EXPECT_EQ(decode_all(c.bytes, &consumed), c.codes) << c.bytes;
        EXPECT_EQ(consumed, std::strlen(c.bytes)) << "stops exactly at the zero: " << c.bytes;
    }
}

TEST(TextUtf8, NeverReadsPastTheTerminatingZero) {
    // A lead byte right before the zero, with bytes after it that must not be read.
    const char buffer[] = {'a', '\xF0', '\0', '\x9F', '\x98', '\x80', 'z', '\0'};
    size_t consumed = 0;
    EXPECT_EQ(decode_all(buffer, &consumed), (std::vector<uint32_t>{'a', TEXT_REPLACEMENT}));
    EXPECT_EQ(consumed, 2u);
}

TEST(TextFilter, UnchangedUnlessAFilterIsInstalled) {
    const char* name = "Player";
    EXPECT_EQ(text_filter(name), name);
    text_filter_install([](const char*) { return "***"; });
    EXPECT_STREQ(text_filter(name), "***");
    text_filter_install(nullptr);
    EXPECT_EQ(text_filter(name), name);
}

}  // namespace
