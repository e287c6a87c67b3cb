/*
 * Runs one lesson as a match screen, from the title banner to the saved progress. Each update
 * ticks the world, and lesson_world_tick ends by running the current phase: the intro, then the
 * objectives. lesson_objective_step announces an objective, counts its successes and hands its
 * script to the launcher callback, which serves from it. The two sides meet in lesson_state, where
 * the success count also selects the disc to serve, while MATCH_POINT_OVER holds the launcher back
 * between objectives. Once m->over is set the update reports the end, and exit stores the result
 * if the passed flag is set.
 */
#include "modes/lesson_match.h"

#include <cstdio>
#include <cstring>

#include "engine/content_keys_lesson.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "match/match_drive.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_list.h"
#include "modes/lesson_prompt.h"

namespace {

enum { UI_SET_SLOT = 1, COURT_LESSON = 14, DISC_TEXTURE_LESSON = 2, PUPIL_INSET = 77, POPUP_COUNTED = 5, POPUP_MET = 6 };
enum { ACTION_LOCK = 2, ACTION_UNLOCK = 7, SERVE_DELAY = 30 };
enum phase_id : int32_t { PHASE_INTRO = 0, PHASE_OBJECTIVES = 1 };
enum objectives_step : int32_t { STEP_COUNTDOWN = 0, STEP_OBJECTIVES = 1, STEP_FINISH = 2 };
enum : uint16_t { LAYER_INTRO_BANNER = 0xC000 | 200, LAYER_INTRO = 0xC000 | 250, LAYER_PANEL = 0xC000,
                  LAYER_PANEL_TEXT = 0xC002, LAYER_BANNER = 0xC200 };
constexpr int32_t kFixedFocusY = 0xC40000;  // the play view of the match phases, zoom 1.0

constexpr uint32_t kTitles[LESSONS] = {IMG_LESSON_TITLE_0, IMG_LESSON_TITLE_1, IMG_LESSON_TITLE_2, IMG_LESSON_TITLE_3,
                                       IMG_LESSON_TITLE_4, IMG_LESSON_TITLE_5, IMG_LESSON_TITLE_6};

// An index outside the table falls back to lesson 0.
const lesson_t& lesson() { return lessons[lesson_index >= 0 && lesson_index < LESSONS ? lesson_index : 0]; }
sprite_t* own(int32_t i) { return &lesson_state.sprites[i]; }
plr_t& pupil(match_ctx_t* m) { return m->players[0]; }
bool pupil_locked(const match_ctx_t* m) { return m->players[0].control & PLR_NO_INPUT; }

void image(sprite_t* s, uint32_t hash, float x, float y, uint16_t layer) {
    spr_init_image(s, UI_SET_SLOT, hash);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer);
}

void text(sprite_t* s, int16_t size, uint8_t align, int32_t preset, const char* t, float x, float y, uint16_t layer) {
    spr_init_text(s, 0, size, align, t);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer);
    spr_set_color_preset(s, preset);
}

void panel_build(const lesson_objective_t& o) {
    spr_array_free(own(LESSON_SPR_PANEL), 3);
    // The opening "0/n" has a buffer outside L.current, whose counter_text takes over from the
    // first success on.
    std::snprintf(lesson_state.first_counter_text, sizeof lesson_state.first_counter_text, "0/%d", o.repetitions);
    image(own(LESSON_SPR_PANEL), IMG_LESSON_PANEL, 1920.0f, 820.0f, LAYER_PANEL);
    text(own(LESSON_SPR_PANEL + 1), 48, FONT_ALIGN_RIGHT | FONT_ALIGN_BOTTOM, 3, loc_get(o.caption), 1820.0f, 828.0f,
         LAYER_PANEL_TEXT);
    text(own(LESSON_SPR_PANEL + 2), 48, FONT_ALIGN_RIGHT | FONT_ALIGN_TOP, 7, lesson_state.first_counter_text, 1820.0f,
         836.0f, LAYER_PANEL_TEXT);
}

void popup_at_pupil(match_ctx_t* m, int32_t kind) {
    int32_t x = 0, y = 0;
    plr_position_px(&pupil(m), &x, &y);
    match_popup_show(m, kind, x, y + 48);
}

// Works by pointer distance, so o must be an element of lesson_objectives itself and not a copy.
// The result also indexes the prompt layouts.
int32_t objective_number(const lesson_objective_t& o) { return static_cast<int32_t>(&o - lesson_objectives); }

}  // namespace

bool lesson_objective_step(match_ctx_t* m) {
    lesson_state_t& L = lesson_state;
    const lesson_t& ls = lesson();
    if (L.objective >= ls.objective_count) {
        L.script = nullptr;
        return true;
    }
    const lesson_objective_t& o = ls.objectives[L.objective];
    lesson_objective_state_t& s = L.current;
    switch (s.state) {
    case LESSON_FINISHING:
        if (s.ticks >= LESSON_FINISH_TICKS) {
            s.state = LESSON_ANNOUNCING;
            s.ticks = 0;
            // The pupil stays locked through the coming announcement, and clearing the flag lets
            // the launcher serve again.
            pupil(m).pending_action = ACTION_LOCK;
            m->flags &= static_cast<uint16_t>(~MATCH_POINT_OVER);
        } else {
            ++s.ticks;
        }
        // The next objective starts with its announcement: nothing of it is counted or shown before.
        return false;
    case LESSON_ANNOUNCING:
        if (s.ticks == 0) {
            // Wipes the previous count, prompt id and counter text. It resets the state as well,
            // so an empty record has to mean LESSON_ANNOUNCING; init's memset relies on the same
            // for the first objective. Ticks then run from 1, and the unlock comes on the 301st
            // call.
            s = {};
            panel_build(o);
            L.script = o.script;
            L.script_length = o.script_length;
            ++s.ticks;
        } else if (s.ticks == LESSON_ANNOUNCE_TICKS) {
            s.state = LESSON_RUNNING;
            s.ticks = 0;
            pupil(m).pending_action = ACTION_UNLOCK;
            snd_cue_start(LESSON_CUE_WHISTLE);
        } else {
            ++s.ticks;
        }
        break;
    default: break;
    }
    int32_t popup = 0;
    bool met = false;
    // The check is not called once the count is full, and a tick adds at most one success.
    if (s.done < o.repetitions && o.check(m)) {
        ++s.done;
        ++L.successes;
        // Successes add up over the whole lesson: the first cue plays on the 1st, 9th and 17th,
        // the second on the 6th and 14th.
        if (L.successes % 8 == 1) snd_cue_start(LESSON_CUE_PRAISE_1);
        if (L.successes % 8 == 6) snd_cue_start(LESSON_CUE_PRAISE_2);
        std::snprintf(s.counter_text, sizeof s.counter_text, "%d/%d", s.done, o.repetitions);
        spr_set_text(own(LESSON_SPR_PANEL + 2), s.counter_text);
        popup = POPUP_COUNTED;
        met = s.done >= o.repetitions;
    }
    // The wiped id differs from the instruction on the first announcing tick, so the prompt is
    // built then and left alone until the next objective.
    if (s.prompt_id != o.instruction) {
        lesson_prompt_build(objective_number(o));
        s.prompt_id = o.instruction;
        L.prompt_shown = 1;
    }
    if (met) {
        snd_cue_start(LESSON_CUE_LONG_WHISTLE);
        s.state = LESSON_FINISHING;
        s.ticks = 0;
        // Stops further serves while the finish wait runs; the flag is cleared when that wait
        // ends.
        m->flags |= MATCH_POINT_OVER;
        lesson_prompt_free();
        L.prompt_shown = 0;
        ++L.objective;
        popup = POPUP_MET;
    }
    if (popup) popup_at_pupil(m, popup);
    if (L.objective < ls.objective_count) return false;
    L.script = nullptr;
    return true;
}

// ---- the launcher ----

void lesson_launcher_serve(match_ctx_t* m) {
    lesson_state_t& L = lesson_state;
    hud_launcher_t& l = m->hud.launcher;
    if (!L.script || (m->flags & (uint16_t{MATCH_POINT_OVER} | MATCH_LESSON_PASSED)) || m->disc.state != DISC_ST_IDLE) return;
    // The entry is picked by successes, not by discs served, so a disc that brings no success is
    // served again. Past the end of the script nothing is launched.
    const int32_t n = L.current.done;
    if (n >= L.script_length) return;
    match_launch_disc(m, &l, &L.script[n]);
    L.current.block = 0;
    const int32_t centre = (court_get_current()->y_near + court_get_current()->y_far) / 2;
    // The launcher next heads for the following entry's height, 4 units from the court's middle
    // per signed step: a mode_byte of 0xF6 is -10 and gives centre - 40. After the last entry it
    // heads for the centre.
    const int32_t next = n + 1 < L.script_length ? static_cast<int8_t>(L.script[n + 1].mode_byte) : 0;
    l.target_y = static_cast<uint16_t>(centre + 4 * next);
    l.state = 0;
    l.delay = SERVE_DELAY;
}

int32_t lesson_launcher_cb(sprite_t* body, int32_t run, int32_t draw) {
    auto* m = static_cast<match_ctx_t*>(body->callback_data);
    if (!m) return 0;
    hud_launcher_t& l = m->hud.launcher;
    // State 0 does not advance while there is no script or the pupil is locked, so no serve comes
    // up during an announcement. The movement step below runs in either case.
    if (l.state == 0 && lesson_state.script && !pupil_locked(m)) match_launcher_tick(&l);
    else if (l.state == 2) lesson_launcher_serve(m);
    return launcher_move_step(body, run, draw);
}

// ---- phases ----

int32_t lesson_phase_intro(match_ctx_t* m) {
    if (m->sub_ticks == 0) {
        image(own(LESSON_SPR_INTRO), IMG_LESSON_BANNER, 960.0f, 620.0f, LAYER_INTRO_BANNER);
        text(own(LESSON_SPR_INTRO + 1), 96, 0, 3, "LESSON", 960.0f, 680.0f, LAYER_INTRO);
        image(own(LESSON_SPR_INTRO + 2), kTitles[lesson_index % LESSONS], 960.0f, 560.0f, LAYER_INTRO);
    }
    const int32_t t = m->sub_ticks++;
    if (t < LESSON_INTRO_HOLD) return -1;
    if (t < LESSON_INTRO_HOLD + LESSON_INTRO_FADE) {
        // Falls from 16/16 at t = 180 to 1/16 at t = 195; at t = 196 the sprites are freed and the
        // phase changes.
        const float alpha = static_cast<float>(LESSON_INTRO_HOLD + LESSON_INTRO_FADE - t) / float{LESSON_INTRO_FADE};
        for (int32_t i = 0; i < 3; ++i) spr_set_alpha(own(LESSON_SPR_INTRO + i), alpha);
        return -1;
    }
    spr_array_free(own(LESSON_SPR_INTRO), 3);
    return PHASE_OBJECTIVES;
}

// Returns -1 on each path, so phase_run stays here; the match ends through m->over instead.
// Pausing is allowed only from the end of the countdown until the last objective is met.
int32_t lesson_phase_objectives(match_ctx_t* m) {
    switch (m->sub_step) {
    case STEP_COUNTDOWN:
        if (!arcade_ready_countdown(m)) return -1;
        m->pause_allowed = 1;
        snd_music_play(LESSON_MUSIC);
        snd_music_param_set(false);
        m->sub_step = STEP_OBJECTIVES;
        return -1;
    case STEP_OBJECTIVES:
        if (!lesson_objective_step(m)) return -1;
        m->flags |= MATCH_LESSON_PASSED | uint16_t{MATCH_POINT_OVER};
        m->pause_allowed = 0;
        m->sub_step = STEP_FINISH;
        // The finish step times itself from this zero: panel off at 0, banner at 120, over at 397.
        m->sub_ticks = 0;
        return -1;
    default: {
        const int32_t t = m->sub_ticks++;
        if (t == 0) {
            spr_array_free(own(LESSON_SPR_PANEL), 3);
            snd_music_param_set(true);
        } else if (t == LESSON_BANNER_AT) {
            sprite_t* b = own(LESSON_SPR_BANNER);
            image(b, IMG_LESSON_SUCCESS, 1920.0f, 540.0f, LAYER_BANNER);
            spr_set_callback(b, lesson_banner_scroll_cb, nullptr);
            snd_cue_start(LESSON_CUE_BANNER);
        } else if (t > LESSON_DONE_AFTER) {
            m->over = 1;
        }
        return -1;
    }
    }
}

int32_t lesson_banner_scroll_cb(sprite_t* s, int32_t, int32_t) {
    // From 1920 the banner takes 20 steps of 96 px to reach 0, creeps 1 px a tick down to -60,
    // then leaves at 96 px again and is freed once past -1920. A changed start or step must still
    // land inside the 60 px band, or the banner will not slow down.
    const float x = s->x - (s->x < 60.0f && s->x > -60.0f ? 1.0f : 96.0f);
    if (x < -1920.0f) spr_free(s);
    else spr_set_position(s, x, s->y);
    return 0;
}

namespace {

using lesson_phase_fn = int32_t (*)(match_ctx_t* m);
constexpr lesson_phase_fn kPhases[2] = {lesson_phase_intro, lesson_phase_objectives};

void phase_run(match_ctx_t* m) {
    // The mask keeps the index within the two table entries. A negative result stays in the phase;
    // any other is the next phase, which starts with step and ticks at zero, as the intro's setup
    // on tick 0 needs.
    const int32_t next = kPhases[m->phase & 1](m);
    if (next < 0) return;
    m->phase = next;
    m->sub_step = 0;
    m->sub_ticks = 0;
}

}  // namespace

void lesson_world_tick(match_ctx_t* m) {
    ++m->tick;
    match_stats_tick_begin(&m->side_rec->stats, m->tick);
    const int32_t frozen = m->freeze, shown = scr_drawing_tick() ? 1 : 0, run = !frozen;
    // MATCH_ACTION_FROZEN halts the disc, the block and the random sequence but leaves the pupil
    // and the phases running; m->freeze stops the phases too.
    const int32_t run_action = run && !(m->flags & MATCH_ACTION_FROZEN);
    spr_set_layer_mask((m->flags & MATCH_SLOW_MOTION) ? MATCH_LAYER_MASK_SLOW : 0xFFFF);
    gfx_camera_submit(&match_court_camera);
    gfx_camera_submit(&match_camera);
    plr_tick(m, &pupil(m), run, shown);
    if (run_action) {
        spr_array_update(m->block, MATCH_BLOCK_SPRITES, 1, shown);
        disc_tick(m, &m->disc);
        rnd_lfsr_next(&m->random);
        spr_array_update(m->disc_sprites, MATCH_DISC_SPRITES, 1, shown);
    }
    // Comes after disc_tick so that catches are tested against the disc's position of this tick.
    if ((m->disc.flags & DISC_CATCHABLE) && m->disc.state != DISC_ST_HELD)
        for (plr_t& p : m->players)
            if (p.flags & PLR_ACTIVE) plr_check_catch(&p, &m->disc);
    spr_array_update(m->player_fx_rest, 4, run, shown);
    spr_array_update(m->court_sprites, COURT_SPRITES, run, shown);
    if (!frozen) dmx_update_lesson(m);
    dmx_texture_upload(&m->board);
    if (frozen) return;
    m->camera.focus_x = 0;
    m->camera.focus_y = kFixedFocusY;
    m->camera.zoom = 0x4000;
    // Runs last, so the objective checks see the finished tick. The return above keeps the phase
    // timers still while frozen.
    phase_run(m);
}

namespace {

int32_t lesson_match_init(screen_inst_t* inst) {
    scr_log_start("lesson_match");
    match_ctx_t* m = match_ctx_alloc();
    if (!m) return 0;
    inst->data = m;
    match_ctx_activate(m);
    // A fixed start value gives each run of a lesson the same random sequence from its first tick.
    m->random = m->random_start = LESSON_RANDOM_START;
    std::memset(&lesson_state, 0, sizeof lesson_state);
    game->court = COURT_LESSON;
    game->character[0] = lesson().character;
    const court_t* c = court_get_current();
    match_player_setup(m, 0, c->x_min + PUPIL_INSET, (c->y_near + c->y_far) / 2, lesson().character);
    disc_set_appearance(m, &m->disc, c->disc_color, DISC_TEXTURE_LESSON);
    match_fx_textures_load(m);
    court_setup(m, COURT_LESSON, game_tick_count(), 0);
    ref_setup(m);
    match_ui_sets_load();
    match_mid_sprites_setup(m, lesson_launcher_cb);
    ui_menu_reset(ui_layer());
    ui_layer()->active = 1;
    ui_background_set(UI_BG_NONE);
    ui_fade_clear();
    // The lock lasts through intro, countdown and first announcement, until the objective starts
    // running and requests the unlock.
    pupil(m).pending_action = ACTION_LOCK;
    m->flags |= MATCH_STARTED;
    return 1;
}

int32_t lesson_match_update(screen_inst_t* inst) {
    auto* m = static_cast<match_ctx_t*>(inst->data);
    const uint32_t pressed =
        game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_PLAYER2].pressed | game->pads[GAME_PAD_MENU].pressed;
    const bool press = (pressed & MATCH_PAD_PAUSE) != 0;
    if (m->side_rec->paused) {
        // A pause still open when pausing stops being allowed is closed without a press.
        if (press || !m->pause_allowed) match_pause_close(m);
    } else if (m->pause_allowed && (press || game->input_paused)) {
        match_pause_open(m);
    }
    lesson_world_tick(m);
    match_camera_update(m);
    match_draw(m);
    // The lesson's own sprites are updated here, apart from the world's sprite arrays, and stand
    // still while the match is frozen.
    spr_array_update(lesson_state.sprites, LESSON_SPRITES, !m->freeze, scr_drawing_tick() ? 1 : 0);
    return m->over ? 1 : 0;
}

int32_t lesson_match_exit(screen_inst_t* inst) {
    const auto* m = static_cast<const match_ctx_t*>(inst->data);
    snd_stop_all();
    if (m && (m->flags & MATCH_LESSON_PASSED)) {
        save_progress_t* p = save_progress_get();
        // Progress is raised but not lowered: passing lesson 2 stores 3, and replaying it at
        // progress 5 leaves 5.
        if (lesson_progress() < lesson_index + 1) p->lessons_passed = static_cast<uint32_t>(lesson_index + 1);
        save_progress_write();
    }
    std::memset(&lesson_state, 0, sizeof lesson_state);
    mem_arena_reset(&game->screen_arena);
    scr_set_next(&lesson_list_screen);
    return 1;
}

}  // namespace

const screen_desc_t lesson_match_screen = {lesson_match_init, lesson_match_update, lesson_match_exit};
