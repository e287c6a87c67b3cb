// Localised text: loading "text.bin", language choice and look-ups, and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content_keys.h"
#include "engine/loc.h"
#include "engine/mem.h"
#include "support/test_support.h"

namespace {

// One language: its code and one string for each hash, in the same order as the hashes.
struct block_t {
    std::string code;
    std::vector<std::string> strings;
};

// Writes the low byte first whatever the host's order: 0x12345678 becomes 78 56 34 12.
void loc_put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The offsets come first and count from the start of the text, not of the block: "en5" and "en9"
// give offsets 0 and 4, then 8 bytes of text.
std::string block_bytes(const block_t& b) {
    std::string offsets, text;
    for (const auto& s : b.strings) {
        loc_put_u32(offsets, static_cast<uint32_t>(text.size()));
        text += s;
        text.push_back('\0');
    }
    return offsets + text;
}

// The layout is hash count, hashes, language count, a 12-byte header per language, then the blocks
// in header order. Bodies wait in a list because all headers precede them. Nothing here sorts the
// hashes; the tests pass them in ascending order.
std::string text_file(const std::vector<uint32_t>& hashes, const std::vector<block_t>& blocks) {
    std::string out;
    loc_put_u32(out, static_cast<uint32_t>(hashes.size()));
    for (uint32_t h : hashes) loc_put_u32(out, h);
    loc_put_u32(out, static_cast<uint32_t>(blocks.size()));
    std::vector<std::string> bodies;
    for (const auto& b : blocks) {
        std::string code = b.code;
        code.resize(8, '\0');
        out += code;
        bodies.push_back(block_bytes(b));
        loc_put_u32(out, static_cast<uint32_t>(bodies.back().size()));
    }
    for (const auto& body : bodies) out += body;
    return out;
}

class Loc : public ::testing::Test {
protected:
    // Tests also call this by hand to start afresh. It fills the tables the module may still point
    // at with junk, so a load must follow before any look-up.
    void SetUp() override {
        unsetenv("MF2_STOREFRONT_LANGUAGE");
        mem_arena_init(&arena, memory.data(), memory.size());
        std::memset(&tables, 0xAB, sizeof tables);  // loading must set every field
    }
    void TearDown() override {
        loc_use(nullptr);
        unsetenv("MF2_STOREFRONT_LANGUAGE");
    }
    void load(const std::string& bytes) {
        mf2test::write_file(dir.file("text.bin"), bytes);
        loc_load(&tables, &arena, dir.file("text.bin").c_str());
        loc_use(&tables);
    }
    // A refused file must leave no trace: no table pointers, language 0 and no arena memory kept.
    void expect_empty() {
        EXPECT_EQ(tables.count, 0u);
        EXPECT_EQ(tables.hashes, nullptr);
        EXPECT_EQ(tables.language, 0);
        for (int i = 0; i < LOC_LANGUAGE_COUNT; ++i) EXPECT_EQ(tables.strings[i], nullptr) << i;
        EXPECT_EQ(arena.used, 0u);
        EXPECT_STREQ(loc_get(0x12345678u), "MISSING LANGUAGE!");
    }

    mf2test::TempDir dir;
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 16);
    mem_arena_t arena;
    loc_tables_t tables;
};

// These straddle the sign bit: compared as signed numbers, 0x80000000 would sort before 0x10 and a
// search could miss it.
const std::vector<uint32_t> kHashes = {0x00000010u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

TEST_F(Loc, HashZeroIsEmptyEvenWithoutAnyFile) {
    EXPECT_STREQ(loc_get(0), "");  // the module's own empty tables
    loc_load(&tables, &arena, dir.file("absent.bin").c_str());
    loc_use(&tables);
    EXPECT_STREQ(loc_get(0), "");
    expect_empty();
}

TEST_F(Loc, LooksUpByUnsignedHashAndReportsUnknownOnes) {
    load(text_file(kHashes, {{"en_US", {"low", "mid", "high", "all ones"}}}));
    EXPECT_EQ(tables.count, 4u);
    EXPECT_STREQ(loc_get(0x10), "low");
    EXPECT_STREQ(loc_get(0x7FFFFFFFu), "mid");
    EXPECT_STREQ(loc_get(0x80000000u), "high");
    EXPECT_STREQ(loc_get(0xFFFFFFFFu), "all ones");  // sorts last, found by an unsigned search
    // 0x11 falls between two entries and 0x1 before the first. Both are unknown hashes in a
    // language that is present, hence a different text than for an absent language.
    EXPECT_STREQ(loc_get(0x11), "MISSING STRING!");
    EXPECT_STREQ(loc_get(0x1), "MISSING STRING!");
    EXPECT_STREQ(loc_get(0), "");
}

TEST_F(Loc, BlocksInAnotherOrderMapByTheirCodes) {
    setenv("MF2_STOREFRONT_LANGUAGE", "german", 1);
    // The blocks are not in language order, and xx_XX matches no language, yet its size still has
    // to be stepped over to reach the German block.
    load(text_file({5, 9}, {{"ja_JP", {"ja5", "ja9"}}, {"xx_XX", {"?", "?"}}, {"de_DE", {"de5", "de9"}}, {"en_US", {"en5", "en9"}}}));
    EXPECT_EQ(tables.language, 3);
    EXPECT_STREQ(loc_get(9), "de9");
    tables.language = 9;
    EXPECT_STREQ(loc_get(5), "ja5");
    tables.language = 0;
    EXPECT_STREQ(loc_get(5), "en5");
    tables.language = 1;  // French is not in the file
    EXPECT_STREQ(loc_get(5), "MISSING LANGUAGE!");
    EXPECT_STREQ(loc_get(0), "");
}

// Names match by exact case, so "German" falls back to 0 like an unknown name.
TEST_F(Loc, StorefrontLanguageNames) {
    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"english", 0}, {"french", 1}, {"brazilian", 5}, {"tchinese", 7}, {"schinese", 8},
                 {"koreana", 10}, {"ukrainian", 11}, {"klingon", 0}, {"German", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(loc_language_from_name(c.name), c.index) << c.name;
        setenv("MF2_STOREFRONT_LANGUAGE", c.name, 1);
        EXPECT_EQ(loc_storefront_language(), c.index) << c.name;
    }
    EXPECT_EQ(loc_language_from_name(nullptr), 0);
}

TEST_F(Loc, UnknownLanguageNameSelectsEnglish) {
    setenv("MF2_STOREFRONT_LANGUAGE", "latin", 1);
    load(text_file({5}, {{"fr_FR", {"fr"}}, {"en_US", {"en"}}}));
    EXPECT_EQ(tables.language, 0);
    EXPECT_STREQ(loc_get(5), "en");
}

TEST_F(Loc, TruncatedFilesAreRefusedWhole) {
    std::string good = text_file(kHashes, {{"en_US", {"a", "b", "c", "d"}}, {"fr_FR", {"e", "f", "g", "h"}}});
    // The file is 96 bytes: 48 before the first block and 24 for each block. Every shorter length
    // is tried, up to the one that lacks just the final zero.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SetUp();
        load(good.substr(0, cut));
        SCOPED_TRACE(cut);
        expect_empty();
    }
}

TEST_F(Loc, OversizedCountsAreRefusedWithoutAllocating) {
    std::string good = text_file({1, 2}, {{"en_US", {"a", "b"}}});
    auto patched = [&](size_t at, uint32_t value) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
        return s;
    };
    // After the count and two hashes the language count sits at 12; after that and the 8-byte code
    // the block size sits at 24.
    size_t languages_at = 4 + 8, size_at = languages_at + 4 + 8;
    // 0x40000000 hashes of 4 bytes come to 2^32, which is 0 in 32 bits, and 0xFFFFFFF0 added to a
    // position can wrap too, so a limit checked after such sums could pass. The value 1000 is
    // simply past the end of the file.
    for (const std::string& bytes : {patched(0, 0xFFFFFFFFu), patched(0, 0x40000000u), patched(languages_at, 0xFFFFFFFFu),
                                     patched(size_at, 0xFFFFFFF0u), patched(size_at, 1000)}) {
        SetUp();
        load(bytes);
        expect_empty();
    }
    // A file larger than the arena is refused too.
    std::vector<uint32_t> many(20000);
    for (uint32_t i = 0; i < many.size(); ++i) many[i] = i + 1;
    SetUp();
    // 20000 hashes take 80000 bytes, more than the 65536 in the arena.
    load(text_file(many, {}));
    expect_empty();
}

TEST_F(Loc, DamagedLanguageBlockIsLeftOut) {
    // French block: the second offset points past the string area.
    std::string bytes = text_file({1, 2}, {{"en_US", {"one", "two"}}, {"fr_FR", {"un", "deux"}}});
    // The French block is last: 8 bytes of offsets, 3 for "un" and 5 for "deux", with their zeros.
    // The second offset, 3, then becomes 100.
    size_t french = bytes.size() - (8 + 3 + 5);
    bytes[french + 4] = 100;
    load(bytes);
    tables.language = 1;
    // String 1 has a good offset, but one bad offset drops the whole block while English stays
    // usable.
    EXPECT_STREQ(loc_get(1), "MISSING LANGUAGE!");
    tables.language = 0;
    EXPECT_STREQ(loc_get(2), "two");

    // A last string without its terminating zero: the block would let a look-up run past it.
    SetUp();
    std::string unterminated = text_file({1}, {{"en_US", {"one"}}});
    unterminated.back() = 'x';
    load(unterminated);
    EXPECT_STREQ(loc_get(1), "MISSING LANGUAGE!");

    // A block shorter than its offset table.
    SetUp();
    std::string shortblock;
    loc_put_u32(shortblock, 2);
    loc_put_u32(shortblock, 1);
    loc_put_u32(shortblock, 2);
    loc_put_u32(shortblock, 1);
    shortblock += std::string("en_US\0\0\0", 8);
    // Two hashes need 8 bytes of offsets, but the block claims and holds only 4.
    loc_put_u32(shortblock, 4);
    loc_put_u32(shortblock, 0);
    load(shortblock);
    EXPECT_STREQ(loc_get(1), "MISSING LANGUAGE!");
}

TEST_F(Loc, CorruptBytesNeverCrash) {
    std::string good = text_file(kHashes, {{"en_US", {"a", "bb", "ccc", "dddd"}}, {"ja_JP", {"e", "f", "g", "h"}}});
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        for (int k = 0; k < 4; ++k) {
            // The fixed seed makes the 300 rounds the same on every run; unsigned overflow wraps
            // by definition.
            seed = seed * 1103515245u + 12345u;
            bytes[(seed >> 8) % bytes.size()] = static_cast<char>(seed >> 24);
        }
        SetUp();
        load(bytes);
        for (uint32_t h : kHashes) ASSERT_NE(loc_get(h), nullptr);
        // Damage may get the file or its English block refused; if the block is kept, each of its
        // offsets must lie inside its text.
        if (tables.strings[0]) {
            for (uint32_t i = 0; i < tables.count; ++i)
                ASSERT_LT(tables.offsets[0][i], tables.string_bytes[0]);
        }
    }
}

}  // namespace

namespace {

// The generated content: every text key the code uses, English words and marked copies.
TEST(LocContent, GeneratedTextHasEveryKeyInEveryLanguage) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    std::vector<uint8_t> memory(1 << 20);
    mem_arena_t arena;
    mem_arena_init(&arena, memory.data(), memory.size());
    loc_tables_t tables;
    loc_load(&tables, &arena, (std::string(content) + "/sets/text.bin").c_str());
    loc_use(&tables);
    ASSERT_EQ(tables.count, static_cast<uint32_t>(content_text_key_count));
    for (int l = 0; l < LOC_LANGUAGE_COUNT; ++l) ASSERT_NE(tables.strings[l], nullptr) << l;
    for (const auto& key : content_text_keys) {
        tables.language = 0;
        EXPECT_STREQ(loc_get(key.hash), key.english) << key.name;
        tables.language = 1;
        EXPECT_EQ(std::string(loc_get(key.hash)), std::string("[fr] ") + key.english) << key.name;
    }
    // The tables are local, so the module must let go of them before they vanish.
    loc_use(nullptr);
}

}  // namespace
