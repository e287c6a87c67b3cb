// Profiles: the service's documents read into profile records, and the fetch's refusals.
#include "online/profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/client.h"
#include "online_kit.h"

namespace {

using onlinekit::LogCapture;

// Returns a pointer into a static string, so it outlives the call but holds until the next one:
// the caller must copy the text before asking for another name. The cast to unsigned char is
// needed because toupper is undefined for negative values other than EOF.
const char* display_upper(const char* name)
{
    static std::string shown;
    shown = name;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return shown.c_str();
}

// The name serves twice, as the label in failure messages and as the user id after "id-".
struct Fixture {
    const char* name;
    sm_service_profile_t documents;
    // Expected words 0..5, 15..17 and 7..11, then the identity.
    std::vector<int32_t> words;  // indices 0,1,2,3,4,5,15,16,17,7,8,9,10,11
    const char* display_name;
    int32_t platform_kind;
    const char* platform_user;
    // Set for the fixtures that end with "Player": a missing, unreadable or non-text display name.
    bool default_name;  // code 64 logged
};

TEST(OnlineProfiles, DocumentsBecomeProfileRecords)
{
    LogCapture log;
    sm_hooks.sm_hook_display_name = display_upper;
    // Matches the inner key in the fixtures' platforms objects. The outer key is the profile's own
    // platform, so "moon" with {"moon":{"storefront":"m1"}} yields the user m1 although the kind
    // is unknown.
    sm_platform_get().data = "storefront";
    // In the first row level 12 fills words 0 to 2, rating 1500 words 3 and 4, bestRating 1620
    // word 5 and lobbyScore 40 words 15 to 17. Word 2 does not go below 0, so level -5 gives -5,
    // -5, 0. Fractions are cut, not floored: -2.9 becomes -2, where floor would give -3. A number
    // in quotes or one as large as 1e300 reads as 0.
    const std::vector<Fixture> fixtures = {
            {"whole profile",
             {{"mf2stats", R"({"level":12,"rating":1500,"bestRating":1620,"lobbyScore":40,"wins":9,"losses":4,
                 "sets":30,"streak":3,"bestStreak":5})"},
              {"user", R"({"displayName":"ann","platform":"storefront","platforms":{"storefront":{"storefront":"7656"}}})"}},
             {12, 12, 12, 1500, 1500, 1620, 40, 40, 40, 9, 4, 30, 3, 5},
             "ANN", 0, "7656", false},
            {"negative level and a lobby score",
             {{"mf2stats", R"({"level":-5,"lobbyScore":7})"}, {"user", R"({"displayName":"b"})"}},
             {-5, -5, 0, 0, 0, 0, 7, 7, 7, 0, 0, 0, 0, 0},
             "B", 6, "", false},
            {"no rating: words 3 and 4 are 0",
             {{"mf2stats", R"({"level":2,"bestRating":9})"}, {"user", R"({"displayName":"c"})"}},
             {2, 2, 2, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0},
             "C", 6, "", false},
            {"fractions cut toward zero", {{"mf2stats", R"({"rating":2.9,"wins":-2.9})"}, {"user", R"({"displayName":"d"})"}},
             {0, 0, 0, 2, 2, 0, 0, 0, 0, -2, 0, 0, 0, 0},
             "D", 6, "", false},
            {"no identity document: the default name", {{"mf2stats", R"({"level":1})"}},
             {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             "Player", 6, "", true},
            {"unknown platform: kind 6, user still read by its name",
             {{"user", R"({"displayName":"e","platform":"moon","platforms":{"moon":{"storefront":"m1"}}})"}},
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             "E", 6, "m1", false},
            {"documents of the wrong shape read as absent",
             {{"mf2stats", R"({"level":"12","rating":[1],"wins":{"x":1},"losses":1e300})"},
              {"user", R"({"displayName":5,"platform":{"a":1},"platforms":"none"})"}},
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             "Player", 6, "", true},
            {"invalid JSON and empty documents", {{"mf2stats", "{not json"}, {"user", ""}},
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             "Player", 6, "", true},
            {"a second platform kind", {{"user", R"({"displayName":"f","platform":"web"})"}},
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             "F", 5, "", false},
    };
    // Must stay in the order of Fixture::words: words[6] is compared with word 15 and words[9]
    // with word 7.
    const int indices[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 7, 8, 9, 10, 11};
    for (const Fixture& f : fixtures) {
        // Cleared per fixture, so the sm_64 check below sees this conversion's lines and not those
        // of an earlier row.
        LogCapture::clear();
        // A fresh request each time, because the stats reader carries earlier values over into the
        // new record.
        sm_profiles_req_t request;
        sm_profiles_convert(request, {{"id-" + std::string(f.name), f.documents}});
        ASSERT_EQ(request.count, 1u) << f.name;
        const sm_profile_t& p = request.entries[0];
        EXPECT_EQ(p.user_id, "id-" + std::string(f.name));
        for (std::size_t i = 0; i < f.words.size(); ++i)
            EXPECT_EQ(p.stats[indices[i]], f.words[i]) << f.name << ": word " << indices[i];
        // These ten words and the fourteen in indices cover words 0 to 23, so a value written to
        // the wrong word shows up here.
        for (int w : {6, 12, 13, 14, 18, 19, 20, 21, 22, 23}) EXPECT_EQ(p.stats[w], 0) << f.name << ": word " << w;
        EXPECT_EQ(p.display_name, f.display_name) << f.name;
        EXPECT_EQ(p.platform_kind, f.platform_kind) << f.name;
        EXPECT_EQ(p.platform_user, f.platform_user) << f.name;
        EXPECT_EQ(LogCapture::has("sm_64"), f.default_name) << f.name;
    }
}

TEST(OnlineProfiles, AShorterAnswerKeepsTheOlderEntriesBeyondTheCount)
{
    LogCapture log;
    sm_profiles_req_t request;
    sm_profile_map_t five, three;
    // The pieces join into {"displayName":"n0"} and so on up to n4.
    for (int i = 0; i < 5; ++i) five["u" + std::to_string(i)] = {{"user", R"({"displayName":"n)" + std::to_string(i) + R"("})"}};
    for (int i = 0; i < 3; ++i) three["v" + std::to_string(i)] = {};
    sm_profiles_convert(request, five);
    // Overwrites entries 0 to 2 and lowers count to 3 while the list keeps its five entries.
    // Whoever reads the entries has to stop at count, since u3 and u4 are left from the earlier
    // answer.
    sm_profiles_convert(request, three);
    EXPECT_EQ(request.count, 3u);
    ASSERT_EQ(request.entries.size(), 5u);
    EXPECT_EQ(request.entries[0].user_id, "v0");
    EXPECT_EQ(request.entries[3].user_id, "u3");
    EXPECT_EQ(request.entries[4].display_name, "n4");
}

TEST(OnlineProfiles, TheStatsReaderKeepsThePreviousValues)
{
    sm_profile_t profile;
    profile.stats[0] = 4;
    profile.stats[2] = 10;
    profile.stats[3] = 1400;
    // Level 6 goes to word 0 and the old 4 moves to word 1; rating 1450 goes to word 3 and the old
    // 1400 to word 4. Word 2 keeps the higher value, so 10 stays against 6.
    sm_profile_read_stats(profile, {{"mf2stats", R"({"level":6,"rating":1450})"}});
    EXPECT_EQ(profile.stats[0], 6);
    EXPECT_EQ(profile.stats[1], 4);
    EXPECT_EQ(profile.stats[2], 10);
    EXPECT_EQ(profile.stats[3], 1450);
    EXPECT_EQ(profile.stats[4], 1400);
}

TEST(OnlineProfiles, TheDisplayOptionsAreTwoSettingPairs)
{
    const auto& options = sm_profile_display_options();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options.at(sm_setting(sm_setting_t::profile_option_key_1)), sm_setting(sm_setting_t::profile_option_value_1));
    // Compares addresses: both calls must return the same object, not an equal copy.
    EXPECT_EQ(&options, &sm_profile_display_options());
}

TEST(OnlineProfiles, AFetchIsRefusedWithItsCode)
{
    LogCapture log;
    auto app = std::make_shared<sm_app_t>();
    // Catches runtime_error alone, so a failure of another type escapes and fails the test. A
    // success is reported by ADD_FAILURE, which does not throw.
    const auto fails_with = [](pplx::task<void> task, const char* text) {
        try {
            task.get();
            ADD_FAILURE() << "succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    fails_with(sm_profiles_worker(nullptr, {"a"}, app), "sm_42");
    auto request = std::make_shared<sm_profiles_req_t>();
    // begin() makes the request active, which is what the next fetch is refused for; clear() then
    // frees it, so the last call gets as far as sm_31.
    request->begin();
    fails_with(sm_profiles_worker(request, {"a"}, app), "sm_05");
    request->clear();
    fails_with(sm_profiles_worker(request, {"a"}, app), "sm_31");
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"sm_42", "sm_05", "sm_31"}));
    // A refused fetch must not leave the request active, or each later fetch would be refused with
    // sm_05.
    EXPECT_FALSE(request->active());
}

TEST(OnlineProfiles, TheAnswerIsDroppedWhenTheRequestWasResetOrIsGone)
{
    LogCapture log;
    auto request = std::make_shared<sm_profiles_req_t>();
    const sm_profile_map_t answer = {{"u1", {{"user", R"({"displayName":"x"})"}}}};
    // Unlike fails_with above, success is a valid outcome here and comes back as "ok".
    const auto text_of = [](pplx::task<void> task) {
        try {
            task.get();
            return std::string("ok");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    // Stored.
    request->begin();
    EXPECT_EQ(text_of(sm_profiles_done(request, pplx::task_from_result(answer))), "ok");
    EXPECT_EQ(request->count, 1u);
    EXPECT_FALSE(request->active());
    // Reset meanwhile: dropped with code 4, entries as they were.
    request->begin();
    request->reset();
    // A marker entry: count 0 and one entry afterwards show that the late answer left the record
    // alone.
    request->entries.push_back({});
    EXPECT_EQ(text_of(sm_profiles_done(request, pplx::task_from_result(answer))), "sm_04");
    EXPECT_EQ(request->count, 0u);
    EXPECT_EQ(request->entries.size(), 1u);
    // A failed call: count 0, idle, code 7.
    request->begin();
    // Gives the failure a count to clear; with 0 here the check below would prove nothing.
    request->count = 3;
    EXPECT_EQ(text_of(sm_profiles_done(request, pplx::task_from_exception<sm_profile_map_t>(std::runtime_error("x")))),
              "sm_07");
    EXPECT_EQ(request->count, 0u);
    EXPECT_FALSE(request->active());
    // Gone: code 42.
    std::weak_ptr<sm_profiles_req_t> weak = request;
    // This was the last owner, so weak is now expired and there is no record left to store into.
    request.reset();
    EXPECT_EQ(text_of(sm_profiles_done(weak, pplx::task_from_result(answer))), "sm_42");
    // A stored answer logs a line too, sm_62, although its task ends without a failure. The other
    // three are the codes the tasks failed with.
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"sm_62", "sm_04", "sm_07", "sm_42"}));
}

}  // namespace
