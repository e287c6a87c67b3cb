// What the two bonus stages share: their match record and court, their world tick and their exit.
#include <cstring>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "match/match_drive.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"

namespace {
enum { MUSIC_BONUS = 367, CROWD_DENSITY = 128 };
}

// Null means that the match record or the tally could not be allocated, and the caller must then
// give up its own init. inst->data takes the record early, as the update and the exit read it from
// there.
match_ctx_t* arcade_bonus_begin(screen_inst_t* inst, int32_t x, int32_t y, const match_hooks_t* hooks) {
    match_ctx_t* m = match_ctx_alloc();
    if (!m) return nullptr;
    inst->data = m;
    m->hooks = hooks;
    match_ctx_activate(m);
    ui_menu_reset(ui_layer());
    ui_fade_clear();
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    // The player sits in slot 0 whichever side is local; the side only picks the character.
    match_player_setup(m, 0, x, y, game->character[a.local_side & 1]);
    disc_set_appearance(m, &m->disc, court_get_current()->disc_color, 0);
    match_fx_textures_load(m);
    // The crowd's sequences live in the screen arena: load them afresh, as every match screen does.
    spr_set_load(COURT_CROWD_SET_SLOT, "round", "spe");
    spr_seq_set_load(COURT_CROWD_SEQ_SLOT, "round", "spe", nullptr);
    court_setup(m, game->court, game_tick_count(), CROWD_DENSITY);
    match_ui_sets_load();
    void* tally = mem_arena_alloc(&game->screen_arena, sizeof(arcade_tally_t), 16);
    if (!tally) return nullptr;
    std::memset(tally, 0, sizeof(arcade_tally_t));
    m->court_objects.tally = tally;
    ui_layer()->active = 0;
    ui_background_set(UI_BG_NONE);
    snd_music_play(MUSIC_BONUS);
    snd_music_param_set(true);
    return m;
}

void arcade_bonus_world_tick(match_ctx_t* m, const match_phase_fn* phases, void (*extra)(match_ctx_t* m)) {
    ++m->tick;
    match_stats_tick_begin(&m->side_rec->stats, m->tick);
    // The updates below run on each tick; shown only tells them whether to draw.
    const int32_t shown = scr_drawing_tick() ? 1 : 0;
    spr_set_layer_mask(0xFFFF);
    gfx_camera_submit(&match_court_camera);
    gfx_camera_submit(&match_camera);
    spr_update(&m->lone, 1, shown);
    for (plr_t& p : m->players)
        if (p.flags & PLR_ACTIVE) plr_tick(m, &p, 1, shown);
    spr_array_update(m->block, MATCH_BLOCK_SPRITES, 1, shown);
    // The disc moves before the catch test and before extra, so both see this tick's position.
    disc_tick(m, &m->disc);
    rnd_lfsr_next(&m->random);
    spr_array_update(m->disc_sprites, MATCH_DISC_SPRITES, 1, shown);
    if ((m->disc.flags & DISC_CATCHABLE) && m->disc.state != DISC_ST_HELD && (m->players[0].flags & PLR_ACTIVE))
        plr_check_catch(&m->players[0], &m->disc);
    if (extra) extra(m);
    spr_array_update(m->court_sprites, COURT_SPRITES, 1, shown);
    if (m->court_objects.layout) spr_array_update(m->court_objects.layout, m->court_objects.layout_count, 1, shown);
    dmx_update_bonus(m);
    dmx_texture_upload(&m->board);
    spr_array_update(m->player_fx_rest, 4, 1, shown);
    // A phase returns -1 to stay, or the index of the next one, which first runs on the following
    // tick. The mask lets 3 through, so a table needs an entry for each value its phases return.
    const int32_t next = phases[m->phase & 3](m);
    if (next >= 0) m->phase = next;
    match_camera_update(m);
    match_draw(m);
}

int32_t arcade_bonus_exit(screen_inst_t* inst) {
    if (auto* m = static_cast<match_ctx_t*>(inst->data); m && m->side_rec) match_stats_commit_all(&m->side_rec->stats);
    snd_stop_all();
    match_setup_get()->arcade.stage_result = 1;
    scr_set_next(&arcade_map_screen);
    // The tally and the stage record live in the screen arena and hang on the match record, so
    // match_current is dropped before the arena is reset.
    match_current = nullptr;
    mem_arena_reset(&game->screen_arena);
    return 1;
}
