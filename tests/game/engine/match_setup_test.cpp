// Game mode, the match set-up record, rating tiers and platform labels.
#include <gtest/gtest.h>

#include <string>

#include "engine/content_keys.h"
#include "engine/match_setup.h"
#include "netplay/svc.h"

namespace {

// Changes the game mode and checks what becomes of the shared match record and of net play, then
// checks the rating and platform lookups against tables of expected values. Calls to the online
// service go through svc_table, where a test puts its own function and sees the effect through a
// counter or the record. The fixture puts the table and the mode back afterwards, since both are
// global. The last test ties the lookups to the content keys.
int quits;
void count_quit() { ++quits; }

struct MatchSetupTest : ::testing::Test {
    void SetUp() override { quits = 0; }
    void TearDown() override {
        // The defaults go back before the mode changes: leaving online mode calls netplay_quit,
        // which would otherwise still be the test's own function.
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
};

TEST_F(MatchSetupTest, ModeChangesClearTheRecordAndLeavingOnlineQuitsNetPlay) {
    svc_table.netplay_quit = count_quit;
    game_mode_set(GAME_MODE_ARCADE);
    // A non-zero score, so that the clearing done by the next mode change can be seen.
    match_setup_get()->arcade.score = 1234;
    game_mode_set(GAME_MODE_ONLINE);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(match_setup_get()->arcade.score, 0u);
    EXPECT_EQ(match_setup_online_get()->online.local_place, -1);
    match_setup_online_get()->online.local_place = 1;
    game_mode_set(GAME_MODE_ONLINE);  // online again: quits first, place unknown again
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(match_setup_online_get()->online.local_place, -1);
    game_mode_set(GAME_MODE_LOCAL);
    EXPECT_EQ(quits, 2);
    // Outside online mode match_setup_online_get reports place 0, while a freshly cleared record
    // read through match_setup_get holds -1, as the end of this test shows.
    EXPECT_EQ(match_setup_online_get()->online.local_place, 0);
    EXPECT_EQ(game_mode_get(), GAME_MODE_LOCAL);
    match_setup_get()->online.winner = 3;
    // Clearing is more than zeroing: the winner returns to 0 but the local place to -1, because 0
    // is a real place.
    match_setup_clear();
    EXPECT_EQ(match_setup_get()->online.winner, 0);
    EXPECT_EQ(match_setup_get()->online.local_place, -1);
}

TEST_F(MatchSetupTest, EndIsVoidOnMismatchOrClosedSession) {
    // Codes 4 and 7 lie on either side of the void ones, so a check that is one too wide fails
    // here.
    const struct { int32_t code; bool is_void; } rows[] = {{0, false}, {4, false}, {5, true}, {6, true}, {7, false}};
    for (const auto& r : rows) {
        match_setup_get()->online.session_event = r.code;
        EXPECT_EQ(match_setup_end_is_void(), r.is_void) << r.code;
    }
}

// Kept at file scope because profile_of hands out a pointer into it, which must stay valid after
// that function returns.
std::string long_name(200, 'n');
bool profile_of(svc_profile_t* p, int32_t place) {
    // Place 1 has no profile; the false result must leave its name and rating in the record alone.
    if (place == 1) return false;
    p->name = long_name.c_str();
    p->rating = 1450;
    return true;
}

TEST_F(MatchSetupTest, FetchNamesCutsAt127AndKeepsPlacesWithoutProfile) {
    game_mode_set(GAME_MODE_ONLINE);
    // Set after the mode change, which would have cleared it.
    std::snprintf(match_setup_get()->online.name[1], MATCH_NAME_SIZE, "kept");
    match_setup_get()->online.rating[1] = 77;
    svc_table.session_get_player_profile = profile_of;
    match_setup_fetch_names();
    EXPECT_EQ(std::string(match_setup_get()->online.name[0]), std::string(127, 'n'));
    EXPECT_EQ(match_setup_get()->online.rating[0], 1450u);
    EXPECT_STREQ(match_setup_get()->online.name[1], "kept");
    EXPECT_EQ(match_setup_get()->online.rating[1], 77u);
}

TEST(RatingTiers, TiersIconsAndRanges) {
    // A tier's lower bound belongs to that tier: 199 is still tier 0 and 200 is tier 1. Anything
    // negative falls into tier 0 and anything from 3500 up into tier 7.
    const struct { int32_t rating, tier; } tiers[] = {
        {-5, 0}, {0, 0}, {199, 0}, {200, 1}, {499, 1}, {500, 2}, {900, 3}, {1400, 4},
        {2000, 5}, {2700, 6}, {3499, 6}, {3500, 7}, {100000, 7}, {INT32_MIN, 0},
    };
    for (const auto& t : tiers) EXPECT_EQ(game_rating_tier(t.rating), t.tier) << t.rating;
    // The upper value is the next tier's lower bound. The last tier has no next one, so both
    // values are 3500, and a tier past the end is treated as the last.
    const struct { int32_t tier, lower, upper; } ranges[] = {
        {0, 0, 200}, {1, 200, 500}, {6, 2700, 3500}, {7, 3500, 3500}, {9, 3500, 3500},
    };
    for (const auto& r : ranges) {
        // Both start at -1, which no row expects, so an output left unwritten shows up.
        int32_t lo = -1, hi = -1;
        game_rating_tier_range(r.tier, &lo, &hi);
        EXPECT_EQ(lo, r.lower) << r.tier;
        EXPECT_EQ(hi, r.upper) << r.tier;
    }
    for (int32_t t = 0; t < 8; ++t) EXPECT_NE(game_rating_tier_icon(t), 0u) << t;
    EXPECT_EQ(game_rating_tier_icon(12), game_rating_tier_icon(7));
    EXPECT_EQ(game_rating_tier_icon(-3), game_rating_tier_icon(0));  // never reads before the table
}

int32_t own_kind;
int32_t own() { return own_kind; }

TEST_F(MatchSetupTest, PlatformLabels) {
    svc_table.platform_get_kind = own;
    const uint32_t other = game_platform_label_other;
    // Each row is the player's own kind, the kind asked about and the label expected. Own kind 0
    // sees the labels of 0 and 1, own kind 1 only that of 1, and other kinds get the generic
    // label. Own kinds 4, 7 and -1 get 0, no label at all, while 5 and 6 get the generic one.
    const struct { int32_t own, kind; uint32_t label; } rows[] = {
        {0, 0, game_platform_labels[0]}, {0, 1, game_platform_labels[1]}, {0, 4, other}, {0, 7, other},
        {0, 9, other},  {1, 1, game_platform_labels[1]}, {1, 0, other}, {1, 2, other},
        {4, 1, 0},      {7, 0, 0},  {-1, 0, 0},  {6, 6, other}, {5, 1, other},
    };
    for (const auto& r : rows) {
        own_kind = r.own;
        EXPECT_EQ(game_platform_label(r.kind), r.label) << r.own << " " << r.kind;
    }
    // These table entries are empty, so the generic label that own kind 0 gets for 4 and 7 cannot
    // have come straight from the table.
    EXPECT_EQ(game_platform_labels[4], 0u);
    EXPECT_EQ(game_platform_labels[7], 0u);
    // The default own kind (6) shows the generic label for everyone.
    svc_reset_defaults();
    EXPECT_EQ(game_platform_label(0), other);
}

// The tier pictures and the platform labels are keys of the one content table, so the generator
// writes them: the pictures in the widget's set "menu"/"common", the labels in "text.bin".
TEST(RatingTiers, PicturesAndLabelsAreKeysTheGeneratorWrites) {
    auto image_key = [](uint32_t hash) -> const content_key_t* {
        for (const content_key_t& k : content_image_keys)
            if (k.hash == hash) return &k;
        return nullptr;
    };
    auto text_key = [](uint32_t hash) {
        for (const content_text_key_t& k : content_text_keys)
            if (k.hash == hash) return true;
        return false;
    };
    for (int32_t t = 0; t < GAME_RATING_TIERS; ++t) {
        const content_key_t* k = image_key(game_rating_tier_icon(t));
        // Stops the test here when the key is missing, as the next checks read through the
        // pointer.
        ASSERT_NE(k, nullptr) << "tier " << t;
        EXPECT_STREQ(k->set, "menu") << "tier " << t;
        EXPECT_STREQ(k->file, "common") << "tier " << t;
    }
    for (uint32_t label : game_platform_labels) {
        // A zero entry means no label, so there is no key to look for.
        if (label) {
            EXPECT_TRUE(text_key(label)) << std::hex << label;
        }
    }
    EXPECT_TRUE(text_key(game_platform_label_other));
}

}  // namespace
