// JSON documents with member paths, and Base64 texts.
#include "online/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cpprest/json.h>

namespace {

// Drives JSON documents through slash-separated member paths, then Base64 encoding and decoding. A
// handle has a root and a node; paths start at the node, getters report whether a value was found
// and overwrite the output either way, and setters build the objects a path needs. Most tests are
// tables of small cases, so a new rule is usually one more row. The later tests cover who owns the
// root and what happens to the node when new text is loaded.
TEST(OnlineJson, PathsSplitOnSlashesAndDropEmptyPieces)
{
    const struct {
        const char* path;
        std::vector<std::string> pieces;
    } cases[] = {
            {"a/b", {"a", "b"}}, {"a//b", {"a", "b"}}, {"/a/b", {"a", "b"}}, {"a/b/", {"a", "b"}},
            {"/", {}},           {"", {}},             {"a", {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sm_json_split_path(c.path), c.pieces) << c.path;
}

// One document, read through every getter. The mended cases (a value of another type, a path through
// something neither object nor null, a number not finite or outside 64 bits) read as absent.
TEST(OnlineJson, GettersReadAbsentNullAndMistypedValuesAsDefaults)
{
    sm_json_t document = sm_json_open(R"({"i":3,"f":2.9,"n":-2.9,"big":1e300,"neg":-1e19,"wide":4294967301,
        "s":"x","t":true,"z":null,"arr":[1,{"a":1}],"o":{"i":5,"s":"in"},"numtext":"12","u":18446744073709551615})");
    // Fractions are cut toward zero, so -2.9 reads as -2. Whole numbers keep their low 32 bits:
    // 4294967301 is 2^32 + 5 and reads as 5, and 2^64 - 1 reads as -1. Since 1e300 and -1e19 do
    // not fit 64 bits, they count as not found.
    const struct {
        const char* path;
        bool found;
        int32_t value;
    } ints[] = {
            {"i", true, 3},       {"f", true, 2},       {"n", true, -2},     {"o/i", true, 5},   {"/o//i/", true, 5},
            {"wide", true, 5},    {"u", true, -1},      {"missing", false, 0}, {"z", false, 0},  {"s", false, 0},
            {"numtext", false, 0}, {"t", false, 0},     {"big", false, 0},   {"neg", false, 0},  {"arr/a", false, 0},
            {"i/x", false, 0},    {"o", false, 0},      {"", false, 0},      {"/", false, 0},
    };
    for (const auto& c : ints) {
        // The 77 must vanish in the failing rows too: a getter that finds nothing writes 0 instead
        // of leaving the old value.
        int32_t out = 77;
        EXPECT_EQ(sm_json_get_int(document, c.path, out), c.found) << c.path;
        EXPECT_EQ(out, c.value) << c.path;
    }
    const struct {
        const char* path;
        bool found;
        const char* value;
    } texts[] = {
            {"s", true, "x"}, {"o/s", true, "in"}, {"z", false, ""}, {"i", false, ""}, {"s/x", false, ""}, {"arr", false, ""},
    };
    for (const auto& c : texts) {
        // A failed read empties the string, so a caller cannot go on with stale text.
        std::string out = "old";
        EXPECT_EQ(sm_json_get_string(document, c.path, out), c.found) << c.path;
        EXPECT_EQ(out, c.value) << c.path;
    }
    const struct {
        const char* path;
        bool found;
        bool value;
    } flags[] = {{"t", true, true}, {"i", false, false}, {"z", false, false}, {"s", false, false}};
    for (const auto& c : flags) {
        // Starts as true so that the rows without a boolean show that false is written. The number
        // 3 is not converted to a flag.
        bool out = true;
        EXPECT_EQ(sm_json_get_bool(document, c.path, out), c.found) << c.path;
        EXPECT_EQ(out, c.value) << c.path;
    }
    EXPECT_EQ(sm_json_find(document, "a//b", false), sm_json_find(document, "a/b", false));
    // These compare node addresses, so both spellings must lead to the same value inside the
    // document, not to equal copies.
    EXPECT_EQ(sm_json_find(document, "o//i", false), sm_json_find(document, "o/i", false));
    EXPECT_NE(sm_json_find(document, "o/i", false), nullptr);
    EXPECT_EQ(sm_json_find(document, "/", false), nullptr);
    // A path without pieces names no member, so even the last argument set to true yields nothing.
    EXPECT_EQ(sm_json_find(document, "", true), nullptr);
}

TEST(OnlineJson, SettersCreateTheWayAndReplaceWholeValues)
{
    // The writers capture nothing and so fit a plain function pointer; they can work only on the
    // document passed in. Whatever stands in the way of a path is lost: writing a/b/c into {"a":5}
    // drops the 5 and gives nested objects.
    const struct {
        const char* name;
        const char* start;
        void (*write)(sm_json_t&);
        const char* text;
    } cases[] = {
            {"empty text", "", [](sm_json_t&) {}, "null"},
            {"invalid text", "{nope", [](sm_json_t&) {}, "null"},
            {"int creates objects", "", [](sm_json_t& d) { sm_json_set_int(d, "a/b", 3); }, R"({"a":{"b":3}})"},
            {"string replaces a whole object",
             "",
             [](sm_json_t& d) {
                 sm_json_set_int(d, "a/b", 3);
                 sm_json_set_string(d, "a", "x", false);
             },
             R"({"a":"x"})"},
            {"parsed object", "", [](sm_json_t& d) { sm_json_set_string(d, "p", R"({"k":1})", true); }, R"({"p":{"k":1}})"},
            {"unparsed object text", "", [](sm_json_t& d) { sm_json_set_string(d, "p", R"({"k":1})", false); },
             R"({"p":"{\"k\":1}"})"},
            {"invalid parsed text", "", [](sm_json_t& d) { sm_json_set_cstring(d, "p", "{", true); }, R"({"p":null})"},
            {"bool", R"({"a":1})", [](sm_json_t& d) { sm_json_set_bool(d, "b", true); }, R"({"a":1,"b":true})"},
            {"through an array", R"({"a":[1,2]})", [](sm_json_t& d) { sm_json_set_int(d, "a/b", 1); }, R"({"a":{"b":1}})"},
            {"through a number", R"({"a":5})", [](sm_json_t& d) { sm_json_set_int(d, "a/b/c", 1); },
             R"({"a":{"b":{"c":1}}})"},
            {"root not an object", "[1]", [](sm_json_t& d) { sm_json_set_int(d, "a", 1); }, R"({"a":1})"},
            {"empty path writes nothing", R"({"a":1})", [](sm_json_t& d) { sm_json_set_int(d, "/", 2); }, R"({"a":1})"},
    };
    for (const auto& c : cases) {
        // Empty and invalid start texts do not raise; both open as a JSON null, which the setters
        // then turn into an object.
        sm_json_t document = sm_json_open(c.start);
        c.write(document);
        EXPECT_EQ(sm_json_to_text(document), c.text) << c.name;
    }
}

TEST(OnlineJson, AWrappedValueWritesThroughAndOutlivesTheHandle)
{
    web::json::value outer = web::json::value::parse(R"({"inner":{"x":1}})");
    {
        // The handle points into outer, so outer must outlive it. Leaving the inner block destroys
        // the handle but not the value, which is read again afterwards.
        sm_json_t wrap = sm_json_wrap(&outer.as_object()["inner"]);
        EXPECT_FALSE(wrap.owns_root);
        sm_json_set_int(wrap, "y", 2);
    }
    EXPECT_EQ(outer.serialize(), R"({"inner":{"x":1,"y":2}})");
    // With nothing to wrap, the handle makes and owns a null value.
    sm_json_t own = sm_json_wrap(nullptr);
    EXPECT_TRUE(own.owns_root);
    EXPECT_EQ(sm_json_to_text(own), "null");
}

TEST(OnlineJson, LoadMovesTheNodeToTheNewRoot)
{
    sm_json_t document = sm_json_open(R"({"a":{"b":1}})");
    // Moving the node makes "b" mean a/b. After the load the node must follow the new root,
    // because its old target belonged to the replaced document.
    document.node = sm_json_find(document, "a", false);
    int32_t out = 0;
    EXPECT_TRUE(sm_json_get_int(document, "b", out));
    sm_json_load(document, R"({"b":4})");
    EXPECT_EQ(document.node, document.root);
    EXPECT_TRUE(sm_json_get_int(document, "b", out));
    EXPECT_EQ(out, 4);
}

TEST(OnlineBase64, EncodesAndDecodesKeepingNulBytes)
{
    // The explicit length is needed, since construction from the literal alone would stop at the
    // first NUL. Six bytes make two full groups of four characters, hence no padding.
    const std::string bytes("a\0b\0\0c", 6);
    const std::string text = sm_base64_encode(bytes);
    EXPECT_EQ(text, "YQBiAABj");
    EXPECT_EQ(sm_base64_encode_buf(bytes.data(), bytes.size()), text);
    EXPECT_EQ(sm_base64_encode_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end())), text);
    // The 99 shows that the length is really written.
    std::size_t length = 99;
    EXPECT_EQ(sm_base64_decode(text, &length), bytes);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(sm_base64_encode(""), "");
    EXPECT_EQ(sm_base64_encode_buf(nullptr, 0), "");
    EXPECT_EQ(sm_base64_decode("", &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(sm_base64_encode("ab"), "YWI=");
}

TEST(OnlineBase64, InvalidTextRaises)
{
    // In order: a length that is not a multiple of four, a character outside the alphabet, padding
    // in the middle, and padding at the start.
    for (const char* text : {"abc", "ab$=", "a=bc", "=abc"}) EXPECT_ANY_THROW(sm_base64_decode(text)) << text;
}

}  // namespace
