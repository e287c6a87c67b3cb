/*
 * Loads a side's character sprites and sequences into that side's slots and gives a player record
 * its starting values. The loaders read side and character from the record, so plr_setup stores
 * both before calling them. match_character_sets_load runs the same loaders on a temporary record,
 * so sets can be loaded without touching a live player.
 */
#include "match/plr.h"

#include <cstdio>
#include <cstring>

#include "engine/game.h"
#include "engine/spr_set.h"
#include "match/match.h"

void plr_folder(char out[5], int32_t character) {
    // The mask leaves one hexadecimal digit, so the name and its terminator fit five bytes:
    // character 10 gives "ch0a".
    std::snprintf(out, 5, "ch0%x", static_cast<unsigned>(character) & 0xF);
}

const char* plr_palette_name(int32_t side, int32_t character, int32_t other_character) {
    return side == 1 && character == other_character ? "pal1" : "main";
}

void plr_sets_load(plr_t* p) {
    char folder[5];
    plr_folder(folder, p->character);
    // Without a game, -1 matches no character and the palette stays "main".
    int32_t other = game ? game->character[0] : -1;
    spr_set_load(PLR_BODY_SET_SLOT + p->side, folder, plr_palette_name(p->side, p->character, other));
    // The file's catch-box sets and their count stay with the sequence slot (plr_catch_boxes).
    spr_seq_set_load(PLR_BODY_SEQ_SLOT + p->side, folder, "main", nullptr);
}

void plr_fx_sets_load(plr_t* p) {
    char folder[5];
    plr_folder(folder, p->character);
    spr_set_load(PLR_FX_SET_SLOT + p->side, folder, "fx");
    spr_seq_set_load(PLR_FX_SEQ_SLOT + p->side, folder, "fx", nullptr);
}

void match_character_sets_load(int32_t side, int32_t character) {
    plr_t player = {};
    player.side = static_cast<uint8_t>(side & 1);
    player.character = character;
    plr_fx_sets_load(&player);
    plr_sets_load(&player);
}

void plr_setup(plr_t* p, int32_t x, int32_t y, int32_t side, int32_t character, uint16_t random) {
    p->side = static_cast<uint8_t>(side & 1);
    p->character = character;
    plr_sets_load(p);
    plr_fx_sets_load(p);
    const int32_t set_slot = PLR_BODY_SET_SLOT + p->side, seq_slot = PLR_BODY_SEQ_SLOT + p->side;
    spr_init(&p->body, set_slot, "player body");
    spr_set_seq_set(&p->body, seq_slot);
    spr_init(&p->overlay, set_slot, "player overlay");
    spr_set_seq_set(&p->overlay, seq_slot);
    spr_init(&p->shadow, set_slot, "player shadow");
    spr_set_layer(&p->shadow, PLR_SHADOW_LAYER);
    p->hold_average = 4;
    p->flags = side == 0 ? PLR_ACTIVE : PLR_ACTIVE | PLR_FACING_LEFT;
    p->pose = 0;
    p->pose_prev = -1;  // the first tick starts the pose's animation
    p->gauge = 0;
    p->random = random;
    p->throw_bonus = 8;
    // Whole pixels become 18.14 fixed point: x = 100 is stored as 1638400.
    p->x = x << 14;
    p->y = y << 14;
    p->z = 0;
    // Filling with 0xFF bytes makes every int8_t entry -1, no direction; zero would read as octant
    // 0.
    std::memset(p->ring, -1, sizeof p->ring);
}
