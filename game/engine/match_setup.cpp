/*
 * Keeps the current game mode and the single set-up record shared by its arcade and online views,
 * and answers rating-tier and platform-label questions from constant tables. Changing the mode
 * wipes the record, so a mode's values must be written after game_mode_set. Player names and
 * ratings are copied in from the netplay service on request.
 */
#include "engine/match_setup.h"

#include <cstring>

#include "engine/content_keys_interface.h"
#include "netplay/svc.h"

namespace {

game_mode_t current_mode = GAME_MODE_FRONT_END;
match_setup_t setup = {};

}  // namespace

// The pictures ("menu"/"common") and texts ("text.bin") are keys of the one table.
const game_rating_tier_row_t game_rating_tiers[GAME_RATING_TIERS + 1] = {
    {0, IMG_RATING_TIER_0},    {200, IMG_RATING_TIER_1},  {500, IMG_RATING_TIER_2},  {900, IMG_RATING_TIER_3},
    {1400, IMG_RATING_TIER_4}, {2000, IMG_RATING_TIER_5}, {2700, IMG_RATING_TIER_6}, {3500, IMG_RATING_TIER_7},
    {3500, 0},
};
const uint32_t game_platform_label_other = TXT_PLATFORM_OTHER;
// Kinds 4 and 7 have no label; 5 and 6 carry the generic one.
const uint32_t game_platform_labels[GAME_PLATFORM_KINDS] = {
    TXT_PLATFORM_0, TXT_PLATFORM_1, TXT_PLATFORM_2, TXT_PLATFORM_3, 0, TXT_PLATFORM_OTHER, TXT_PLATFORM_OTHER, 0,
};

game_mode_t game_mode_get() { return current_mode; }

void game_mode_set(game_mode_t mode) {
    // Runs while the old mode and record are still in place, and also when online is set again
    // over online.
    if (current_mode == GAME_MODE_ONLINE) svc_table.netplay_quit();
    current_mode = mode;
    std::memset(&setup, 0, sizeof setup);
    // Zero would name the first player's place, so unknown needs a negative value.
    if (mode == GAME_MODE_ONLINE) setup.online.local_place = -1;
}

match_setup_t* match_setup_get() { return &setup; }
match_setup_t* match_setup_online_get() { return &setup; }

// Resets the record for online use without changing the mode or quitting netplay.
void match_setup_clear() {
    std::memset(&setup, 0, sizeof setup);
    setup.online.local_place = -1;
}

bool match_setup_end_is_void() { return setup.online.session_event == 5 || setup.online.session_event == 6; }

void match_setup_fetch_names() {
    for (int32_t place = 0; place < 2; ++place) {
        svc_profile_t profile = {};
        // A failed query leaves that place's earlier name and rating untouched.
        if (!svc_table.session_get_player_profile(&profile, place)) continue;
        char* name = setup.online.name[place];
        std::memset(name, 0, MATCH_NAME_SIZE);
        // At most 127 bytes are copied into the cleared field, so the name stays terminated.
        if (profile.name) std::strncpy(name, profile.name, MATCH_NAME_SIZE - 1);
        setup.online.rating[place] = static_cast<uint32_t>(profile.rating);
    }
}

int32_t game_rating_tier(int32_t rating) {
    int32_t tier = 0;
    // The last bound reached wins, so the rows must ascend: 950 passes 0, 200, 500 and 900 and
    // gives tier 3. Negative ratings stay in tier 0, and the closing row is never chosen.
    for (int32_t t = 0; t < GAME_RATING_TIERS; ++t)
        if (rating >= game_rating_tiers[t].lower) tier = t;
    return tier;
}

uint32_t game_rating_tier_icon(int32_t tier) {
    if (tier < 0) tier = 0;
    return game_rating_tiers[tier > 7 ? 7 : tier].picture;
}

void game_rating_tier_range(int32_t tier, int32_t* lower, int32_t* upper) {
    if (tier < 0) tier = 0;
    if (tier > 7) tier = 7;
    if (lower) *lower = game_rating_tiers[tier].lower;
    // The upper bound is the next row's lower one: tier 2 gives 500 and 900, while tier 7 meets
    // the closing row and gives 3500 twice.
    if (upper) *upper = game_rating_tiers[tier + 1].lower;
}

namespace {
uint32_t label_of(int32_t kind) { return kind >= 0 && kind < GAME_PLATFORM_KINDS ? game_platform_labels[kind] : 0; }
}  // namespace

uint32_t game_platform_label(int32_t kind) {
    int32_t own = svc_table.platform_get_kind();
    if (!label_of(own)) return 0;
    if (kind == own) return label_of(kind);
    // Only own kind 0 sees the specific labels of other kinds; elsewhere a differing kind gets the
    // generic label.
    if (own == 0 && label_of(kind)) return label_of(kind);
    return game_platform_label_other;
}
