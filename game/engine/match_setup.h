// The game mode and the match set-up record that menus, the match and net play share, and the
// rating-tier and platform-label tables of the online screens.
#pragma once

#include <cstdint>

enum game_mode_t : int32_t {
    GAME_MODE_FRONT_END = 0,
    GAME_MODE_ONLINE = 1,
    GAME_MODE_LOCAL = 2,
    GAME_MODE_ARCADE = 3,
    GAME_MODE_TRAINING = 4,
};

enum { MATCH_NAME_SIZE = 128, MATCH_SETUP_SIZE = 512 };

// Arcade view (game mode 3).
struct match_setup_arcade_t {
    uint32_t score;
    uint32_t bonus_gauge;      // a credit for each 50000
    uint8_t credits;           // at most 99
    uint8_t continues_used;
    uint8_t route;             // route variant 0 or 1
    uint8_t local_side;        // the human player's side
    uint8_t difficulty;        // 0..2
    uint8_t opponents[9];      // opponent character by 2 x stage kind + branch
    uint8_t spare[2];
    int32_t stage_kind;        // 0..4 the matches, 5 and 6 the bonus stages
    uint8_t stage_counter;
    uint8_t branch;
    uint8_t cpu_strength;      // at most 128
    uint8_t reserved;
    int16_t seed;
    char score_text[20];       // "%d" texts of the map panel
    char credits_text[20];
    uint32_t stage_result;     // 0 none, 1 won, 2 continue taken, 3 game over
};

// Online view (game mode 1).
struct match_setup_online_t {
    uint16_t start_value;      // seeds the match's random state and tick counter on both peers
    int32_t local_place;       // 0 or 1; negative while watching or unknown
    uint8_t notice_pending;
    int32_t session_event;     // 5 state check mismatch, 6 session closed
    int32_t match_kind;        // 1..4; 4 = lobby
    char name[2][MATCH_NAME_SIZE];
    uint32_t rating[2];
    uint32_t netplay_word;
    uint8_t in_match;
    uint8_t spectating;
    uint8_t watcher_left;
    uint8_t left_sides;        // bit p: the player of place p left
    uint8_t netplay_bytes[14];
    uint8_t rematch;           // both sides voted for a rematch
    uint8_t rematch_allowed;   // the match's kind and wins allow a rematch vote
    uint8_t sets[2];
    uint8_t last_chooser;      // the side that chose the court last (court select)
    int32_t winner;            // 0 none yet, 1 draw, 2 side 0 won, 3 side 1 won
    uint8_t wins[2];
    uint16_t netplay_count;
};

// One record, two views over the same storage; zero-filled by every mode change.
union match_setup_t {
    match_setup_arcade_t arcade;
    match_setup_online_t online;
    uint8_t bytes[MATCH_SETUP_SIZE];
};

game_mode_t game_mode_get();
void game_mode_set(game_mode_t mode);
match_setup_t* match_setup_get();
match_setup_t* match_setup_online_get();
void match_setup_clear();
bool match_setup_end_is_void();
void match_setup_fetch_names();

enum { GAME_RATING_TIERS = 8, GAME_PLATFORM_KINDS = 8 };
struct game_rating_tier_row_t {
    int32_t lower;
    uint32_t picture;  // image hash, 0 = none
};
// Eight tiers and the closing row {3500, none}.
extern const game_rating_tier_row_t game_rating_tiers[GAME_RATING_TIERS + 1];
// Text hashes by platform kind (0 = none); and the generic other-platform label.
extern const uint32_t game_platform_labels[GAME_PLATFORM_KINDS];
extern const uint32_t game_platform_label_other;

int32_t game_rating_tier(int32_t rating);
uint32_t game_rating_tier_icon(int32_t tier);
void game_rating_tier_range(int32_t tier, int32_t* lower, int32_t* upper);
uint32_t game_platform_label(int32_t kind);
