// The lobby's description and search filter: a whole info block through describe and read, the
// filter's clauses, and descriptions from other players that are cut, mistyped, oversized or not
// Base64.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/netplay_lobby_body.h"
#include "online/json.h"
#include "online/online.h"

namespace {

// Checks that a lobby's info block survives being described as JSON text and read back, that
// damaged or foreign text changes only what it should, and that the search filter's text is exact.
// The fixture points the log hook at capture_log, so each test can count the lines the code under
// test logs through the shared body_logged. Blocks are built with put_body and fill_body and
// descriptions with doc_t, then whole blocks are compared byte by byte. Tables of rows drive most
// cases, each row carrying its input and the expected result.
std::vector<std::string> body_logged;
void capture_log(const char* format, ...)
{
    // vsnprintf cuts a longer message at 1023 characters and still terminates it; the tests look
    // only at how many lines were logged, not at their text.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    body_logged.push_back(text);
}
const char* bracketed(const char* name)
{
    // Static, so the returned pointer outlives the call. The next call overwrites it, so a caller
    // must copy the text before asking for another name.
    static std::string shown;
    shown = std::string("<") + name + ">";
    return shown.c_str();
}

class LobbyBody : public testing::Test {
protected:
    void SetUp() override
    {
        // Defaults go in first; assigning them after the log hook would put the default hook back,
        // and the line counts would stay at zero.
        sm_hooks = sm_hooks_defaults();
        sm_hooks.sm_log_hook = capture_log;
        body_logged.clear();
    }
    // The hooks are global to the process, so a hook left in place would carry over into later
    // tests.
    void TearDown() override { sm_hooks = sm_hooks_defaults(); }
};

// The tests take member names from the settings table, both to write a description and to look for
// a key in one, so they hold no second copy of the spelling.
const std::string& key(sm_setting_t id) { return sm_setting(id); }

// Precondition: size is at least 1, since size - 1 would wrap at zero. Text that is too long is
// cut so that the last byte stays zero as the terminator.
void put_body(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// `count` copies of `c` followed by `tail`, into a zeroed field.
void fill_body(char* field, char c, std::size_t count, const char* tail)
{
    // No bounds are checked and no terminator is written: count plus the tail must leave at least
    // one byte of the already zeroed field.
    std::memset(field, c, count);
    std::memcpy(field + count, tail, std::strlen(tail));
}

svc_lobby_info_t full_block()
{
    svc_lobby_info_t info{};
    // The literal has 32 characters; put_body copies at most one less than the field's size, so a
    // 32-byte field keeps 31 of them and loses the final N.
    put_body(info.code, sizeof info.code, "ABCD-1234-EFGH-5678-IJKL-9012-MN");  // 31 bytes
    info.full = 1;
    info.setting = 1;
    info.capacity = 8;
    info.member_count = 8;
    info.flags[0] = 0x5a;
    info.flags[1] = 0x0f;
    info.flags[2] = 2;
    // 77 letters plus the three bytes of the euro sign make 80, so the name ends in a multi-byte
    // character right at its limit.
    fill_body(info.leader_name, 'n', 77, "\xe2\x82\xac");  // 80 bytes
    info.leader_platform_kind = 5;
    fill_body(info.leader_platform_user, 'u', 125, "\xc3\xa9");  // 127 bytes
    return info;
}

// A description document with the given members, written by the layer's JSON helpers.
struct doc_t {
    // Starts from an empty object; each setter returns the same document, so calls chain, and
    // text() returns a string of its own that outlives the temporary.
    sm_json_t json = sm_json_open("{}");
    doc_t& i(sm_setting_t id, int32_t v) { sm_json_set_int(json, key(id), v); return *this; }
    doc_t& b(sm_setting_t id, bool v) { sm_json_set_bool(json, key(id), v); return *this; }
    doc_t& s(sm_setting_t id, const std::string& v) { sm_json_set_string(json, key(id), v, false); return *this; }
    // Encoding lets a test carry bytes such as an embedded NUL; s() writes the text as given,
    // which is how the rows that are not Base64 are made.
    doc_t& b64(sm_setting_t id, const std::string& v) { return s(id, sm_base64_encode(v)); }
    std::string text() const { return sm_json_to_text(json); }
};

// Compares whole blocks rather than strings, so stray bytes after a terminator or in a field that
// should be untouched count as a difference.
bool same(const svc_lobby_info_t& a, const svc_lobby_info_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(LobbyBody, AWholeBlockReadsBackAsItWasDescribed)
{
    for (const bool with_code : {true, false}) {
        SCOPED_TRACE(with_code ? "with a code" : "without a code");
        svc_lobby_info_t info = full_block();
        if (!with_code) std::memset(info.code, 0, sizeof info.code);
        uint64_t length = 0;
        // 201 lies above 127, so the sequence must also survive as an unsigned byte.
        const std::string text = lobby_body_describe(&info, &length, 201);
        EXPECT_EQ(length, text.size());
        // The key must be present exactly when the block has a code; an empty code is left out,
        // not written as an empty value.
        EXPECT_EQ(text.find("\"" + key(sm_setting_t::lobby_key_code) + "\":") != std::string::npos, with_code);

        svc_lobby_info_t back{};
        uint8_t sequence = 0;
        EXPECT_TRUE(lobby_body_read(&back, text.data(), text.size(), &sequence));
        EXPECT_EQ(sequence, 201);
        EXPECT_TRUE(same(info, back));
    }
    EXPECT_TRUE(body_logged.empty());
}

// One pair of brackets in the result shows that the hook is applied once over the whole round
// trip. The null length and null sequence show that both outputs are optional.
TEST_F(LobbyBody, TheLeaderNamePassesThroughTheDisplayNameHook)
{
    sm_hooks.sm_hook_display_name = bracketed;
    svc_lobby_info_t info{};
    put_body(info.leader_name, sizeof info.leader_name, "Rook");
    const std::string text = lobby_body_describe(&info, nullptr, 0);
    svc_lobby_info_t back{};
    lobby_body_read(&back, text.data(), text.size(), nullptr);
    EXPECT_STREQ(back.leader_name, "<Rook>");
}

struct read_row_t {
    const char* what;
    std::string text;
    // What the read changes in a zeroed block.
    void (*expect)(svc_lobby_info_t&);
    // The expected return value: true for any JSON object, even one whose fields are all unusable,
    // and false for other text.
    bool object;
    // Only a field that fails Base64 decoding is expected to log; fields that are too long,
    // mistyped or out of range are handled silently.
    size_t log_lines;
};

TEST_F(LobbyBody, DescriptionsFromOtherPlayersAreReadWithinTheirFields)
{
    using S = sm_setting_t;
    const std::string euro = "\xe2\x82\xac";
    // Limits are tested from both sides. With 78 letters the euro sign would end at byte 81, so it
    // is dropped whole and 78 bytes remain; with 77 it ends at 80 and stays. A code that is too
    // long is emptied instead of cut. Integers narrow to a byte: 0x109 becomes 9 and -1 becomes
    // 255.
    const read_row_t rows[] = {
        {"no fields", "{}", [](svc_lobby_info_t&) {}, true, 0},
        {"platform 9 reads as 6", doc_t().i(S::lobby_key_platform, 9).text(),
         [](svc_lobby_info_t& i) { i.leader_platform_kind = 6; }, true, 0},
        {"platform -1 reads as 6", doc_t().i(S::lobby_key_platform, -1).text(),
         [](svc_lobby_info_t& i) { i.leader_platform_kind = 6; }, true, 0},
        {"platform 0 is kept", doc_t().i(S::lobby_key_platform, 0).text(), [](svc_lobby_info_t&) {}, true, 0},
        {"platform 6 is kept", doc_t().i(S::lobby_key_platform, 6).text(),
         [](svc_lobby_info_t& i) { i.leader_platform_kind = 6; }, true, 0},
        {"a 31-byte code is kept", doc_t().b64(S::lobby_key_code, std::string(31, 'c')).text(),
         [](svc_lobby_info_t& i) { std::memset(i.code, 'c', 31); }, true, 0},
        {"a 32-byte code is empty", doc_t().b64(S::lobby_key_code, std::string(32, 'c')).text(),
         [](svc_lobby_info_t&) {}, true, 0},
        {"a 40-byte code is empty", doc_t().b64(S::lobby_key_code, std::string(40, 'c')).text(),
         [](svc_lobby_info_t&) {}, true, 0},
        {"a code that is not Base64 is absent", doc_t().s(S::lobby_key_code, "%%%not base64").text(),
         [](svc_lobby_info_t&) {}, true, 1},
        {"a 200-byte name: the character across byte 80 is left out",
         doc_t().b64(S::lobby_key_leader_name, std::string(78, 'a') + euro + std::string(119, 'b')).text(),
         [](svc_lobby_info_t& i) { std::memset(i.leader_name, 'a', 78); }, true, 0},
        {"a name of exactly 80 bytes is whole", doc_t().b64(S::lobby_key_leader_name, std::string(77, 'a') + euro).text(),
         [](svc_lobby_info_t& i) { fill_body(i.leader_name, 'a', 77, "\xe2\x82\xac"); },
         true, 0},
        {"a user text is cut at 127 bytes", doc_t().b64(S::lobby_key_leader_user, std::string(300, 'u')).text(),
         [](svc_lobby_info_t& i) { std::memset(i.leader_platform_user, 'u', 127); }, true, 0},
        {"a name stops at its first NUL", doc_t().b64(S::lobby_key_leader_name, std::string("ab\0cd", 5)).text(),
         [](svc_lobby_info_t& i) { std::memcpy(i.leader_name, "ab", 2); }, true, 0},
        {"a name that is not Base64 is absent", doc_t().s(S::lobby_key_leader_name, "!!").text(),
         [](svc_lobby_info_t&) {}, true, 1},
        {"integers keep their low bytes",
         doc_t().i(S::lobby_key_capacity, 0x109).i(S::lobby_key_members, -1).i(S::lobby_key_flag_1, 3).text(),
         [](svc_lobby_info_t& i) { i.capacity = 9; i.member_count = 255; i.flags[1] = 3; }, true, 0},
        {"mistyped fields are absent",
         doc_t().s(S::lobby_key_capacity, "8").i(S::lobby_key_full, 1).i(S::lobby_key_leader_name, 5).text(),
         [](svc_lobby_info_t&) {}, true, 0},
        {"the booleans", doc_t().b(S::lobby_key_full, true).b(S::lobby_key_setting, true).text(),
         [](svc_lobby_info_t& i) { i.full = 1; i.setting = 1; }, true, 0},
        {"not JSON", "{\"seq\":1,", [](svc_lobby_info_t&) {}, false, 0},
        {"an array", "[1,2]", [](svc_lobby_info_t&) {}, false, 0},
        {"empty", "", [](svc_lobby_info_t&) {}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared for each row, otherwise a line logged by an earlier row would be counted again.
        body_logged.clear();
        svc_lobby_info_t got{};
        svc_lobby_info_t want{};
        row.expect(want);
        EXPECT_EQ(lobby_body_read(&got, row.text.data(), row.text.size(), nullptr), row.object);
        EXPECT_TRUE(same(got, want)) << got.code << " | " << got.leader_name << " | " << got.leader_platform_user;
        EXPECT_EQ(body_logged.size(), row.log_lines);
    }
}

TEST_F(LobbyBody, ATextThatIsNotADescriptionLeavesAFilledBlockAsItWas)
{
    const svc_lobby_info_t before = full_block();
    // Two of these are valid JSON but not objects, and the others do not parse; both sorts must
    // leave the block and the sequence alone.
    for (const std::string text : {"not json at all", "null", "\"text\"", "{\"seq\":"}) {
        svc_lobby_info_t info = before;
        // A starting value that no text here supplies, so finding 77 afterwards shows the sequence
        // was not written.
        uint8_t sequence = 77;
        lobby_body_read(&info, text.data(), text.size(), &sequence);
        EXPECT_TRUE(same(info, before)) << text;
        EXPECT_EQ(sequence, 77) << text;
    }
    // A valid code field replaces the old code; one too long for the field empties it.
    svc_lobby_info_t info = before;
    // Starting from a filled code matters: an empty result here proves that the 40-byte code
    // cleared the old one, which a read into a zeroed block cannot show.
    const std::string text = doc_t().b64(sm_setting_t::lobby_key_code, std::string(40, 'x')).text();
    lobby_body_read(&info, text.data(), text.size(), nullptr);
    EXPECT_STREQ(info.code, "");
}

TEST_F(LobbyBody, TheFilterHasAClauseForEachFieldThatNarrowsTheSearch)
{
    // Fields not named here stay zero, so each row differs only in what can produce a clause.
    auto record = [](uint8_t full, uint8_t setting, uint8_t capacity, uint8_t f0, uint8_t f1, uint8_t f2) {
        svc_lobby_filter_t filter{};
        filter.info.full = full;
        filter.info.setting = setting;
        filter.info.capacity = capacity;
        filter.info.flags[0] = f0;
        filter.info.flags[1] = f1;
        filter.info.flags[2] = f2;
        return filter;
    };
    // The two booleans work the opposite way from the numbers: a zero adds a clause demanding
    // false, and a one adds nothing.
    const std::string b_full = R"({"boolEquals":{"field":"full","value":false}})";
    const std::string b_setting = R"({"boolEquals":{"field":"codeOnly","value":false}})";
    // Numeric fields get a clause only when they are not zero, so zero means any value.
    auto u = [](const char* field, int v) {
        return std::string(R"({"intEquals":{"field":")") + field + R"(","value":)" + std::to_string(v) + "}}";
    };
    auto wrap = [](const std::string& clauses) { return R"({"query":{"all":[)" + clauses + "]}}"; };
    // The text is compared exactly, so clause order counts: full, codeOnly, capacity, then rule1
    // before rule0 before rule2. Flags 7, 255, 2 therefore appear as 255, 7, 2. With no clause at
    // all the filter is a bare empty object, without a query.
    const struct {
        const char* what;
        svc_lobby_filter_t filter;
        std::string text;
    } rows[] = {
        {"full and code-only set, nothing else", record(1, 1, 0, 0, 0, 0), "{}"},
        {"only not full", record(0, 1, 0, 0, 0, 0), wrap(b_full)},
        {"not code-only", record(1, 0, 0, 0, 0, 0), wrap(b_setting)},
        {"every clause, in order", record(0, 0, 4, 7, 255, 2),
         wrap(b_full + "," + b_setting + "," + u("capacity", 4) + "," + u("rule1", 255) + "," + u("rule0", 7) + "," +
              u("rule2", 2))},
        {"a capacity", record(1, 1, 2, 0, 0, 0), wrap(u("capacity", 2))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        uint64_t length = 0;
        const std::string text = lobby_body_filter(&row.filter, &length);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(length, text.size());
        // Whatever its clauses, the filter is one JSON object.
        EXPECT_TRUE(sm_json_is_object(sm_json_open(text)));
    }
}

}  // namespace
