/*
 * Builds, animates and removes the sprites of the match interface, and runs the disc launcher that
 * stands in the court. The show functions set up sprites at fixed places in the match record's HUD
 * array and usually hand them a callback. match_draw then steps that array once a call, and the
 * callbacks move, fade, swap or free their own sprite, keeping counters in its owner words. The
 * clear functions mostly swap in a shrinking callback, so a sprite stays in use for some ticks
 * after its clear. match_ui_sets_load has to run before the first show or draw, because it fills
 * the image sets and sets up the camera used here.
 */
#include "match/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/content_keys_match.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "engine/ui.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "match/match_pause.h"
#include "match/match_phase.h"
#include "netplay/svc.h"

namespace {

// match_ui_sets_load fills slots 0 and 1. Popups draw from slot 2, which must hold its set before
// one is shown.
enum { UI_SET_SLOT = 1, COMMON_SET_SLOT = 0, UI_CAMERA_GROUP = 12, POPUP_SET_SLOT = 2 };
// Stored as the tag of the cut-in background, where cutin_background_tick reads it to choose the
// texture, the scroll axis and the condition for going on.
enum { KIND_EXMOVE = 16, KIND_POWER_TOSS = 17 };
enum { SAMPLER_LINEAR_REPEAT = 2 };
// CUE_ROUND is the first of a run: hud_set_banner_show adds the round index 0 to 4, giving cues
// 284 to 288.
enum { CUE_LAUNCH = 343, CUE_LAUNCH_LOB = 344, CUE_WALK = 342, CUE_ROUND = 284 };

constexpr float kScale = 1.0f;  // the interface scale: full size
// Indexed by a decimal digit without a check, so callers cap their value first.
constexpr uint32_t kDigits[10] = {IMG_HUD_DIGIT_0, IMG_HUD_DIGIT_1, IMG_HUD_DIGIT_2, IMG_HUD_DIGIT_3, IMG_HUD_DIGIT_4,
                                  IMG_HUD_DIGIT_5, IMG_HUD_DIGIT_6, IMG_HUD_DIGIT_7, IMG_HUD_DIGIT_8, IMG_HUD_DIGIT_9};
// Indexed by the number of sets already finished, so entry 0 is the picture for the first set.
constexpr uint32_t kSetNumbers[8] = {IMG_HUD_SET_1, IMG_HUD_SET_2, IMG_HUD_SET_3, IMG_HUD_SET_4,
                                     IMG_HUD_SET_5, IMG_HUD_SET_6, IMG_HUD_SET_7, IMG_HUD_SET_8};
constexpr uint32_t kRounds[5] = {IMG_HUD_ROUND_0, IMG_HUD_ROUND_1, IMG_HUD_ROUND_2, IMG_HUD_ROUND_3, IMG_HUD_ROUND_4};
// Indexed by a result code; hud_final_show clamps the code to 0..4 before the lookup.
constexpr uint32_t kResults[5] = {IMG_HUD_RESULT_WON, IMG_HUD_RESULT_DRAW, IMG_HUD_RESULT_LOST, IMG_HUD_RESULT_QUIT,
                                  IMG_HUD_RESULT_VOID};
// First index is the side, second is the digit: tens, then units.
constexpr float kPointsX[2][2] = {{448.0f, 704.0f}, {1216.0f, 1472.0f}};
// The points display stands in the strip under the court's near wall, at a size that fits it:
// the figures' pictures reach down to about y 140 (78 under the camera's full rise over a lob),
// so at full size (192 pixels high) the digits covered the lowest fifth of the court and the
// figures in it.
constexpr float kPointsY = 44.0f;
// 192 pixels x 0.4 makes the digits about 77 pixels high. The digits, the separator and the score
// frame share this scale so that they stay in proportion.
constexpr float kPointsScale = 0.4f;
constexpr float kLinkX = 1920.0f - 320.0f;
// The name plates of an online match stand just under the power gauges (y 988 to 1052); the
// local player's has the "You" tag beside its inner end.
constexpr float kNamesY = 956.0f;
constexpr float kYouX[2] = {700.0f, 1220.0f};

// Shared by match_ui_sets_load, which initialises it, and match_draw, which submits it before the
// sprites.
gfx_camera_t ui_camera;

// The index is not checked: it must be a HUD_SPR_ constant plus an offset inside that group. The
// pointer leads into the match record itself.
sprite_t* hud_sprite(match_ctx_t* m, int32_t index) { return &m->hud.sprites[index]; }

// Initialises the slot anew, so showing something again replaces what stood there. A higher layer
// is drawn over a lower one, which is why texts and digits get their plate's layer plus one.
sprite_t* ui_image(match_ctx_t* m, int32_t index, uint32_t hash, float x, float y, uint16_t layer) {
    sprite_t* s = hud_sprite(m, index);
    spr_init_image(s, UI_SET_SLOT, hash);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer);
    return s;
}

// Removes the sprites at once, without the shrinking that shrink_range gives.
void free_range(match_ctx_t* m, int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) spr_free(hud_sprite(m, first + i));
}

// Shrink away: vertical scale -0.1 per tick, freed at 0.
int32_t shrink_tick(sprite_t* s, int32_t, int32_t) {
    // Works from the current scale, so the time depends on the size: about ten ticks from 1.0,
    // about four for the points display at 0.4.
    const float y = s->scale_y - 0.1f;
    if (y <= 0.0f) spr_free(s);
    else spr_set_scale_xy(s, s->scale_x, y);
    return 0;
}

// Grow in: vertical scale +0.1 per tick up to the horizontal one (1 but for the sprites drawn
// smaller), then the callback goes.
int32_t grow_tick(sprite_t* s, int32_t, int32_t) {
    // The target comes from the horizontal scale, and the absolute value keeps it positive if that
    // scale is negative.
    const float full = std::fabs(s->scale_x);
    const float y = std::min(s->scale_y + 0.1f, full);
    spr_set_scale_xy(s, s->scale_x, y);
    if (y >= full) spr_set_callback(s, nullptr, nullptr);
    return 0;
}

// Call this after the sprite's scale is set, since grow_tick takes the final height from scale_x.
// It also replaces the sprite's callback, so a sprite that needs its own has to grow by itself, as
// the stripes do.
void grow_in(sprite_t* s) {
    spr_set_scale_xy(s, s->scale_x, 0.0f);
    spr_set_callback(s, grow_tick, nullptr);
}

// Skips unused slots, so a group that was shown in part can be cleared whole. Taking over the
// callback also ends any earlier animation: a sliding bar stops moving while it shrinks.
void shrink_range(match_ctx_t* m, int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        sprite_t* s = hud_sprite(m, first + i);
        if (s->flags & SPR_IN_USE) spr_set_callback(s, shrink_tick, nullptr);
    }
}

// Fades over owner_word[0] ticks from alpha 1 to 0, then frees itself.
int32_t fade_free_tick(sprite_t* s, int32_t, int32_t) {
    // Word 0 counts down and word 1 keeps the full length. With both at 10 the first call gives
    // alpha 0.9 and the tenth frees the sprite. The lower bound of 1 keeps the division valid.
    int32_t& left = s->owner_word[0];
    const int32_t total = std::max(s->owner_word[1], 1);
    if (--left <= 0) {
        spr_free(s);
        return 0;
    }
    spr_set_alpha(s, static_cast<float>(left) / static_cast<float>(total));
    return 0;
}

// Bar slide: 5 pixels a tick, the direction in owner_word[0].
int32_t slide_tick(sprite_t* s, int32_t, int32_t) {
    // The wrap takes place past the limit, not on it: going right, 1920 is still shown and the
    // next step, 1925, becomes 5.
    float x = s->x + static_cast<float>(s->owner_word[0]);
    if (x > 1920.0f) x -= 1920.0f;
    if (x < -1920.0f) x += 1920.0f;
    spr_set_position(s, x, s->y);
    return 0;
}

// Visible 64 ticks of every 128.
int32_t blink_tick(sprite_t* s, int32_t, int32_t) {
    // The counter is raised before the test, so from 0 the sprite shows for calls 1 to 63, hides
    // for 64 to 127 and shows again at 128.
    spr_set_visible(s, (++s->owner_word[0] & 127) < 64);
    return 0;
}

// A gauge bar's horizontal scale is the shown gauge / 256. Its picture is drawn about its
// centre, so the centre moves with the scale to keep the bar on the frame's inner edge.
void gauge_bar_fill(sprite_t* bar, int32_t shown) {
    // Example for a picture 480 wide at gauge 128: scale 0.5, half width 120. With the fixed edge
    // at 60 on side 0 the centre goes to 180 and the bar spans 60 to 300. On side 1 the sign
    // turns, so the bar extends to the left of its fixed edge.
    const float scale = static_cast<float>(shown) / 256.0f;
    const float half = bar->width * scale * 0.5f;
    spr_set_scale_xy(bar, scale, 1.0f);
    spr_set_position(bar, static_cast<float>(bar->owner_word[0]) + ((bar->tag & 1) ? -half : half), bar->y);
}

// The darkening over the court: up to 0.3 as the rally starts, then deeper while the camera rises
// with a high disc. It stops at kOverlayDeepest: at the camera's full height the rise would reach
// 1.0, a black frame with only the HUD on it.
constexpr float kOverlayDeepest = 0.5f;

int32_t overlay_tick(sprite_t* s, int32_t, int32_t) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    float a = s->drawable.color[3];
    // Word 0 is the phase. The first phase adds 0.01 a tick, about 30 ticks from clear to 0.3, and
    // the camera has no influence until it is over.
    if (s->owner_word[0] == 0) {
        a = std::min(a + 0.01f, 0.3f);
        if (a >= 0.3f) s->owner_word[0] = 1;
    } else if (m) {
        // The height is capped at 0xA0000 = 655360, which the factor turns into 0.7. With the base
        // of 0.3 that would be 1.0, so the outer limit of 0.5 takes hold from a height of about
        // 187,000.
        a = std::min(0.3f + static_cast<float>(std::min(m->camera.height, 0xA0000)) * 1.0681152e-6f, kOverlayDeepest);
    }
    spr_set_alpha(s, a);
    return 0;
}

// The tag carries the side. The lamp follows PLR_SUPER_READY and swaps between two pictures every
// 8 game ticks, using another pair while the player throws or holds the disc.
int32_t gauge_lamp_tick(sprite_t* s, int32_t, int32_t) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const plr_t& p = m->players[s->tag & 1];
    const bool on = (p.flags & PLR_SUPER_READY) != 0;
    spr_set_visible(s, on);
    if (!on) return 0;
    const bool second = (game_tick_count() >> 3) & 1;
    const bool power = (p.flags & (PLR_THROWING | PLR_HOLDING)) != 0;
    const uint32_t image = power ? (second ? IMG_HUD_GAUGE_FULL_EX_B : IMG_HUD_GAUGE_FULL_EX_A)
                                 : (second ? IMG_HUD_GAUGE_FULL_B : IMG_HUD_GAUGE_FULL_A);
    // The picture is set only on a change, not on each of the 8 ticks it stays the same.
    if (s->image.hash != image) spr_set_image(s, image);
    return 0;
}

// The popup kinds' two images.
uint32_t popup_image(uint32_t kind, int32_t tick) {
    // Two ticks per picture: ticks 0 and 1 give A, 2 and 3 give B. Any kind other than 6 falls
    // back to the pair of kind 5.
    const bool second = (tick >> 1) & 1;
    if (kind == 6) return second ? IMG_POPUP_6_B : IMG_POPUP_6_A;
    return second ? IMG_POPUP_5_B : IMG_POPUP_5_A;
}

// The popup's user fields live in the sprite's owner bytes.
struct popup_fields_t {
    // Kept in 18.14 fixed point like y, so 0x50000 is 20 pixels.
    int32_t speed;                // starts at 0x50000
    int32_t y;                    // 18.14
    uint8_t ticks;
};
// The record is laid over the sprite's owner bytes, so a field added here must still fit in them.
static_assert(sizeof(popup_fields_t) <= sizeof(sprite_t::owner));

popup_fields_t* popup_of(sprite_t* s) { return reinterpret_cast<popup_fields_t*>(s->owner); }

// Point-display callbacks: the plate alternates every 4 ticks for 144 ticks, then shrinks away
// over 12; the digit fades in over 8 ticks moving 22 pixels a tick, drifts 1 pixel a tick for 60,
// then squashes and fades out over 6.
int32_t point_plate_tick(sprite_t* s, int32_t, int32_t) {
    // Word 0 is the age and word 1 the first picture's id. The second picture is taken as that id
    // plus one, so the two ids of a plate must stay consecutive.
    const int32_t t = ++s->owner_word[0];
    if (t < 144) {
        const uint32_t image = (t >> 2) & 1 ? static_cast<uint32_t>(s->owner_word[1]) + 1 : static_cast<uint32_t>(s->owner_word[1]);
        if (s->image.hash != image) spr_set_image(s, image);
    } else if (t < 156) {
        // Runs from 11/12 at tick 144 down to 0 at tick 155. After that the plate is hidden but
        // not freed, so its slot stays in use.
        spr_set_scale_xy(s, s->scale_x, 1.0f - static_cast<float>(t - 143) / 12.0f);
    } else {
        spr_set_visible(s, 0);
    }
    return 0;
}

int32_t point_digit_tick(sprite_t* s, int32_t, int32_t) {
    // The digit rises 8 x 22 = 176 pixels and then 60 more, 236 in all. In the last six ticks it
    // widens to twice its width while height and alpha go to 0, and then it is hidden, not freed.
    const int32_t t = ++s->owner_word[0];
    if (t <= 8) {
        spr_set_alpha(s, static_cast<float>(t) / 8.0f);
        spr_set_position(s, s->x, s->y + 22.0f);
    } else if (t <= 68) {
        spr_set_position(s, s->x, s->y + 1.0f);
    } else if (t <= 74) {
        spr_set_scale_xy(s, 1.0f + static_cast<float>(t - 68) / 6.0f, 1.0f - static_cast<float>(t - 68) / 6.0f);
        spr_set_alpha(s, 1.0f - static_cast<float>(t - 68) / 6.0f);
    } else {
        spr_set_visible(s, 0);
    }
    return 0;
}

// Cut-in background: fades in while the player runs the move, then scrolls while the slow motion
// lasts and frees itself.
int32_t cutin_background_tick(sprite_t* s, int32_t, int32_t) {
    auto* m = static_cast<match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const plr_t& p = m->players[m->hud.cutin_side & 1];
    int32_t& phase = s->owner_word[0];
    if (phase == 0) {
        if (p.flags & PLR_SUPER_RUNNING) {
            // The fade level goes to the shader through the first user value: 0.125 a tick, full
            // after 8 ticks.
            s->drawable.user[0][0] = std::min(s->drawable.user[0][0] + 0.125f, 1.0f);
            return 0;
        }
        // Reached once, on the first tick after the player's move has ended. The phase word keeps
        // the texture from being swapped again on later ticks.
        phase = 1;
        const bool ex = s->tag == KIND_EXMOVE;
        // A power toss goes on to the scrolling part only if the disc carries DISC_EX; the other
        // kind always does.
        if (!ex && !(m->disc.flags & DISC_EX)) {
            spr_free(s);
            return 0;
        }
        // Only the picture in texture 0 changes. The palette that hud_cutin_background put in
        // texture 1 stays.
        s->drawable.texture[0] = gfx_texture_load_cached(ex ? TEX_BG_EXMOVE : TEX_BG_POWER_TOSS);
        spr_set_size(s, 1920.0f, 1080.0f);
        s->drawable.uv_scale[0] = ex ? 2.0f : 1.0f;
        s->drawable.uv_scale[1] = ex ? 1.0f : 2.0f;
    }
    // Also tested on the tick of the phase change, so slow motion must already be on when
    // PLR_SUPER_RUNNING drops. Otherwise the background is freed before it scrolls.
    if (!(m->flags & MATCH_SLOW_MOTION)) {
        spr_free(s);
        return 0;
    }
    // The offset is meant to wrap in 16 bits: 48 ticks x 1365 = 65520, nearly one full round of
    // 65536. An EX move scrolls sideways, in a direction set by the side; a power toss scrolls
    // vertically.
    if (s->tag == KIND_EXMOVE) s->drawable.uv_offset[0] = static_cast<int16_t>(s->drawable.uv_offset[0] + (m->hud.cutin_side ? -1365 : 1365));
    else s->drawable.uv_offset[1] = static_cast<int16_t>(s->drawable.uv_offset[1] - 1365);
    return 0;
}

// Cut-in portrait: 8 ticks at 96 pixels a tick, 32 at 2, 8 at 4 while it fades from 0.85.
int32_t cutin_portrait_tick(sprite_t* s, int32_t, int32_t) {
    // On side 0 the portrait starts at x -704, reaches 64 after 8 ticks, 128 after 40 and 160
    // after 48. Side 1 mirrors this from 2624 to 1760. The alpha arrives at 0 on tick 48 and the
    // sprite is freed on tick 49.
    const int32_t t = ++s->owner_word[0];
    const float dir = s->owner_word[1] ? -1.0f : 1.0f;
    float step = 0.0f;
    if (t <= 8) step = 96.0f;
    else if (t <= 40) step = 2.0f;
    else if (t <= 48) {
        step = 4.0f;
        spr_set_alpha(s, 0.85f - 0.10625f * static_cast<float>(t - 40));
    } else {
        spr_free(s);
        return 0;
    }
    spr_set_position(s, s->x + step * dir, s->y);
    return 0;
}

// Focus lines: visible while bit 1 of the counter is clear, freed after 22 ticks.
int32_t focus_tick(sprite_t* s, int32_t, int32_t) {
    // From 0 the lines show on tick 1, hide on 2 and 3, show on 4 and 5, and so on. The 23rd call
    // frees the sprite.
    const int32_t t = ++s->owner_word[0];
    if (t > 22) {
        spr_free(s);
        return 0;
    }
    spr_set_visible(s, !(t & 2));
    return 0;
}

int32_t ping_tick(sprite_t* s, int32_t, int32_t) {
    auto* m = static_cast<match_ctx_t*>(s->callback_data);
    // The counter is raised after the test, so a counter of 0 refreshes on the very first call and
    // then on every 64th.
    if (!m || (s->owner_word[0]++ & 63)) return 0;
    const int32_t other = (match_setup_online_get()->online.local_place & 1) ^ 1;
    // The cap keeps the number to the three characters the format reserves.
    const uint32_t ms = std::min<uint32_t>(svc_table.netplay_peer_rtt_ms(other), 999);
    std::snprintf(m->hud.ping_text, sizeof m->hud.ping_text, "%3u", ms);
    spr_set_text(s, m->hud.ping_text);
    return 0;
}

// The link check of the indicator and its warning text: below level 2 the connection notice.
int32_t link_tick(sprite_t* s, int32_t, int32_t) {
    // Runs for both the plate and the warning text, told apart by the tag. Both make the same link
    // test and set or clear the same notice, so their order does not matter and one of them is
    // enough to keep the notice up to date.
    auto* m = static_cast<match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const int32_t other = (match_setup_online_get()->online.local_place & 1) ^ 1;
    // Once the match has its result the results are shown: the link no longer matters there.
    const bool bad = m->result == 0 && svc_table.netplay_peer_link_level(other) < 2;
    // The connection notice is notice 1 of the match screen.
    if (bad) match_notice_show(m, MATCH_NOTICE_CONNECTION);
    else match_notice_clear(m, MATCH_NOTICE_CONNECTION);
    const int32_t notice = m->side_rec->notice_shown;
    if (s->tag == 1) {  // the warning text
        spr_set_visible(s, bad);
        // A triangle wave over 64 ticks: alpha 0.3 at count 0, 0.65 at 16, 1.0 at 32 and back
        // down. The count also runs while the text is hidden, so a warning can appear at any point
        // of the pulse.
        const int32_t c = s->owner_word[0]++ & 63;
        const float t = c < 32 ? static_cast<float>(c) / 32.0f : static_cast<float>(64 - c) / 32.0f;
        spr_set_alpha(s, 0.3f + 0.7f * t);
    } else {
        // The plate gives way both to a bad link and to notice 1 already being on the screen.
        spr_set_visible(s, !bad && notice != 1);
    }
    return 0;
}

int32_t popup_show_at(match_ctx_t* m, int32_t kind, int32_t x, int32_t y) {
    sprite_t* s = hud_sprite(m, HUD_SPR_POPUP);
    // There is one popup slot, so a new popup ends the one still showing.
    spr_free(s);
    spr_init_image(s, POPUP_SET_SLOT, popup_image(static_cast<uint32_t>(kind), 0));
    spr_set_tag(s, static_cast<uint32_t>(kind));
    spr_set_layer(s, 0xB000);
    int32_t sx = 0, sy = 0;
    // The arguments are whole court units, and the shift turns them into the 18.14 form the
    // projection takes. The result is a fixed screen position, so the popup does not follow later
    // camera movement.
    match_screen_position(x << 14, y << 14, 0, &sx, &sy);
    spr_set_position(s, static_cast<float>(sx), static_cast<float>(sy));
    popup_fields_t* f = popup_of(s);
    f->speed = 0x50000;
    // The height is kept here with its fraction because the sprite is placed at whole pixels;
    // reading it back from the sprite would lose the small steps at the end.
    f->y = sy << 14;
    f->ticks = 0;
    spr_set_callback(s, hud_popup_tick, nullptr);
    return 0;
}

}  // namespace

// ---- sets, draw, fade ----

void match_ui_sets_load() {
    // Has to come before the show functions, which name slot 1 by number, and before match_draw,
    // which submits the camera set up here.
    spr_set_load(COMMON_SET_SLOT, "menu", "common");
    spr_set_load(UI_SET_SLOT, "round", "ui");
    gfx_camera_init_ui(&ui_camera, UI_CAMERA_GROUP);
    // The HUD's textures are looked up here, once: the world tick that shows them loads nothing.
    for (const char* path : {TEX_CLUT_VERSUS, TEX_CLUT_EXMOVE, TEX_CLUT_POWER_TOSS, TEX_FOCUS_LINES, TEX_VERSUS_STRIPES})
        gfx_texture_load_cached(path);
}

// Sets only the goal and the step; match_draw does the moving. From 1 to 0 in 20 ticks the step is
// 0.05. With ticks at 0 or below the step is 1, which covers the whole range on the next running
// tick.
void hud_fade(match_ctx_t* m, float target, int32_t ticks) {
    m->hud.alpha_target = target;
    m->hud.alpha_step = ticks > 0 ? std::fabs(target - m->hud.alpha) / static_cast<float>(ticks) : 1.0f;
}

void match_draw(match_ctx_t* m) {
    // Stepping and drawing are separate: a frozen match is still drawn, and a tick that is not
    // drawn still advances the animations.
    const int32_t run = !m->freeze, shown = scr_drawing_tick() ? 1 : 0;
    hud_t& h = m->hud;
    // The exact comparison works because the last step assigns the target itself instead of adding
    // to the old value.
    if (run && h.alpha != h.alpha_target) {
        const float d = h.alpha_target - h.alpha;
        h.alpha = std::fabs(d) <= h.alpha_step ? h.alpha_target : h.alpha + (d > 0 ? h.alpha_step : -h.alpha_step);
        // Covers frame, bar and lamp of both sides. The alpha is written only while it is moving,
        // so a gauge set up after a fade has ended does not pick it up.
        for (int32_t i = HUD_SPR_GAUGES; i < HUD_SPR_GAUGES + 6; ++i)
            if (h.sprites[i].flags & SPR_IN_USE) h.sprites[i].drawable.color[3] = h.alpha;
    }
    if (shown) gfx_camera_submit(&ui_camera);
    spr_array_update(h.sprites, HUD_SPRITES, run, shown);
    spr_array_update(m->side_rec->ui_sprites, 2, run, shown);
}

// ---- displays ----

void hud_intro_banner_show(match_ctx_t* m) {
    sprite_t* s = ui_image(m, HUD_SPR_VERSUS, IMG_HUD_VERSUS_0, 960.0f, 540.0f, 0xC400);
    // The palette shader reads the picture from texture 0 and its colours from texture 1, hence
    // the count of 2 below. The stripes are set up the same way.
    gfx_drawable_set_shader(&s->drawable, GFX_PROG_PALETTE);
    s->drawable.texture[1] = gfx_texture_load_cached(TEX_CLUT_VERSUS);
    s->drawable.texture_count = 2;
    grow_in(s);
    // Under the banner, the full-screen stripes through the same palette, repeated at their own
    // size; they grow in and fade with it.
    sprite_t* stripes = hud_sprite(m, HUD_SPR_STRIPES);
    const uint32_t texture = gfx_texture_load_cached(TEX_VERSUS_STRIPES);
    spr_init_texture(stripes, texture, "versus stripes");
    uint32_t w = 0, h = 0;
    gfx_texture_get_size(texture, &w, &h);
    spr_set_size(stripes, 1920.0f, 1080.0f);
    spr_set_anchor(stripes, 0.5f, 0.5f);
    spr_set_position(stripes, 960.0f, 540.0f);
    spr_set_layer(stripes, 0xC3FF);
    gfx_drawable_set_shader(&stripes->drawable, GFX_PROG_PALETTE);
    gfx_drawable_set_sampler(&stripes->drawable, 0, SAMPLER_LINEAR_REPEAT);
    // The ratio gives the number of repeats: a texture 256 wide is repeated 1920 / 256 = 7.5 times
    // across. The test avoids dividing by zero when no size is reported.
    if (w && h) gfx_drawable_set_uv_scale(&stripes->drawable, 1920.0f / static_cast<float>(w), 1080.0f / static_cast<float>(h));
    stripes->drawable.texture[1] = gfx_texture_load_cached(TEX_CLUT_VERSUS);
    stripes->drawable.texture_count = 2;
    spr_set_scale_xy(stripes, 1.0f, 0.0f);
    // hud_stripes_tick takes a word 1 above 0 as the sign that the fade has begun, so a leftover
    // value would make the stripes fade instead of growing in.
    stripes->owner_word[0] = stripes->owner_word[1] = 0;
    spr_set_callback(stripes, hud_stripes_tick, nullptr);
}

void hud_intro_banner_second(match_ctx_t* m) { grow_in(ui_image(m, HUD_SPR_VERSUS + 1, IMG_HUD_VERSUS_1, 960.0f, 300.0f, 0xC401)); }

// ticks must be above 0 for the stripes to take part, because their callback reads 0 as not fading
// yet. Sprites that were not shown are passed over, so this also works without the second banner.
void hud_intro_banner_fade(match_ctx_t* m, int32_t ticks) {
    for (const int32_t index : {int32_t{HUD_SPR_VERSUS}, int32_t{HUD_SPR_VERSUS + 1}, int32_t{HUD_SPR_STRIPES}}) {
        sprite_t* s = hud_sprite(m, index);
        if (!(s->flags & SPR_IN_USE)) continue;
        s->owner_word[0] = s->owner_word[1] = ticks;
        // The stripes keep their own callback, which fades them from here on.
        if (index != HUD_SPR_STRIPES) spr_set_callback(s, fade_free_tick, nullptr);
    }
}

int32_t hud_stripes_tick(sprite_t* s, int32_t run, int32_t draw) {
    // The scroll follows the game tick, so it is drawing alone: nothing of the record's course
    // depends on it and a re-run tick sets the same offset.
    s->drawable.uv_offset[0] = static_cast<int16_t>(game_tick_count() * HUD_STRIPES_SCROLL);
    // From here on the growth is skipped, so stripes caught half grown fade at the height they
    // have.
    if (s->owner_word[1] > 0) return fade_free_tick(s, run, draw);
    spr_set_scale_xy(s, s->scale_x, std::min(s->scale_y + 0.1f, 1.0f));
    return 0;
}

// A second call while the overlay is up leaves it alone, so the darkening does not start again
// from clear.
void hud_overlay_show(match_ctx_t* m) {
    sprite_t* s = hud_sprite(m, HUD_SPR_OVERLAY);
    if (s->flags & SPR_IN_USE) return;
    // A flat colour over the whole screen (a set image would keep its own size and shape).
    spr_init_texture(s, 0, "darkening overlay");
    gfx_drawable_set_shader(&s->drawable, GFX_PROG_COLOR);
    spr_set_size(s, 1920.0f, 1080.0f);
    spr_set_layer(s, 0xC000);
    spr_set_color(s, 0.0f, 0.0f, 0.0f, 0.0f);
    spr_set_callback(s, overlay_tick, m);
}

void hud_gauges_setup(match_ctx_t* m) {
    hud_t* hud = &m->hud;
    // At full scale left is 0 and top is 60, which puts the gauges at x 300 and 1620, y 1020.
    const float left = 960.0f - 960.0f * kScale, top = 540.0f - 540.0f * kScale + 60.0f;
    for (int32_t side = 0; side < 2; ++side) {
        const float x = side ? 1920.0f - left - 300.0f : left + 300.0f;
        // Three slots a side in the order frame, bar, lamp. plr_hud_gauge_bar and
        // plr_hud_gauge_full find their sprite by the same offsets, 1 and 2.
        sprite_t* frame = &hud->sprites[HUD_SPR_GAUGES + side * 3];
        sprite_t* bar = frame + 1;
        sprite_t* lamp = frame + 2;
        spr_init_image(frame, UI_SET_SLOT, IMG_HUD_GAUGE_FRAME);
        spr_set_layer(frame, 0xC201);
        spr_init_image(bar, UI_SET_SLOT, IMG_HUD_GAUGE_BAR);
        spr_set_layer(bar, 0xC200);
        spr_set_callback(bar, hud_gauge_bar_tick, m);
        spr_init_image(lamp, UI_SET_SLOT, IMG_HUD_GAUGE_FULL_A);
        spr_set_layer(lamp, 0xC202);
        spr_set_callback(lamp, gauge_lamp_tick, m);
        spr_set_visible(lamp, 0);
        for (sprite_t* s : {frame, bar, lamp}) {
            spr_set_tag(s, static_cast<uint32_t>(side));
            spr_set_position(s, x, 1080.0f - top);
            spr_set_flip(s, side, 0);
        }
        // The bar grows from the frame's inner edge (owner word 0).
        bar->owner_word[0] = static_cast<int32_t>(side ? x + 240.0f : x - 240.0f);
        // Must follow the tag, the position and owner word 0, all of which the fill reads to place
        // the empty bar.
        gauge_bar_fill(bar, 0);
    }
}

// The first slot of the group is the frame of the points display and the next eight are the
// plates. They are kept apart because hud_goal_plates_clear leaves the frame standing.
void hud_goal_plates_show(match_ctx_t* m) {
    const court_t* c = court_get_current();
    const int32_t mid = (c->y_near + c->y_far) / 2;
    spr_set_scale(ui_image(m, HUD_SPR_PLATES, IMG_HUD_SCORE_FRAME, 960.0f, kPointsY, 0xC300), kPointsScale);
    struct plate_t { int32_t x, y; uint32_t image; };
    // Each side wall gets an inner plate at mid + 76 with an outer one 300 units to either side of
    // it, and two floor plates stand at x -192 and 192. All heights follow the middle of the
    // current court.
    const plate_t plates[8] = {
        {c->x_min, mid + 376, IMG_HUD_PLATE_OUTER}, {c->x_min, mid - 224, IMG_HUD_PLATE_OUTER},
        {c->x_min, mid + 76, IMG_HUD_PLATE_INNER},  {c->x_max, mid + 376, IMG_HUD_PLATE_OUTER},
        {c->x_max, mid - 224, IMG_HUD_PLATE_OUTER}, {c->x_max, mid + 76, IMG_HUD_PLATE_INNER},
        {-192, mid - 308, IMG_HUD_PLATE_FLOOR},     {192, mid - 308, IMG_HUD_PLATE_FLOOR},
    };
    for (int32_t i = 0; i < 8; ++i) {
        // The plates stand on the court: they go with the match camera.
        sprite_t* s = ui_image(m, HUD_SPR_PLATES + 1 + i, plates[i].image, static_cast<float>(plates[i].x),
                               static_cast<float>(plates[i].y), 0x6F00);
        grow_in(s);
    }
}

void hud_goal_plates_clear(match_ctx_t* m) { shrink_range(m, HUD_SPR_PLATES + 1, 8); }

// Can be called again after a score change, as it sets up the same five slots anew: two digits a
// side, then the separator.
void hud_points_show(match_ctx_t* m) {
    if (game_mode_get() == GAME_MODE_TRAINING) return;
    for (int32_t side = 0; side < 2; ++side) {
        // The display has two digits, so higher scores stay at 99. A score of 7 gives 0 and 7,
        // with the leading zero shown.
        const int32_t p = std::min<int32_t>(m->points[side], 99);
        const int32_t digits[2] = {p / 10, p % 10};
        for (int32_t k = 0; k < 2; ++k)
            spr_set_scale(ui_image(m, HUD_SPR_POINTS + side * 2 + k, kDigits[digits[k]], kPointsX[side][k], kPointsY, 0xC301),
                          kPointsScale);
    }
    spr_set_scale(ui_image(m, HUD_SPR_POINTS + 4, IMG_HUD_SEPARATOR, 960.0f, kPointsY, 0xC301), kPointsScale);
}

void hud_sets_show(match_ctx_t* m) {
    ui_image(m, HUD_SPR_SETS, IMG_HUD_SETS_BANNER, 960.0f, 240.0f, 0xC300);
    // The picture is found by adding the set count to IMG_HUD_SETS_0, so the ids for 0 to 5 must
    // be consecutive; more than 5 sets show as 5.
    for (int32_t side = 0; side < 2; ++side)
        ui_image(m, HUD_SPR_SETS + 1 + side, IMG_HUD_SETS_0 + std::min<uint32_t>(m->sets[side], 5), side ? 1320.0f : 600.0f,
                 240.0f, 0xC301);
}

void hud_sets_clear(match_ctx_t* m) { shrink_range(m, HUD_SPR_SETS, 3); }

void hud_points_clear(match_ctx_t* m) { shrink_range(m, HUD_SPR_POINTS, 5); }

void hud_set_banner_show(match_ctx_t* m) {
    const bool training = game_mode_get() == GAME_MODE_TRAINING;
    grow_in(ui_image(m, HUD_SPR_SET_BANNER, training ? IMG_HUD_SET_BANNER_TRAINING : IMG_HUD_SET_BANNER, 960.0f, 540.0f, 0xC100));
    if (training) return;
    // One set short of winning. If 3 sets win the match, a score of 2 to 2 shows the deciding
    // picture, while 1 to 0 takes entry 1, the second set's number. A tie-break shows the deciding
    // picture at any score.
    const int32_t last = match_sets_to_win() - 1;
    const uint32_t number = (m->sets[0] == last && m->sets[1] == last) || (m->flags & MATCH_TIE_BREAK)
                                ? IMG_HUD_SET_DECIDING
                                : kSetNumbers[std::min(m->sets[0] + m->sets[1], 7)];
    grow_in(ui_image(m, HUD_SPR_SET_BANNER + 1, number, 1133.0f, 540.0f, 0xC101));
    if (game_mode_get() == GAME_MODE_ARCADE) {
        const int32_t kind = std::min<int32_t>(match_setup_get()->arcade.stage_counter, 4);
        grow_in(ui_image(m, HUD_SPR_SET_BANNER + 2, kRounds[kind], 0.0f, 740.0f, 0xC101));
        // The round is announced before the first set only, although its picture returns with each
        // set banner.
        if (m->sets[0] + m->sets[1] == 0) snd_cue_start(CUE_ROUND + kind);
    }
}

void hud_banners_shrink(match_ctx_t* m) { shrink_range(m, HUD_SPR_SET_BANNER, 3); }

void hud_bars_show(match_ctx_t* m) {
    ui_image(m, HUD_SPR_BARS, IMG_HUD_BARS_FRAME, 960.0f, 540.0f, 0xC110);
    const float ys[2] = {708.0f, 374.0f};
    for (int32_t i = 0; i < 2; ++i) {
        sprite_t* s = ui_image(m, HUD_SPR_BARS + 1 + i, IMG_HUD_BAR, 960.0f, ys[i], 0xC111);
        // The two bars run in opposite directions, 5 pixels a tick.
        s->owner_word[0] = i ? -5 : 5;
        spr_set_callback(s, slide_tick, nullptr);
    }
}

void hud_bars_clear(match_ctx_t* m) { shrink_range(m, HUD_SPR_BARS, 3); }

void hud_wait_banner_show(match_ctx_t* m) {
    ui_image(m, HUD_SPR_WAIT, IMG_HUD_WAIT, 960.0f, 540.0f, 0xC120);
    sprite_t* t = ui_image(m, HUD_SPR_WAIT + 1, IMG_HUD_WAIT_TEXT, 960.0f, 460.0f, 0xC121);
    spr_set_callback(t, blink_tick, nullptr);
}

// The result plates stand at half size in the top strip, between the far court-side figures and
// the board, where the gauges have faded out by then: mid-court they covered the players and
// their pose words, and on the courts with the deepest far side the players reach y 910.
void hud_final_show(match_ctx_t* m, const int32_t codes[2]) {
    // The scale is set before grow_in, which reads it as the goal, so the plates open to half size
    // in about five ticks.
    for (int32_t side = 0; side < 2; ++side) {
        sprite_t* s = ui_image(m, HUD_SPR_RESULT + side, kResults[std::clamp(codes[side], 0, 4)], side ? 1300.0f : 620.0f,
                               1036.0f, 0xC130);
        spr_set_scale(s, 0.5f);
        grow_in(s);
    }
}

namespace {
// Copies at most HUD_NAME_CHARACTERS UTF-8 characters of `name`, never splitting one.
void name_cut(const char* name, size_t size, char* out) {
    // The byte count of a character comes from its first byte, and a stray byte counts as one
    // character. The output must hold HUD_NAME_CHARACTERS x 4 bytes and a terminator.
    size_t i = 0;
    int32_t characters = 0;
    while (i < size && name[i]) {
        const auto lead = static_cast<uint8_t>(name[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A character cut off by the end of the input is left out whole: with size 5 and the bytes
        // a, b, c, d, 0xC3, the last one announces two bytes, so just abcd is copied.
        if (characters == HUD_NAME_CHARACTERS || i + length > size) break;
        i += length;
        ++characters;
    }
    std::memcpy(out, name, i);
    out[i] = 0;
}
}  // namespace

void hud_names_show(match_ctx_t* m) {
    if (game_mode_get() != GAME_MODE_ONLINE) return;
    const match_setup_online_t& o = match_setup_online_get()->online;
    for (int32_t side = 0; side < 2; ++side) {
        const float x = side ? 1600.0f : 320.0f;
        sprite_t* plate = ui_image(m, HUD_SPR_NAMES + side, IMG_HUD_NAME_PLATE, x, kNamesY, 0xC140);
        spr_set_flip(plate, side, 0);
        // The shortened names are kept in the match record, where they last as long as the text
        // sprites. The bounded length allows for a name that fills its array without a terminator.
        name_cut(o.name[side], strnlen(o.name[side], sizeof o.name[side]), m->hud.names[side]);
        sprite_t* text = hud_sprite(m, HUD_SPR_NAME_TEXTS + side);
        spr_init_text(text, 0, 32, 1, m->hud.names[side]);
        spr_set_position(text, x, kNamesY);
        spr_set_layer(text, 0xC141);
    }
    // A spectator plays neither side, so no plate gets the tag.
    if (match_watching()) return;
    const int32_t local = o.local_place & 1;
    sprite_t* you = hud_sprite(m, HUD_SPR_YOU);
    spr_init_text(you, 0, 32, 1, loc_get(TXT_OL_YOU));
    spr_set_position(you, kYouX[local], kNamesY);
    spr_set_layer(you, 0xC141);
}

// At the bottom right corner, the plate's right end on the screen's edge.
void hud_link_show(match_ctx_t* m) {
    sprite_t* s = ui_image(m, HUD_SPR_LINK, IMG_HUD_NAME_PLATE, kLinkX, 60.0f, 0xC150);
    spr_set_callback(s, link_tick, m);
    sprite_t* t = hud_sprite(m, HUD_SPR_LINK + 1);
    spr_init_text(t, 0, 24, 1, loc_get(TXT_HUD_LINK_WARNING));
    spr_set_position(t, kLinkX, 20.0f);
    spr_set_layer(t, 0xC151);
    // Tag 1 marks the warning text for link_tick, which treats any other tag as the plate.
    spr_set_tag(t, 1);
    spr_set_callback(t, link_tick, m);
}

void hud_ping_show(match_ctx_t* m) {
    ui_image(m, HUD_SPR_PING, IMG_HUD_PING_FRAME, 1800.0f, 120.0f, 0xC150);
    sprite_t* t = hud_sprite(m, HUD_SPR_PING + 1);
    // Gives the text a valid start of 0 until ping_tick writes the first measured time.
    std::snprintf(m->hud.ping_text, sizeof m->hud.ping_text, "%3u", 0u);
    spr_init_text(t, 0, 24, 1, m->hud.ping_text);
    spr_set_position(t, 1800.0f, 120.0f);
    spr_set_layer(t, 0xC151);
    spr_set_callback(t, ping_tick, m);
}

void hud_watch_mark_show(match_ctx_t* m) { ui_image(m, HUD_SPR_WATCHING, IMG_HUD_WATCHING, 960.0f, 1000.0f, 0xC150); }

namespace {
// A prompt's place in its loop, in the sprite's owner bytes.
struct prompt_fields_t {
    // hud_prompts_show fills these fields, and hud_prompt_tick passes the side on to choose the
    // device whose icon is shown.
    uint8_t side;
    uint8_t phase;                // 0..7
    uint16_t ticks;               // within the phase
};
static_assert(sizeof(prompt_fields_t) <= sizeof(sprite_t::owner));

prompt_fields_t* prompt_of(sprite_t* s) { return reinterpret_cast<prompt_fields_t*>(s->owner); }

// Shows the icon of a game action's binding on the side's device.
void prompt_icon(sprite_t* s, int32_t side, int32_t action) {
    // The icon has to match both the device and the player's own binding. The set slot is changed
    // before the image because keyboard and pad icons are in different sets.
    const int32_t device = game->device[side & 1];
    s->set_slot = static_cast<uint8_t>(device == INPUT_DEVICE_KEYBOARD ? UI_SET_KEY_ICONS : UI_SET_PAD_ICONS);
    spr_set_image(s, input_button_icon(device, input_binding_get(device, action)));
}

// Phase 0 and 4 set the images; the others wait and pulse.
void prompt_phase_start(sprite_t* s, prompt_fields_t* f) {
    // Phases 0 and 4 pass on to 1 and 5 within the same call, so their images are set once per
    // loop. Tags 18 and 19 show the icons of actions 14 and 15 and are hidden in the second half;
    // tag 20 alternates the general prompt picture with the icon of action 18.
    if (f->phase == 0) {
        spr_set_visible(s, 1);
        if (s->tag == 20) {
            s->set_slot = UI_SET_SLOT;
            spr_set_image(s, IMG_HUD_PROMPT);
        } else {
            prompt_icon(s, f->side, s->tag == 18 ? 14 : 15);
        }
        f->phase = 1;
    } else if (f->phase == 4) {
        if (s->tag == 20) prompt_icon(s, f->side, 18);
        else spr_set_visible(s, 0);
        f->phase = 5;
    }
}
}  // namespace

// A half loop takes 45 + 20 + 24 = 89 ticks, so the whole loop is 178. Full size lasts through the
// first wait, then the icon drops to 0.8 and springs back.
int32_t hud_prompt_tick(sprite_t* s, int32_t, int32_t) {
    prompt_fields_t* f = prompt_of(s);
    prompt_phase_start(s, f);
    const int32_t t = ++f->ticks;
    bool done = false;
    switch (f->phase) {
    case 1:
    case 5:
        if (t >= 45) spr_set_scale(s, 0.8f), done = true;
        break;
    case 2:
    case 6: done = t >= 20; break;
    default:  // 3 and 7
        // Back from 0.8 to 1.0 in three ticks, a fifteenth at a time.
        if (t <= 3) spr_set_scale(s, 0.8f + static_cast<float>(t) / 15.0f);
        if (t >= 24) spr_set_scale(s, 1.0f), done = true;
        break;
    }
    if (done) {
        f->ticks = 0;
        // Phase 7 wraps to 0, which sets the first images again.
        f->phase = static_cast<uint8_t>((f->phase + 1) & 7);
    }
    return 0;
}

// side must be 0 or 1, since it also picks the slots. A side without a human player gets no
// prompts.
void hud_prompts_show(match_ctx_t* m, int32_t side) {
    if (game->side_control[side & 1] != GAME_SIDE_HUMAN) return;
    for (int32_t i = 0; i < 3; ++i) {
        // The prompts run inwards on both sides: x 620, 690, 760 on the left and 1300, 1230, 1160
        // on the right.
        sprite_t* s = ui_image(m, HUD_SPR_PROMPTS + side * 3 + i, IMG_HUD_PROMPT, side ? 1300.0f - 70.0f * i : 620.0f + 70.0f * i,
                               960.0f, 0xC203);
        spr_set_tag(s, static_cast<uint32_t>(18 + i));
        *prompt_of(s) = {static_cast<uint8_t>(side & 1), 0, 0};
        spr_set_callback(s, hud_prompt_tick, nullptr);
    }
}

void hud_prompts_clear(match_ctx_t* m, int32_t side) { free_range(m, HUD_SPR_PROMPTS + side * 3, 3); }

// t is the share of the way covered and is held to 0..1. At 0.5 banner 0 stands at -512 and banner
// 1 at 2432; they end at 0 and 1920. The height is left as it was.
void hud_slide_to(match_ctx_t* m, int32_t banner, float t) {
    const float start[2] = {-1024.0f, 2944.0f}, end[2] = {0.0f, 1920.0f};
    const int32_t b = banner & 1;
    sprite_t* s = hud_sprite(m, HUD_SPR_VERSUS + b);
    const float k = std::clamp(t, 0.0f, 1.0f);
    spr_set_position(s, start[b] + (end[b] - start[b]) * k, s->y);
}

// These two sprites are in m->point_sprites, outside the arrays that match_draw steps.
void match_point_sprites_show(match_ctx_t* m) {
    const match_last_point_t& lp = m->last_point;
    // A drop outranks the side, so its plate is the same whichever side scored.
    const uint32_t first = lp.drop ? IMG_HUD_POINT_DROP_A : lp.side ? IMG_HUD_POINT_RIGHT_A : IMG_HUD_POINT_LEFT_A;
    int32_t x = 0, y = 0;
    match_screen_position(lp.x << 14, lp.y << 14, 0, &x, &y);
    sprite_t* plate = &m->point_sprites[0];
    spr_init_image(plate, UI_SET_SLOT, first);
    spr_set_position(plate, static_cast<float>(x), static_cast<float>(y));
    spr_set_layer(plate, 0xA000);
    plate->owner_word[0] = 0;
    // point_plate_tick alternates between this id and the next one.
    plate->owner_word[1] = static_cast<int32_t>(first);
    spr_set_callback(plate, point_plate_tick, nullptr);
    sprite_t* digit = &m->point_sprites[1];
    spr_init_image(digit, UI_SET_SLOT, kDigits[std::min<int32_t>(lp.points, 9)]);
    spr_set_position(digit, static_cast<float>(x), static_cast<float>(y));
    spr_set_layer(digit, 0xA001);
    // Starts clear because point_digit_tick begins its fade at one eighth.
    spr_set_alpha(digit, 0.0f);
    digit->owner_word[0] = 0;
    spr_set_callback(digit, point_digit_tick, nullptr);
}

// ---- power moves ----

void hud_cutin_background(match_ctx_t* m, const plr_t* p, int32_t kind) {
    hud_t* hud = &m->hud;
    sprite_t* s = &hud->sprites[HUD_SPR_CUTIN];
    spr_init_image(s, UI_SET_SLOT, IMG_HUD_CUTIN_BG);
    spr_set_position(s, 960.0f, 540.0f);
    spr_set_layer(s, 0x1000);
    spr_set_tag(s, static_cast<uint32_t>(kind));
    gfx_drawable_set_shader(&s->drawable, GFX_PROG_PALETTE);
    s->drawable.texture[1] = gfx_texture_load_cached(kind == KIND_EXMOVE ? TEX_CLUT_EXMOVE : TEX_CLUT_POWER_TOSS);
    s->drawable.texture_count = 2;
    // Read later by the background's scrolling and by hud_focus_lines_show, so the cut-in has to
    // begin before the focus lines are shown.
    hud->cutin_side = p->side;
    spr_set_callback(s, cutin_background_tick, m);
}

void hud_exmove_begin(match_ctx_t* m, const plr_t* p) {
    hud_t* hud = &m->hud;
    hud_cutin_background(m, p, KIND_EXMOVE);
    sprite_t* s = &hud->sprites[HUD_SPR_CUTIN + 1];
    spr_init_image(s, PLR_BODY_SET_SLOT + (p->side & 1), IMG_CHAR_PORTRAIT);
    // Both starting points are beyond the screen edges; cutin_portrait_tick moves the portrait
    // inwards from there, with the direction taken from owner word 1.
    spr_set_position(s, p->side ? 2624.0f : -704.0f, 540.0f);
    spr_set_scale(s, 1.5f);
    spr_set_flip(s, p->side, 0);
    spr_set_layer(s, 0xC040);
    s->owner_word[0] = 0;
    s->owner_word[1] = p->side;
    spr_set_callback(s, cutin_portrait_tick, nullptr);
}

void hud_power_toss_begin(match_ctx_t* m, const plr_t* p) { hud_cutin_background(m, p, KIND_POWER_TOSS); }

void hud_focus_lines_show(hud_t* hud) {
    sprite_t* s = &hud->sprites[HUD_SPR_FOCUS];
    spr_init_texture(s, gfx_texture_load_cached(TEX_FOCUS_LINES), "focus lines");
    spr_set_size(s, 1920.0f, 1080.0f);
    spr_set_anchor(s, 0.5f, 1.0f);
    spr_set_position(s, 960.0f, 0.0f);
    spr_set_flip(s, hud->cutin_side & 1, 0);
    spr_set_layer(s, 0xC050);
    s->owner_word[0] = 0;
    spr_set_callback(s, focus_tick, nullptr);
}

// ---- gauges ----

void hud_gauge_pulse_colour(uint32_t game_tick, bool power, float out[3]) {
    // x swings between 0 and 4096 once every 32 ticks: 2048 at tick 0, 4096 at tick 8, 0 at tick
    // 24. With power the colour goes from (1, 1, 0) to about (1, 0.4, 0.075), otherwise from (0,
    // 0, 1) to about (0.027, 0.886, 0.961).
    const float x = (std::sin(static_cast<float>(game_tick & 31) * (6.2831855f / 32.0f)) * 4096.0f + 4096.0f) / 2.0f;
    if (power) {
        out[0] = 1.0f, out[1] = 1.0f - x * 0.00014648438f, out[2] = x * 0.000018310548f;
    } else {
        out[0] = x * 0.000006591797f, out[1] = x * 0.00021630859f, out[2] = 1.0f - x * 0.000009521485f;
    }
}

int32_t hud_gauge_bar_tick(sprite_t* s, int32_t, int32_t) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const plr_t& p = m->players[s->tag & 1];
    // The length follows gauge_shown but the colour follows gauge, so the bar can start to pulse
    // before its drawn length is full.
    gauge_bar_fill(s, p.gauge_shown);
    if (p.gauge < 256) {
        spr_set_rgb(s, 1.0f, 1.0f, 0.0f);
        return 0;
    }
    float c[3];
    hud_gauge_pulse_colour(game_tick_count(), (p.flags & (PLR_THROWING | PLR_HOLDING)) != 0, c);
    spr_set_rgb(s, c[0], c[1], c[2]);
    return 0;
}

// Refreshes the bar outside its own callback. It does nothing without a match or before the gauges
// are set up.
void plr_hud_gauge_bar(match_ctx_t* m, const plr_t* p) {
    if (!m) return;
    sprite_t* bar = &m->hud.sprites[HUD_SPR_GAUGES + (p->side & 1) * 3 + 1];
    if (bar->flags & SPR_IN_USE) gauge_bar_fill(bar, p->gauge_shown);
}

void plr_hud_gauge_full(match_ctx_t* m, const plr_t* p) {
    if (!m) return;
    sprite_t* lamp = &m->hud.sprites[HUD_SPR_GAUGES + (p->side & 1) * 3 + 2];
    // Holds until gauge_lamp_tick next runs, which sets the visibility again from the player's
    // flags.
    if (lamp->flags & SPR_IN_USE) spr_set_visible(lamp, 1);
}

// ---- popup ----

void match_popup_show(match_ctx_t* m, int32_t popup, int32_t x, int32_t y) {
    if (m) popup_show_at(m, popup, x, y);
}

int32_t hud_popup_tick(sprite_t* s, int32_t, int32_t) {
    popup_fields_t* f = popup_of(s);
    // Lives for 60 ticks and is freed on the 61st.
    if (++f->ticks > 60) {
        spr_free(s);
        return 0;
    }
    const int32_t image = static_cast<int32_t>(popup_image(s->tag, f->ticks));
    if (s->image.hash != static_cast<uint32_t>(image)) spr_set_image(s, static_cast<uint32_t>(image));
    // The speed loses a quarter each tick and the popup moves by what remains: from 20 pixels it
    // rises 15, then 11.25, and so on. The whole rise approaches 60 pixels.
    const int32_t d = f->speed >> 2;
    f->y += f->speed - d;
    f->speed -= d;
    spr_set_position(s, s->x, static_cast<float>(f->y >> 14));
    return 0;
}

// ---- launcher ----

// Headings into side 0's half from x 336, spread from the far wall to the near wall; the serve
// lists use indices 1, 2, 4, 5, 6, 9 and 10.
const uint8_t hud_launch_headings[12] = {160, 164, 168, 172, 176, 180, 184, 188, 192, 196, 200, 204};

namespace {
int32_t launcher_head_tick(sprite_t* s, int32_t, int32_t) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const sprite_t& body = m->hud.sprites[HUD_SPR_LAUNCHER];
    // match_launch_disc sets this to 8, and the head is then pushed 8, 7 and so on down to 1 pixel
    // to the right of its place.
    int32_t& recoil = s->owner_word[0];
    float dx = 0.0f;
    // While the launcher walks the head shakes 2 pixels to either side, changing every 4 ticks.
    if (m->hud.launcher.state == 1 && ((++s->owner_word[1] >> 2) & 1)) dx = 2.0f;
    else if (m->hud.launcher.state == 1) dx = -2.0f;
    if (recoil > 0) dx += static_cast<float>(recoil--);
    // Placed from the body on each call, so the head follows the walk without a position of its
    // own.
    spr_set_position(s, body.x + dx, body.y + 60.0f);
    spr_set_layer(s, static_cast<uint16_t>(body.layer + 16));
    return 0;
}

int32_t launcher_arm_tick(sprite_t* s, int32_t, int32_t) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const sprite_t& body = m->hud.sprites[HUD_SPR_LAUNCHER];
    int32_t r = s->rot_z;
    // A launch sets the angle to 0xC000 = 49152. It falls by 4096 for 8 ticks to 16384, then by
    // 256 for 64 ticks to 0, so the arm swings fast and settles slowly.
    r = r > 16384 ? std::max(r - 4096, 16384) : std::max(r - 256, 0);
    spr_set_rotation_z(s, static_cast<uint16_t>(r));
    spr_set_position(s, body.x - 49.0f, body.y + 36.0f);
    return 0;
}
}  // namespace

// The body's callback comes from the caller, while head and arm get fixed ones that read the
// body's position. The three slots must stay in this order, since the callbacks and
// match_launch_disc find them by offset.
void match_mid_sprites_setup(match_ctx_t* m, spr_callback_fn step) {
    const court_t* c = court_get_current();
    const int32_t mid = (c->y_near + c->y_far) / 2;
    sprite_t* body = ui_image(m, HUD_SPR_LAUNCHER, IMG_HUD_LAUNCHER_A, 400.0f, static_cast<float>(mid), 0x6002);
    spr_set_callback(body, step, m);
    m->hud.launcher.y = static_cast<int16_t>(mid);
    // Starting with the target equal to the position keeps the launcher at rest until a new target
    // is given.
    m->hud.launcher.target_y = static_cast<uint16_t>(mid);
    sprite_t* head = ui_image(m, HUD_SPR_LAUNCHER + 1, court_traits_current()->kind == COURT_KIND_LESSON ? IMG_HUD_LAUNCHER_HEAD_14 : IMG_HUD_LAUNCHER_HEAD,
                              400.0f, static_cast<float>(mid), 0x6012);
    spr_set_callback(head, launcher_head_tick, m);
    sprite_t* arm = ui_image(m, HUD_SPR_LAUNCHER + 2, IMG_HUD_LAUNCHER_ARM, 351.0f, static_cast<float>(mid + 36), 0x6003);
    spr_set_callback(arm, launcher_arm_tick, m);
}

void match_launch_disc(match_ctx_t* m, hud_launcher_t* launcher, const hud_serve_t* entry) {
    if (!m) return;
    disc_t* d = &m->disc;
    // The launch headings are laid out for this x of 336. The height is wherever the launcher
    // stands now.
    disc_set_position(d, 336, launcher->y);
    disc_heading_set(d, hud_launch_headings[entry->heading_index % 12]);
    d->side = 1;
    d->hold_ticks = entry->hold_ticks;
    disc_set_leftward(d, 1);
    disc_state_enter(m, d, entry->disc_state);
    d->flags |= DISC_CATCHABLE;
    spr_set_visible(&d->body, 1);
    disc_cue_plain(entry->disc_state == DISC_ST_LOB ? CUE_LAUNCH_LOB : CUE_LAUNCH);
    m->flags |= MATCH_LAUNCHED;
    // Starts the head's recoil, and the next line starts the arm's swing; their callbacks bring
    // both back to rest.
    m->hud.sprites[HUD_SPR_LAUNCHER + 1].owner_word[0] = 8;
    spr_set_rotation_z(&m->hud.sprites[HUD_SPR_LAUNCHER + 2], 0xC000);
    if (launcher->target_y != static_cast<uint16_t>(launcher->y)) m->hud.sprites[HUD_SPR_LAUNCHER].owner_word[1] = 15360;
}

void match_launcher_tick(hud_launcher_t* launcher) {
    // A delay of 3 holds the launcher for two calls and lets the third go on; a delay of 0 does
    // not hold it at all.
    if (launcher->delay && --launcher->delay) return;
    if (launcher->target_y == static_cast<uint16_t>(launcher->y)) {
        launcher->state = 2;
        return;
    }
    // Tested so that the walking sound starts once per walk. Its handle is kept for
    // launcher_move_step to stop on arrival.
    if (launcher->state != 1) {
        launcher->state = 1;
        launcher->walk_sound = snd_cue_start(CUE_WALK);
        snd_cue_set_param(&launcher->walk_sound, 0, 0.2f);
    }
}

// Does the walking that match_launcher_tick decides on: state 1 means on the way, state 2 arrived.
// The sprite is placed from the launcher's y even while standing.
int32_t launcher_move_step(sprite_t* body, int32_t, int32_t) {
    auto* m = static_cast<match_ctx_t*>(body->callback_data);
    if (!m) return 0;
    hud_launcher_t& l = m->hud.launcher;
    const bool second = (++body->owner_word[0] >> 2) & 1;
    spr_set_image(body, second ? IMG_HUD_LAUNCHER_B : IMG_HUD_LAUNCHER_A);
    if (l.state == 1) {
        // The target is stored unsigned, and the cast brings back negative heights before the
        // distance is taken.
        const int32_t target = static_cast<int16_t>(l.target_y);
        // The limit of 6 also makes the last step exact: 100 units take 16 steps of 6 and one of
        // 4, so the equality test below is sure to be met.
        const int32_t step = std::clamp(target - l.y, -6, 6);
        l.y = static_cast<int16_t>(l.y + step);
        if (l.y == target) {
            snd_cue_stop(&l.walk_sound);
            l.state = 2;
        }
    }
    spr_set_position(body, body->x, static_cast<float>(l.y));
    return 0;
}
