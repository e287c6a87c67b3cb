/*
 * Checks text_fill, which copies a format into a bounded buffer and puts the given strings in its
 * "%s" places. A helper runs each call in a larger buffer and checks the terminator, the length
 * and the byte after the end. One test covers which places are filled, the other where the text is
 * cut.
 */
#include "engine/text_fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Needs a size of at least 1, since the length must stay below it; the zero-size case calls
// text_fill directly.
std::string fill(const char* format, std::vector<const char*> fills, size_t size = TEXT_FILL_MAX) {
    std::vector<char> out(size + 8, '#');
    const size_t n = text_fill(out.data(), size, format, fills.data(), fills.size());
    EXPECT_EQ(out[n], '\0');
    EXPECT_LT(n, size);
    EXPECT_EQ(out[size], '#') << "written past the buffer";
    return std::string(out.data(), n);
}

TEST(TextFill, OnlyPercentSPlacesAreFilledInOrderUpToTheFills) {
    struct row_t {
        const char* format;
        std::vector<const char*> fills;
        const char* want;
    };
    // A null fill uses up its place and adds nothing.
    const row_t rows[] = {
        {"Press %s to dash.", {"Space"}, "Press Space to dash."},
        {"Hold %s and press %s.", {"the stick", "A"}, "Hold the stick and press A."},
        {"%s%s", {"a", "b"}, "ab"},
        {"no places", {"unused"}, "no places"},
        // Places beyond the fills, a "%n", "%d", "%%" and a lone "%" fill nothing and stay as they are.
        {"%s then %s then %s", {"one", "two"}, "one then two then %s"},
        {"%n%s%d %% 100%", {"x"}, "%nx%d %% 100%"},
        {"%s", {}, "%s"},
        {"%S %5s %s", {"y"}, "%S %5s y"},
        {"%s!", {nullptr}, "!"},
        {"", {"x"}, ""},
        // A fill's own "%s" is text, not a place.
        {"[%s] %s", {"%s%n", "z"}, "[%s%n] z"},
    };
    for (const row_t& r : rows) EXPECT_EQ(fill(r.format, r.fills), r.want) << r.format;
}

TEST(TextFill, ResultIsCutAtTheBufferOnAWholeCharacter) {
    const std::string long_name(300, 'k');
    const std::string cut = fill("Press %s.", {long_name.c_str()});
    EXPECT_EQ(cut.size(), size_t(TEXT_FILL_MAX - 1));
    // "Press " takes six bytes and the terminator one.
    EXPECT_EQ(cut, "Press " + std::string(TEXT_FILL_MAX - 7, 'k'));

    // "é" is two bytes: a cut between them drops the whole character.
    EXPECT_EQ(fill("ab%s", {"\xC3\xA9\xC3\xA9"}, 6), "ab\xC3\xA9");
    // Four bytes of text fit exactly here. With size 4 only three do, so half a character would
    // remain and is dropped.
    EXPECT_EQ(fill("ab%s", {"\xC3\xA9\xC3\xA9"}, 5), "ab\xC3\xA9");
    EXPECT_EQ(fill("ab%s", {"\xC3\xA9\xC3\xA9"}, 4), "ab");
    EXPECT_EQ(fill("\xE2\x88\x9E%s", {"x"}, 3), "");
    EXPECT_EQ(fill("abc", {}, 1), "");

    char untouched = '#';
    // With size 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(text_fill(&untouched, 0, "abc", nullptr, 0), 0u);
    EXPECT_EQ(untouched, '#');
    char out[8];
    EXPECT_EQ(text_fill(out, sizeof out, nullptr, nullptr, 0), 0u);
    EXPECT_STREQ(out, "");
}

}  // namespace
