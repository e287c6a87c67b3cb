// Text helpers, base64url and weak self references.
#include <gtest/gtest.h>

#include "foundation/Utilities.h"

namespace {

using namespace Galewind;
using Parts = std::vector<std::string>;

TEST(Utilities, Join)
{
    EXPECT_EQ(stringJoin({"a", "b", "c"}, "; "), "a; b; c");
    EXPECT_EQ(stringJoin({"a"}, "; "), "a");
    EXPECT_EQ(stringJoin({}, "; "), "");
    // Empty parts still count, so two of them have one separator between them. The separator goes
    // between parts and never after the last.
    EXPECT_EQ(stringJoin({"", ""}, "|"), "|");
}

TEST(Utilities, Split)
{
    // A text with n separators gives n + 1 parts, empty ones included. So the empty text gives one
    // empty part, not an empty list, and "a|b|" gives three.
    const std::pair<std::string, Parts> cases[] = {
        {"", {""}},
        {"a|b|", {"a", "b", ""}},
        {"|", {"", ""}},
        {"|a", {"", "a"}},
        {"a||b", {"a", "", "b"}},
        {"abc", {"abc"}},
    };
    for (const auto& [text, parts] : cases) {
        EXPECT_EQ(stringSplit(text, '|'), parts) << text;
    }
    EXPECT_EQ(stringSplit("1-2-3", std::string("-")), (Parts{"1", "2", "3"}));
    EXPECT_EQ(stringSplit("a::b", std::string("::")), (Parts{"a", "b"}));
    // An empty separator would never advance: the text comes back whole.
    EXPECT_EQ(stringSplit("abc", std::string()), (Parts{"abc"}));
}

TEST(Utilities, Trim)
{
    // Repeated quotes are removed from both ends, whether or not they pair up, and an inner quote
    // stays. A text made of nothing else becomes empty, so the two ends must not cross.
    const std::pair<std::string, std::string> cases[] = {
        {"\"token\"", "token"}, {"\"\"\"", ""}, {"", ""}, {"\"a\"b\"", "a\"b"}, {"abc", "abc"}, {"\"abc", "abc"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(stringTrim(text, '"'), trimmed) << text;
    }
    EXPECT_EQ(stringTrim(std::u16string(u"==ab=c=="), u'='), u"ab=c");
    EXPECT_EQ(stringTrim(std::u16string(u"==="), u'='), u"");
}

TEST(Utilities, Base64Url)
{
    // FB EF BE splits into four groups of 111110, each 62, hence "----". With FF FF FF each group
    // is 63, hence "____". These are the two characters that differ from standard base64.
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{}, ""},
        {{0xFB, 0xFF}, "-_8"},
        {{0x41}, "QQ"},
        {{0x41, 0x42, 0x43}, "QUJD"},
        {{0xFB, 0xEF, 0xBE}, "----"},
        {{0xFF, 0xFF, 0xFF}, "____"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64UrlEncode(bytes), text);
        EXPECT_EQ(base64UrlEncode(bytes.data(), bytes.size()), text);
    }
    std::vector<uint8_t> sessionId(16);
    for (int i = 0; i < 16; ++i) {
        sessionId[i] = static_cast<uint8_t>(i * 17);
    }
    EXPECT_EQ(base64UrlEncode(sessionId).size(), 22u);
    // A null pointer gives an empty text even with a length of 4, so nothing is read through it.
    EXPECT_EQ(base64UrlEncode(nullptr, 4), "");
}

struct Owned : std::enable_shared_from_this<Owned> {
    int value = 5;
};
// The self reference is inherited as one to Owned, so getting a weak_ptr of this type needs a cast
// back down.
struct DerivedOwned : Owned {};

TEST(Utilities, WeakFromThis)
{
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the message and rethrows, because EXPECT_THROW looks at
                // the type alone and needs the exception to reach it.
                weakFromThis<Owned>(nullptr);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Bad pointer");
                throw;
            }
        },
        std::runtime_error);

    // No shared_ptr owns this object, so its self reference is empty. The result is an expired
    // pointer, not an exception.
    Owned onStack;
    EXPECT_TRUE(weakFromThis(&onStack).expired());

    auto shared = std::make_shared<DerivedOwned>();
    std::weak_ptr<DerivedOwned> weak = weakFromThis(shared.get());
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock().get(), shared.get());
    EXPECT_EQ(weak.lock()->value, 5);
    const Owned* constant = shared.get();
    EXPECT_EQ(weakFromThis(constant).lock().get(), shared.get());
    // Drops the last owner, since the results of lock above were temporaries. The weak pointer
    // must not have kept the object alive.
    shared.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
