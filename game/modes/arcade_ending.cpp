/*
 * Shows the close of an arcade run as three chained screens: the ending picture, the credits and
 * the logo, whose exit leads back to the boot screen. Each screen has an init that allocates its
 * state, an update that moves a small state machine on each call and returns 1 once the closing
 * fade is over, and an exit that names the next screen, unloads its image sets and resets the
 * screen arena. The credits first play the winner's animation to its end, then roll text from a
 * script built at compile time. Sprite callbacks do the fades, shakes and scrolling between the
 * updates' own steps.
 */
#include "modes/boot_screen.h"
#include "modes/arcade_ending.h"

#include <algorithm>
#include <array>

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_interface.h"
#include "engine/gfx_backend.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "engine/stats.h"
#include "engine/ui.h"
#include "match/match.h"

namespace {

enum { STAT_ARCADE_HARDEST = 30, STAT_ARCADE_1CC = 31 };
// END_SET_SLOT is the slot the ending screen uses as ENDING_SLOT, and CREDITS_SET_SLOT is the
// logo's LOGO_SLOT. This works because each exit unloads its set before the next screen's init
// loads another into the same slot.
enum { END_SET_SLOT = 5, CREDITS_SET_SLOT = 1, END_LAYER_GROUP = 12 };
// Two bits, 20 and 21. The screens test for a non-zero AND, so either press is enough.
constexpr uint32_t kConfirmOrBack = 0x300000;

// ---- the credits script ----

// Placeholder names, none of a real person or firm.
constexpr const char* kNames[24] = {
    "A. Placeholder", "B. Example",  "C. Sample",   "D. Stand-in", "E. Filler",  "F. Dummy",
    "G. Mock",        "H. Template", "I. Draft",    "J. Proxy",    "K. Surrogate", "L. Variable",
    "M. Token",       "N. Instance", "O. Specimen", "P. Prototype", "Q. Model",  "R. Pattern",
    "S. Outline",     "T. Sketch",   "U. Trial",    "V. Marker",   "W. Entry",   "X. Record",
};
constexpr int32_t kSections = 15, kSubheadings = 43, kNameSteps = 71, kSmallNameSteps = 51, kImages = 4;
// Counts every pause of the script: one after each of the 4 pictures, one after each of the 15
// sections, and 37 after subheadings.
constexpr int32_t kPauses = 56;
constexpr uint32_t kHeadings[5] = {TXT_CREDITS_HEAD_0, TXT_CREDITS_HEAD_1, TXT_CREDITS_HEAD_2, TXT_CREDITS_HEAD_3,
                                   TXT_CREDITS_HEAD_4};
constexpr uint32_t kSubs[4] = {TXT_CREDITS_SUB_0, TXT_CREDITS_SUB_1, TXT_CREDITS_SUB_2, TXT_CREDITS_SUB_3};
constexpr uint32_t kCreditImages[kImages] = {IMG_CREDITS_0, IMG_CREDITS_1, IMG_CREDITS_2, IMG_CREDITS_3};

// Fifteen sections: a picture before every fourth, a heading, its subheadings (43 in all), each
// with its share of the name rows (71 large, 51 small) and a pause after most of them.
constexpr std::array<arcade_credits_step_t, ARCADE_CREDITS_STEPS> build_script() {
    std::array<arcade_credits_step_t, ARCADE_CREDITS_STEPS> s{};
    int32_t n = 0, sub = 0, names = 0, pauses = 0;
    auto pause = [&](uint16_t length) {
        s[n].kind = CREDITS_PAUSE;
        s[n++].pause = length;
        ++pauses;
    };
    // Rows cycle through one, two and three names. The offsets 7 and 13 keep the names of one row
    // different: row 2 takes entries 2, 9 and 15. Unused columns stay null, which is how the roll
    // later counts them.
    auto name_row = [&](uint32_t kind) {
        s[n].kind = kind;
        const int32_t count = 1 + names % 3;
        s[n].first = kNames[names % 24];
        s[n].second = count > 1 ? kNames[(names + 7) % 24] : nullptr;
        s[n].third = count > 2 ? kNames[(names + 13) % 24] : nullptr;
        ++names;
        ++n;
    };
    for (int32_t sec = 0; sec < kSections; ++sec) {
        // Sections 0, 4, 8 and 12 get pictures 0 to 3. A seventeenth section would index past
        // kCreditImages.
        if (sec % 4 == 0) {
            s[n].kind = CREDITS_IMAGE;
            s[n++].image = kCreditImages[sec / 4];
            pause(0);
        }
        s[n].kind = CREDITS_HEADING;
        s[n++].text = kHeadings[sec % 5];
        // Thirteen sections of 3 and two of 2 make the 43 subheadings, so sub runs through 0 to 42
        // across all sections.
        const int32_t subs = sec < 13 ? 3 : 2;
        for (int32_t i = 0; i < subs; ++i, ++sub) {
            s[n].kind = CREDITS_SUBHEADING;
            s[n++].text = kSubs[sub % 4];
            // The rows are shared out by running totals: each subheading takes from floor(71 x sub
            // / 43) up to the same figure for sub + 1. Subheading 0 gets row 0, subheading 1 gets
            // rows 1 and 2. As one range ends where the next begins, no row is lost or repeated
            // and the sum is exactly 71. The small rows use the same split of 51.
            for (int32_t k = kNameSteps * sub / kSubheadings; k < kNameSteps * (sub + 1) / kSubheadings; ++k)
                name_row(CREDITS_NAMES);
            for (int32_t k = kSmallNameSteps * sub / kSubheadings; k < kSmallNameSteps * (sub + 1) / kSubheadings; ++k)
                name_row(CREDITS_NAMES_SMALL);
            // 56 - 4 - 15 = 37, so subheadings 0 to 36 end with a pause of 48 and the last six run
            // straight on.
            if (sub < kPauses - kImages - kSections) pause(48);
        }
        pause(0);
    }
    return s;
}

constexpr int32_t count_kind(const std::array<arcade_credits_step_t, ARCADE_CREDITS_STEPS>& s, uint32_t kind) {
    int32_t c = 0;
    for (const auto& step : s) c += step.kind == kind ? 1 : 0;
    return c;
}

// Being constexpr, the script is built by the compiler, and a step written beyond
// ARCADE_CREDITS_STEPS fails the build instead of overrunning the array.
constexpr auto kScript = build_script();
// These checks tie the generated steps to the intended totals, 240 steps in all. Changing a count
// constant or the section split means changing them too.
static_assert(count_kind(kScript, CREDITS_HEADING) == 15 && count_kind(kScript, CREDITS_SUBHEADING) == 43);
static_assert(count_kind(kScript, CREDITS_NAMES) == 71 && count_kind(kScript, CREDITS_NAMES_SMALL) == 51);
static_assert(count_kind(kScript, CREDITS_IMAGE) == 4 && count_kind(kScript, CREDITS_PAUSE) == 56);

}  // namespace

const arcade_credits_step_t* const arcade_credits_script = kScript.data();

namespace {

// ---- ending animations ----

constexpr float kIrisRadius = 500.0f, kIrisStep = 2.0833333f;
// 240 ticks of kIrisStep take the radius from 500 to about 0, so the three constants must change
// together.
constexpr int32_t kIrisTicks = 240;

// Adds 0.025 a call, so a sprite that starts at alpha 0 is full after about 40. The callback stays
// attached and holds the alpha at 1.
int32_t arcade_end_fade_in_cb(sprite_t* s, int32_t, int32_t) {
    spr_set_alpha(s, std::min(1.0f, s->drawable.color[3] + 0.025f));
    return 0;
}

// From full alpha this takes about ten calls. The sprite is then hidden but not freed, so its slot
// stays occupied until the animation frees or reuses it.
int32_t arcade_end_fade_out_cb(sprite_t* s, int32_t, int32_t) {
    const float a = s->drawable.color[3] - 0.1f;
    spr_set_alpha(s, std::max(0.0f, a));
    if (a <= 0.0f) spr_set_visible(s, 0);
    return 0;
}

// 48 ticks of shaking (y = 8 x (tick mod 8)), then the sprite is freed.
int32_t arcade_end_shake_cb(sprite_t* s, int32_t, int32_t) {
    // The counter lives in the sprite's owner word, so whoever attaches this callback must zero it
    // first. Calls 1 to 48 move the sprite and call 49 frees it.
    const int32_t t = s->owner_word[0]++;
    if (t >= 48) {
        spr_free(s);
        return 0;
    }
    spr_set_position(s, s->x, 8.0f * float(t % 8));
    return 0;
}

// Every ending sprite goes through here so that it carries the circle mask: user[0] holds the
// centre 960, 540 and the radius, which the closing iris later shrinks. The layer is group 12 in
// the top four bits and the depth below, so the depth must stay under 4096.
void arcade_end_sprite_setup(sprite_t* s, int32_t image, int32_t depth) {
    spr_init_image(s, END_SET_SLOT, content_end_image(image));
    spr_set_layer(s, static_cast<uint16_t>(END_LAYER_GROUP << 12 | depth));
    gfx_drawable_t* d = spr_get_drawable(s);
    gfx_drawable_set_shader(d, GFX_PROG_CIRCLE_MASK);
    gfx_user_param_set(d->user[0], 960.0f, 540.0f, kIrisRadius, 0.0f);
    gfx_user_param_set(d->user[1], 0.0f, 0.0f, 0.0f, 0.0f);
    d->user_count = 2;
}

// Callers return right after this. Falling through to their own tick increment would start the new
// phase at tick 1 and skip whatever it does at tick 0.
void arcade_end_anim_next(arcade_end_anim_t* a) {
    ++a->phase;
    a->ticks = 0;
}

// The closing iris over every visible sprite; the animation is done after 240 ticks.
void arcade_end_iris_out(arcade_end_anim_t* a) {
    const float radius = kIrisRadius - kIrisStep * float(a->ticks);
    // Only slots in use have a mask to shrink. Element 2 of user[0] is the radius set in
    // arcade_end_sprite_setup.
    for (sprite_t& s : a->sprites)
        if (s.flags & SPR_IN_USE) spr_get_drawable(&s)->user[0][2] = radius;
    if (a->ticks < kIrisTicks) return;
    // The last tick frees all the slots, so a routine need not release the sprites it still holds
    // when its final phase ends.
    spr_array_free(a->sprites, ARCADE_END_SPRITES);
    a->done = 1;
}

void show(arcade_end_anim_t* a, int32_t i, int32_t image, int32_t depth, float x, float y) {
    arcade_end_sprite_setup(&a->sprites[i], image, depth);
    spr_set_position(&a->sprites[i], x, y);
}

// Character 4's routine, the model of the family.
void end_anim_4(arcade_end_anim_t* a) {
    sprite_t* s = a->sprites;
    const int32_t t = a->ticks;
    switch (a->phase) {
    case 0:
        if (t == 0) show(a, 0, 1, 0, -300, 0), show(a, 1, 2, 2, 0, 0);
        // The two layers slide at different speeds for depth: by tick 480 sprite 1 has gone from 0
        // to -1600 and sprite 0 from -300 to -1500. Later sprites are placed at the x where these
        // stopped.
        if (t <= 480) {
            spr_set_position(&s[1], -3.3333333f * float(t), s[1].y);
            spr_set_position(&s[0], -300.0f - 2.5f * float(t), s[0].y);
        }
        if (t == 540) {
            show(a, 3, 3, 1, s[0].x, 0);
            spr_set_alpha(&s[3], 0.0f);
            spr_set_callback(&s[3], arcade_end_fade_in_cb, nullptr);
        }
        if (t == 600) show(a, 2, 4, 3, s[1].x, 0);
        if (t == 660) {
            show(a, 4, 5, 3, s[3].x, 0);
            s[4].owner_word[0] = 0;
            spr_set_callback(&s[4], arcade_end_shake_cb, nullptr);
        }
        // Only slots 1 to 3 are freed here. Slot 4 began shaking at tick 660 and frees itself
        // after 48 ticks, well before tick 840.
        if (t > 840) {
            spr_set_image(&s[0], content_end_image(6));
            for (int32_t i = 1; i <= 3; ++i) spr_free(&s[i]);
            arcade_end_anim_next(a);
            return;
        }
        break;
    case 1:
        // The same image is started three times in slot 1, at y 120, 0 and -120, mirrored the
        // second time. Each start begins a new fade-out, while the branch below keeps it moving 8
        // px a tick between starts.
        if (t == 60 || t == 75 || t == 90) {
            show(a, 1, 7, 2, 0, float(600 - 8 * t));
            spr_set_flip(&s[1], t == 75 ? 1 : 0, 0);
            spr_set_callback(&s[1], arcade_end_fade_out_cb, nullptr);
        } else if (s[1].flags & SPR_IN_USE) {
            spr_set_position(&s[1], s[1].x, float(600 - 8 * t));
        }
        if (t >= 120) {
            spr_set_image(&s[0], content_end_image(8));
            show(a, 1, 9, 2, 0, 0);
            show(a, 2, 10, 3, 0, 0);
            arcade_end_anim_next(a);
            return;
        }
        break;
    case 2:
        if (t < 60) spr_set_alpha(&s[2], 1.0f - float(t) / 60.0f);
        // The two scales cross over 240 ticks: sprite 0 goes from 1.1 to 1.0 while sprite 1 goes
        // from 1.0 to 1.1.
        if (t <= 240) {
            spr_set_scale(&s[0], 1.1f - float(t) / 2400.0f);
            spr_set_scale(&s[1], 1.0f + float(t) / 2400.0f);
        }
        if (t == 300) {
            show(a, 2, 11, 3, 0, 0);
            spr_set_scale(&s[2], 1.1f);
        }
        if (t >= 480) {
            spr_set_image(&s[0], content_end_image(12));
            spr_free(&s[1]);
            spr_free(&s[2]);
            arcade_end_anim_next(a);
            return;
        }
        break;
    case 3:
        spr_set_scale(&s[0], 1.0f + float(t) / 2400.0f);
        if (t >= 240) {
            arcade_end_anim_next(a);
            return;
        }
        break;
    default: arcade_end_iris_out(a); break;
    }
    ++a->ticks;
}

// The other routines: one keyframe player over per-character rows. Each phase of a row brings its
// sprite in (in turn over the sprites the row uses) with the next image of the set, fading in and
// drifting across; the row's cues play at the starts of its first phases.
struct end_row_t {
    uint8_t sprites, phases;
    uint16_t phase_ticks;
    int16_t cues[4];
    uint8_t cue_count;
};
// Indexed by character. Row 4 has phase_ticks 0 and must not reach the keyframe player, which
// divides by it; character 4 has its own routine and the row only supplies its counts. Row 11 goes
// unread because character 11 is turned into 3 beforehand.
constexpr end_row_t kEndRows[14] = {
    {5, 7, 150, {13, 252, 6, 316}, 4},  {1, 12, 90, {257, 296, 40, 0}, 3}, {2, 4, 240, {}, 0}, {2, 6, 180, {}, 0},
    {5, 4, 0, {}, 0},                   {4, 6, 180, {}, 0},                {3, 7, 150, {315, 108, 315, 353}, 4},
    {2, 5, 200, {}, 0},                 {2, 5, 200, {}, 0},                {2, 6, 180, {}, 0},
    {1, 6, 180, {40, 179, 0, 0}, 2},    {2, 6, 180, {}, 0},                {5, 5, 200, {}, 0},
    {4, 9, 120, {}, 0},
};

// Plays phase_ticks of each phase in turn, then hands over to the iris. Row 0, for example, runs 7
// phases of 150 ticks, 1050 in all, before closing.
void end_anim_keyframes(arcade_end_anim_t* a) {
    const end_row_t& row = kEndRows[a->character];
    if (a->phase >= row.phases) {
        arcade_end_iris_out(a);
        ++a->ticks;
        return;
    }
    const int32_t t = a->ticks;
    // Slots are reused in rotation. With 5 sprites, phase 5 returns to slot 0 and replaces the
    // image of phase 0, so the last few images stay up together, each resting where its own phase
    // left it.
    const int32_t which = a->phase % row.sprites;
    sprite_t* s = &a->sprites[which];
    if (t == 0) {
        show(a, which, 1 + a->phase % content_end_images, which, -200.0f, 0.0f);
        spr_set_alpha(s, 0.0f);
        spr_set_callback(s, arcade_end_fade_in_cb, nullptr);
        if (a->phase < row.cue_count) ui_menu_cue(row.cues[a->phase]);
    }
    // Drifts from x -200 towards 200. The last tick of a 150-tick phase gives about 197, since
    // tick 150 already belongs to the next phase.
    spr_set_position(s, -200.0f + 400.0f * float(t) / float(row.phase_ticks), s->y);
    if (++a->ticks >= row.phase_ticks) arcade_end_anim_next(a);
}

}  // namespace

// Applies the same mapping as arcade_end_anim_start, so the counts match the routine that would
// play; out-of-range characters are clamped to 0 to 13.
arcade_end_routine_info_t arcade_end_routine_info(int32_t character) {
    const int32_t c = character == 11 ? 3 : std::clamp(character, 0, 13);
    return {kEndRows[c].sprites, kEndRows[c].phases, kEndRows[c].cue_count};
}

// Clears the whole struct without freeing anything, so sprites of an animation still running must
// be released before it is started again.
void arcade_end_anim_start(arcade_end_anim_t* a, int32_t character) {
    *a = {};
    a->character = character == 11 ? 3 : std::clamp(character, 0, 13);
}

void arcade_end_anim(arcade_end_anim_t* a) {
    if (a->done) return;
    if (a->character == 4) end_anim_4(a);
    else end_anim_keyframes(a);
}

// Must run once for each finished run, as every call counts again; the ending's init makes that
// call. A win with character 5 at difficulty 2 and no continues raises three counters: the
// character's, the hardest and the no-continue one. Character 11 counts as 3, and characters above
// 10 have no counter of their own.
void arcade_ending_statistics() {
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    const int32_t side = a.local_side & 1;
    const int32_t c = game->character[side] == 11 ? 3 : game->character[side];
    if (c >= 0 && c <= 10) stats_increment_local(side, STATS_ARCADE_FIRST + c);
    if (a.difficulty == 2) stats_increment_local(side, STAT_ARCADE_HARDEST);
    if (a.difficulty >= 1 && a.continues_used == 0) stats_increment_local(side, STAT_ARCADE_1CC);
    game_session_end_hook();
}

namespace {

// ---- ending ----

enum { MUSIC_ENDING = 371, CUE_CONGRATS = 338, CUE_SECOND = 32, ENDING_PAN = 600, ENDING_FADE = 800 };
enum { ENDING_SLOT = 5 };

void ending_place(sprite_t* s, uint32_t image, float x, float y, uint32_t depth) {
    spr_init_image(s, ENDING_SLOT, image);
    spr_set_position(s, x, y);
    spr_set_layer(s, static_cast<uint16_t>(0x1000 | depth));
}

// The congratulation: over 5 ticks its scale falls from about 1.24 toward 1 and its alpha rises
// by 0.2 a tick; then cue 338 and scale 1.
int32_t arcade_ending_congrats_cb(sprite_t* s, int32_t, int32_t) {
    // The counter is raised before use, so the first call gives scale 1.192 and alpha 0.2, the
    // fourth 1.048 and 0.8. It goes on counting past 5, which keeps the cue from sounding twice.
    const int32_t t = ++s->owner_word[0];
    if (t < 5) {
        spr_set_scale(s, 1.0f + 0.24f * float(5 - t) / 5.0f);
        spr_set_alpha(s, 0.2f * float(t));
    } else if (t == 5) {
        spr_set_scale(s, 1.0f);
        spr_set_alpha(s, 1.0f);
        ui_menu_cue(CUE_CONGRATS);
    }
    return 0;
}

// Alpha follows a triangle wave of the game tick, period 256.
int32_t arcade_ending_glow_cb(sprite_t* s, int32_t, int32_t) {
    // Alpha is 0 at phase 0, 0.5 at 64, 1 at 128 and 0.5 again at 192. Taking the phase from the
    // game tick means the sprite needs no counter.
    const int32_t p = static_cast<int32_t>(game_tick_count() & 255);
    spr_set_alpha(s, float(p < 128 ? p : 256 - p) / 128.0f);
    return 0;
}

int32_t arcade_ending_init(screen_inst_t* inst) {
    // State and tick counters are not set in this function, so the code counts on the block
    // starting out zeroed.
    auto* d = static_cast<arcade_ending_t*>(scr_alloc_data(inst, sizeof(arcade_ending_t)));
    if (!d) return 0;
    scr_log_start("arcade_ending");
    ui_sets_load();
    spr_set_load(ENDING_SLOT, "menu", "arcade_ending");
    ui_menu_reset(ui_layer());
    ui_background_set(UI_BG_NONE);
    const int32_t c = game->character[match_setup_get()->arcade.local_side & 1];
    ending_place(&d->backdrop, IMG_ENDING_BACKDROP, -200, 540, 248);
    spr_set_scale(&d->backdrop, 2.5f);
    ending_place(&d->picture, content_ending_picture(c, 0), 300, 540, 250);
    ending_place(&d->glow, IMG_ENDING_GLOW, 960, 540, 251);
    spr_set_blend(&d->glow, 2);
    spr_set_callback(&d->glow, arcade_ending_glow_cb, nullptr);
    snd_music_play(MUSIC_ENDING);
    arcade_ending_statistics();
    return 1;
}

// Three states, each restarting the tick count: a 600-tick pan, 30 ticks with the congratulation,
// then 800 ticks with the second picture before the fade. No input is read, so this screen can't
// be skipped.
int32_t arcade_ending_update(screen_inst_t* inst) {
    auto* d = static_cast<arcade_ending_t*>(scr_get_data(inst));
    const int32_t t = ++d->ticks;
    switch (d->state) {
    case 0:
        if (t <= ENDING_PAN) {
            // Both moves end at x 0 on tick 600: the backdrop rises from -200 by a third of a
            // pixel a tick, the picture falls from 300 by half a pixel.
            spr_set_position(&d->backdrop, float(t) / 3.0f - 200.0f, d->backdrop.y);
            spr_set_position(&d->picture, 300.0f - float(t) / 2.0f, d->picture.y);
        }
        if (t == ENDING_PAN) {
            ending_place(&d->congrats, IMG_ENDING_CONGRATS, 960, 1080, 249);
            d->congrats.owner_word[0] = 0;
            spr_set_alpha(&d->congrats, 0.0f);
            spr_set_callback(&d->congrats, arcade_ending_congrats_cb, nullptr);
            d->ticks = 0;
            d->state = 1;
        }
        break;
    case 1:
        if (t >= 30) {
            const int32_t c = game->character[match_setup_get()->arcade.local_side & 1];
            ending_place(&d->second, content_ending_picture(c, 1), 960, 540, 251);
            ui_menu_cue(CUE_SECOND);
            d->ticks = 0;
            d->state = 2;
        }
        break;
    default:
        if (t == ENDING_FADE) ui_fade_start(UI_FADE_IRIS_SLOW_OUT);
        break;
    }
    scr_queue_ui_camera();
    const int32_t draw = scr_drawing_tick();
    for (sprite_t* s : {&d->backdrop, &d->picture, &d->glow, &d->congrats, &d->second}) spr_update(s, 1, draw);
    // The fade starts on tick 800 itself, so the strict comparison leaves the idle-fade test to
    // later ticks, when the fade is under way.
    return d->state == 2 && d->ticks > ENDING_FADE && !ui_fade_busy() ? 1 : 0;
}

int32_t arcade_ending_exit(screen_inst_t*) {
    scr_set_next(&arcade_credits_screen);
    spr_set_unload(ENDING_SLOT);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

// ---- credits ----

enum { MUSIC_CREDITS = 372 };
constexpr float ROLL_SPEED = 2.0f, ROLL_TOP = 1620.0f;

// At 2 px a tick from y 0, a sprite passes 1620 on its 811th call and frees itself. That returns
// its slot to the pool, which roll_sprite searches for the next line.
int32_t arcade_credits_scroll_cb(sprite_t* s, int32_t, int32_t) {
    spr_set_position(s, s->x, s->y + ROLL_SPEED);
    if (s->y > ROLL_TOP) spr_free(s);
    return 0;
}

sprite_t* roll_sprite(arcade_credits_t* d) {
    sprite_t* s = spr_find_free(d->roll, ARCADE_CREDITS_POOL);
    return s;
}

// A full pool or a null text drops the line without any sign, and the script still moves on. The
// pool must therefore hold everything that can roll at once.
void roll_text(arcade_credits_t* d, const char* text, float x, int16_t size, int32_t preset) {
    sprite_t* s = roll_sprite(d);
    if (!s || !text) return;
    spr_init_text(s, 0, size, 1, text);
    spr_set_position(s, x, 0);
    spr_set_color_preset(s, preset);
    spr_set_layer(s, 0xE000 | 240);
    spr_set_callback(s, arcade_credits_scroll_cb, nullptr);
}

// Name rows in columns: three at 510, 960, 1410; two at 660 and 1260 (large) or 735 and 1185.
void arcade_credits_add_names(arcade_credits_t* d, const arcade_credits_step_t& step) {
    const bool large = step.kind == CREDITS_NAMES;
    const char* names[3] = {step.first, step.second, step.third};
    // The count comes from the last name present, so a row must fill its names from the first
    // onwards, as build_script does.
    const int32_t count = names[2] ? 3 : names[1] ? 2 : 1;
    const float three[3] = {510, 960, 1410}, two_large[2] = {660, 1260}, two_small[2] = {735, 1185};
    for (int32_t i = 0; i < count; ++i) {
        const float x = count == 3 ? three[i] : count == 2 ? (large ? two_large[i] : two_small[i]) : 960.0f;
        roll_text(d, names[i], x, large ? 48 : 32, 3);
    }
}

void perform(arcade_credits_t* d, const arcade_credits_step_t& step) {
    switch (step.kind) {
    case CREDITS_IMAGE:
        if (sprite_t* s = roll_sprite(d)) {
            spr_init_image(s, CREDITS_SET_SLOT, step.image);
            spr_set_position(s, 960, 0);
            spr_set_layer(s, 0xE000 | 240);
            spr_set_callback(s, arcade_credits_scroll_cb, nullptr);
        }
        d->wait = 0;
        break;
    case CREDITS_HEADING:
        roll_text(d, loc_get(step.text), 960, 48, 9);
        d->wait = 32;
        break;
    case CREDITS_SUBHEADING:
        roll_text(d, loc_get(step.text), 960, 32, 7);
        d->wait = 24;
        break;
    case CREDITS_NAMES:
    case CREDITS_NAMES_SMALL:
        arcade_credits_add_names(d, step);
        d->wait = step.kind == CREDITS_NAMES ? 32 : 24;
        d->ticks = 0;
        break;
    // A pause raises the current wait rather than adding to it, and length 0 stands for 64. After
    // a large name row, whose wait is 32, a pause of 48 holds the script until tick 48, which is
    // 16 ticks more.
    default: d->wait = std::max<int32_t>(d->wait, step.pause ? step.pause : 64); break;
    }
}

int32_t arcade_credits_init(screen_inst_t* inst) {
    auto* d = static_cast<arcade_credits_t*>(scr_alloc_data(inst, sizeof(arcade_credits_t)));
    if (!d) return 0;
    scr_log_start("arcade_credits");
    const int32_t winner = game->character[match_setup_get()->arcade.local_side & 1];
    const int32_t c = winner == 11 ? 3 : std::clamp(winner, 0, 13);
    ui_sets_load();
    spr_set_load(CREDITS_SET_SLOT, "menu", "arcade_credits");
    // The last character is a hex digit, so character 13 loads from "ch0d". The clamp above keeps
    // the index inside the digit string, and character 11 uses the images of 3 to match its
    // routine.
    const char folder[5] = {'c', 'h', '0', "0123456789abcdef"[c], 0};
    spr_set_load(END_SET_SLOT, folder, "end");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_NONE);
    ui_hint_set(layer, 3, 4, loc_get(TXT_CREDITS_HINT_SKIP));
    snd_music_play(MUSIC_CREDITS);
    ui_fade_reverse();
    gfx_camera_init_ui(&d->camera, END_LAYER_GROUP);
    arcade_end_anim_start(&d->anim, c);
    return 1;
}

// State 0 places the camera, 1 plays the animation, 2 performs at most one script step a tick and
// 3 waits for the fade. Sprites are still updated in state 3, so lines already rolling keep moving
// behind the fade.
int32_t arcade_credits_update(screen_inst_t* inst) {
    auto* d = static_cast<arcade_credits_t*>(scr_get_data(inst));
    // A press skips from the animation or the roll alike, but is ignored while the opening fade
    // runs. Moving to state 3 also stops a second press from starting the fade again.
    if (d->state < 3 && !ui_fade_busy() && (scr_pressed_any() & kConfirmOrBack)) {
        ui_fade_start(UI_FADE_WHITE_SLOW_OUT);
        d->state = 3;
    }
    switch (d->state) {
    case 0:
        // The ending's sprites are laid out around 0, 0, so the camera is shifted by half of 1920
        // by 1080. This is done once, before the first animation tick.
        gfx_camera_set_position(&d->camera, -960.0f, -540.0f, 0.0f);
        d->state = 1;
        break;
    case 1:
        arcade_end_anim(&d->anim);
        if (d->anim.done) d->state = 2;
        break;
    case 2:
        if (++d->ticks < d->wait) break;
        if (d->step >= ARCADE_CREDITS_STEPS) {
            ui_fade_start(UI_FADE_WHITE_SLOW_OUT);
            d->state = 3;
            break;
        }
        perform(d, arcade_credits_script[d->step++]);
        break;
    default: break;
    }
    gfx_camera_submit(&d->camera);
    const int32_t draw = scr_drawing_tick();
    spr_array_update(d->anim.sprites, ARCADE_END_SPRITES, 1, draw);
    spr_array_update(d->roll, ARCADE_CREDITS_POOL, 1, draw);
    return d->state == 3 && !ui_fade_busy() ? 1 : 0;
}

int32_t arcade_credits_exit(screen_inst_t*) {
    ui_menu_reset(ui_layer());
    scr_set_next(&arcade_logo_screen);
    spr_set_unload(END_SET_SLOT);
    spr_set_unload(CREDITS_SET_SLOT);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

// ---- logo ----

enum { LOGO_SLOT = 1, CUE_CLOSING = 255 };
constexpr int32_t LOGO_TICKS = 1600;

int32_t arcade_logo_init(screen_inst_t* inst) {
    auto* d = static_cast<arcade_logo_t*>(scr_alloc_data(inst, sizeof(arcade_logo_t)));
    if (!d) return 0;
    scr_log_start("arcade_logo");
    spr_set_load(LOGO_SLOT, "splash", "main");
    spr_set_layer_mask(0xFFFF);
    spr_init_image(&d->logo, LOGO_SLOT, IMG_LOGO_END);
    spr_set_position(&d->logo, 960, 540);
    spr_set_layer(&d->logo, 0x1000 | 100);
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_NONE);
    ui_hint_set(layer, 3, 4, loc_get(TXT_LOGO_HINT_GO_ON));
    ui_fade_reverse();
    return 1;
}

void closing_text(sprite_t* s, int32_t preset) {
    spr_init_text(s, 0, 200, 0, loc_get(TXT_LOGO_CLOSING));
    spr_set_position(s, 960, 540);
    spr_set_color_preset(s, preset);
    spr_set_layer(s, 0x1000 | 110);
}

// The screen stays until a button is pressed; the timeline alone never ends it.
int32_t arcade_logo_update(screen_inst_t* inst) {
    auto* d = static_cast<arcade_logo_t*>(scr_get_data(inst));
    // The count stops at 1600, where the logo's scale has reached about 1.1, and so the logo stops
    // growing however long the player waits.
    if (d->ticks < LOGO_TICKS) ++d->ticks;
    const int32_t t = d->ticks;
    spr_set_scale(&d->logo, 1.0f + float(t) * 6.250002e-5f);
    if (t == 96) {
        // Two copies of the same text lie on top of each other: the first fades in while the
        // second, blended, is squeezed onto it.
        closing_text(&d->text[0], 3);
        closing_text(&d->text[1], 5);
        spr_set_blend(&d->text[1], 2);
        ui_menu_cue(CUE_CLOSING);
    }
    // Over 40 ticks the first copy's alpha goes from 0 to 1 while the second narrows from 1.8
    // times its width to 1.0. Once they coincide, the second is freed on tick 137.
    if (t >= 96 && t <= 136) {
        const float alpha = float(t - 96) * 0.025f;
        spr_set_alpha(&d->text[0], alpha);
        spr_set_scale_xy(&d->text[1], 1.8f - 0.8f * alpha, 1.0f);
    }
    if (t == 137) spr_free(&d->text[1]);
    // Shrinks the text from 1.0 to 0.58 over 1400 ticks, against the slowly growing logo.
    if (t >= 136 && t <= 1536) spr_set_scale(&d->text[0], 1.0f - float(t - 136) * 3e-4f);
    if (d->leaving == 0 && !ui_fade_busy() && (scr_pressed_any() & kConfirmOrBack)) {
        ui_fade_start(UI_FADE_WHITE_OUT);
        d->leaving = 1;
    } else if (d->leaving > 0 && d->leaving <= 6) {
        // Starting on the tick after the press, the music falls to 5/6, 4/6 and so on to 0 in six
        // steps. With a setting of 8, the first step gives about 0.67 and the last 0.
        const float volume = float(save_settings_get()->music_volume) / 10.0f;
        snd_set_music_volume(volume * float(6 - d->leaving) / 6.0f);
        ++d->leaving;
    }
    scr_queue_ui_camera();
    const int32_t draw = scr_drawing_tick();
    spr_update(&d->logo, 1, draw);
    spr_array_update(d->text, 2, 1, draw);
    if (d->leaving == 0 || ui_fade_busy()) return 0;
    snd_music_stop();
    return 1;
}

int32_t arcade_logo_exit(screen_inst_t*) {
    // Leaving may have turned the music volume down to 0, so the player's setting is put back for
    // the next screen. The update has already stopped the music, so the old track is not heard
    // coming back.
    snd_set_music_volume(float(save_settings_get()->music_volume) / 10.0f);
    scr_set_next(&boot_screen);
    spr_set_unload(LOGO_SLOT);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t arcade_ending_screen = {arcade_ending_init, arcade_ending_update, arcade_ending_exit};
const screen_desc_t arcade_credits_screen = {arcade_credits_init, arcade_credits_update, arcade_credits_exit};
const screen_desc_t arcade_logo_screen = {arcade_logo_init, arcade_logo_update, arcade_logo_exit};
