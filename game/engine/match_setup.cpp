#include "engine/match_setup.h"

#include <cstring>

#include "netplay/svc.h"

namespace {

game_mode_t current_mode = GAME_MODE_FRONT_END;
match_setup_t setup = {};

}  // namespace

// The pictures and texts come from the sprite sets and "text.bin".
const game_rating_tier_row_t game_rating_tiers[GAME_RATING_TIERS + 1] = {
    {0, 0x6a1c0b01},    {200, 0x6a1c0b02},  {500, 0x6a1c0b03},  {900, 0x6a1c0b04}, {1400, 0x6a1c0b05},
    {2000, 0x6a1c0b06}, {2700, 0x6a1c0b07}, {3500, 0x6a1c0b08}, {3500, 0},
};
const uint32_t game_platform_label_other = 0x3b7e5a06;
// Kinds 4 and 7 have no label; 5 and 6 carry the generic one.
const uint32_t game_platform_labels[GAME_PLATFORM_KINDS] = {
    0x3b7e5a00, 0x3b7e5a01, 0x3b7e5a02, 0x3b7e5a03, 0, game_platform_label_other, game_platform_label_other, 0,
};

game_mode_t game_mode_get() { return current_mode; }

void game_mode_set(game_mode_t mode) {
    if (current_mode == GAME_MODE_ONLINE) svc_table.netplay_quit();
    current_mode = mode;
    std::memset(&setup, 0, sizeof setup);
    if (mode == GAME_MODE_ONLINE) setup.online.local_place = -1;
}

match_setup_t* match_setup_get() { return &setup; }
match_setup_t* match_setup_online_get() { return &setup; }

void match_setup_clear() {
    std::memset(&setup, 0, sizeof setup);
    setup.online.local_place = -1;
}

bool match_setup_end_is_void() { return setup.online.session_event == 5 || setup.online.session_event == 6; }

void match_setup_fetch_names() {
    for (int32_t place = 0; place < 2; ++place) {
        svc_profile_t profile = {};
        if (!svc_table.session_get_player_profile(&profile, place)) continue;
        char* name = setup.online.name[place];
        std::memset(name, 0, MATCH_NAME_SIZE);
        if (profile.name) std::strncpy(name, profile.name, MATCH_NAME_SIZE - 1);
        setup.online.rating[place] = static_cast<uint32_t>(profile.rating);
    }
}

int32_t game_rating_tier(int32_t rating) {
    int32_t tier = 0;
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
    if (upper) *upper = game_rating_tiers[tier + 1].lower;
}

namespace {
uint32_t label_of(int32_t kind) { return kind >= 0 && kind < GAME_PLATFORM_KINDS ? game_platform_labels[kind] : 0; }
}  // namespace

uint32_t game_platform_label(int32_t kind) {
    int32_t own = svc_table.platform_get_kind();
    if (!label_of(own)) return 0;
    if (kind == own) return label_of(kind);
    if (own == 0 && label_of(kind)) return label_of(kind);
    return game_platform_label_other;
}
