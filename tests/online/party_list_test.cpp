// The party search's entries: the rewrite of each found party's data text and the texts it gives.
#include <gtest/gtest.h>

#include <string>

#include "online/app.h"
#include "online/online.h"
#include "online/party_list.h"
#include "plugins/party/PartyRecords.h"

namespace {

using Galewind::Party::PartySearchHit;
using Galewind::Party::SearchResult;

// Each row's data text goes in as the single hit of a search result, sm_party_list_fill turns it
// into an entry of a fresh list, and that entry is compared with the texts the row expects.
TEST(OnlinePartyList, FoundPartiesBecomeEntryTexts)
{
    // `custom` and `indexed` are the JSON texts expected for customData and indexedData. The
    // rewrite works on the raw text: an escaped quote becomes a plain one, then a quote right
    // before { or right after } goes, so "a\"{b" ends as "a{b". Null, a missing member and
    // unparsable text all come out as null, while an empty string keeps its two quotes.
    const struct {
        const char* name;
        std::string data;
        std::string custom;
        std::string indexed;
    } cases[] = {
            {"escaped objects become nested ones", R"({"customData":"{\"lobby\":7}","indexedData":"{\"mode\":2,\"open\":true}"})",
             R"({"lobby":7})", R"({"mode":2,"open":true})"},
            {"an absent member reads null", R"({"indexedData":"{\"a\":[1,2]}"})", "null", R"({"a":[1,2]})"},
            {"a plain string stays a string", R"({"customData":"abc","indexedData":""})", R"("abc")", R"("")"},
            {"not JSON after the rewrite: both null", R"({"customData":"{\"x\":1}",)", "null", "null"},
            {"the rewrite is textual", R"({"customData":{"t":"a\"{b"}})", R"({"t":"a{b"})", "null"},
            {"nested objects stay", R"({"customData":{"k":{"v":1}},"indexedData":null})", R"({"k":{"v":1}})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sm_party_list_t list;
        SearchResult result;
        result.hits.push_back(PartySearchHit{"scene-1", c.data});
        sm_party_list_fill(list, result);
        // This is an ASSERT because entry 0 is read right after it.
        ASSERT_EQ(list.request.count, 1u);
        const sm_party_list_entry_t& entry = list.request.entries[0];
        EXPECT_EQ(entry.id, "scene-1");
        EXPECT_EQ(entry.type, "galewind.sceneId");
        EXPECT_EQ(entry.platform, sm_setting(sm_setting_t::party_id_platform));
        EXPECT_LE(entry.platform.size(), 11u);
        EXPECT_EQ(entry.custom_data, c.custom);
        EXPECT_EQ(entry.indexed_data, c.indexed);
    }
    // A quote before a brace inside a string value is rewritten too.
    EXPECT_EQ(sm_party_list_unescape(R"({"a":"x\"{y}\""})"), R"({"a":"x{y}"})");
}

TEST(OnlinePartyList, AShorterResultShowsOnlyItsCount)
{
    sm_party_list_t list;
    SearchResult three;
    for (const char* id : {"a", "b", "c"}) three.hits.push_back(PartySearchHit{id, "{}"});
    sm_party_list_fill(list, three);
    SearchResult one;
    one.hits.push_back(PartySearchHit{"z", "{}"});
    // The second fill puts "z" into entry 0 and leaves two entries past the count, so readers must
    // go by count and not by the vector's size.
    sm_party_list_fill(list, one);
    EXPECT_EQ(list.request.count, 1u);
    EXPECT_EQ(list.request.entries.size(), 3u) << "the vector never shrinks";
    // sm_party_list_get_entry takes no list, so the layer's global one has to be set for it.
    sm_layer.party_list = std::make_shared<sm_party_list_t>();
    sm_party_list_fill(*sm_layer.party_list, three);
    sm_party_list_fill(*sm_layer.party_list, one);
    sm_party_list_info_t info;
    EXPECT_TRUE(sm_party_list_get_entry(&info, 0));
    EXPECT_STREQ(info.id, "z");
    EXPECT_FALSE(sm_party_list_get_entry(&info, 1)) << "entries past the count are never returned";
    // The layer outlives this test, so the list is taken out again for the tests that follow.
    sm_layer.party_list.reset();
}

}  // namespace
